#include "scanner/scan_job.h"

#include "base/base64.h"
#include "platform/http/http_client.h"
#include "platform/runtime/memory.h"
#include "platform/url/url.h"
#include "scanner/scan_job_testing.h"
#include "scanner/scan_settings.h"
#include "scanner/text.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace tolvi::scanner {

namespace {

constexpr std::size_t kMostPages = 500;
constexpr int kMostBusyWaits = 90;
constexpr std::chrono::milliseconds kBusyPause{1000};
std::atomic<std::chrono::milliseconds::rep> g_busy_pause_ms{kBusyPause.count()};

// Built outside the coroutine: GCC 12 mishandles braced temporaries there.
http::Request request_for(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// The most text a job can ever make: the base64 text of the job limit, and
// per page its quotes, comma and padding, with the brackets. Room made ahead
// never asks for more.
constexpr std::size_t kMostText = (most_job_bytes + 2) / 3 * 4 + kMostPages * 8 + 2;

// An absolute Location kept on the base's host: as it stands when it names
// the base's host; else its path (and query) on the base's origin, also when
// it is no URL (a truncated address); nothing when it has no path at all
// (`http:`, `http://`), for the text alone would name some host.
std::optional<std::string> on_base_host(std::string_view base, std::string_view location) {
  auto from = url::parse(base);
  auto named = url::parse(location);
  if (named && named->host && named->host->kind != url::Host::Kind::empty) {
    if (from && from->host && *from->host == *named->host)
      return std::string(location);
    std::string path = named->path_string();
    if (named->query)
      path += "?" + *named->query;
    return url_origin(base) + path;
  }
  auto scheme_end = location.find("://");
  if (scheme_end == std::string_view::npos)
    return std::nullopt;
  auto path = location.find('/', scheme_end + 3);
  if (path == std::string_view::npos)
    return std::nullopt;
  return url_origin(base) + std::string(location.substr(path));
}

std::string too_large(std::size_t most) {
  if (most < most_page_bytes)
    return "The scan came to more than 1 GiB, more than one scan may hold. Scan fewer pages at a "
           "time, or at a lower resolution.";
  return "A scanned page came to more than 512 MiB, more than one page may hold. Scan at a lower "
         "resolution.";
}

} // namespace

const char scan_memory_sentence[] = "There was not enough memory to take in the scan. Scan fewer "
                                    "pages at a time, or at a lower resolution.";

namespace testing {
void set_busy_pause(std::chrono::milliseconds pause) {
  g_busy_pause_ms = pause.count() > 0 ? pause.count() : kBusyPause.count();
}
} // namespace testing

std::string url_origin(std::string_view base) {
  auto sep = base.find("://");
  if (sep == std::string_view::npos) // no scheme: everything up to the first "/"
    return std::string(base.substr(0, base.find('/')));
  std::string_view scheme = base.substr(0, sep);
  std::string_view rest = base.substr(sep + 3);
  // The authority runs to the first "/"; a further "://" ends it, colon included.
  std::string_view authority = rest.substr(0, rest.find("://"));
  authority = authority.substr(0, authority.find('/'));
  return std::string(scheme) + "://" + std::string(authority);
}

bool usable_location(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126))
      return false;
  return true;
}

std::optional<std::string> job_address(std::string_view base, std::string_view location) {
  std::string address;
  if (location.size() >= 4 && location.substr(0, 4) == "http") {
    auto kept = on_base_host(base, location);
    if (!kept)
      return std::nullopt;
    address = std::move(*kept);
  } else if (location.starts_with('/'))
    address = url_origin(base) + std::string(location);
  else
    address = std::string(base) + "/" + std::string(location);
  return std::string(trim_trailing_slashes(address));
}

// Room for every page the job may still give at this page's size, but never
// more than a job can hold. Only what is written becomes memory (a large
// allocation is not touched before), so the text stays at about its own size
// and is not copied as it grows. The new room is asked for exactly: a
// string's own growth would double it.
void ScannedPages::make_room(std::size_t page_text, std::size_t most_left) {
  std::size_t need = text_.size() + page_text + 4; // ',' '"' '"' and the closing ']'
  if (need <= text_.capacity())
    return;
  std::size_t ahead = (page_text + 3) * most_left + 1;
  std::size_t room = std::max(need, std::min(text_.size() + ahead, kMostText));
  std::string bigger;
  try {
    bigger.reserve(room);
  } catch (const std::bad_alloc &) {
    bigger.reserve(need); // no address space to spare: grow as needed
  }
  bigger.append(text_);
  text_.swap(bigger);
  rt::prefer_huge_pages(text_.data(), text_.capacity());
}

void ScannedPages::add(std::string_view body, std::size_t most_left) {
  std::size_t size = base64_encoded_size(body.size());
  make_room(size, most_left);
  if (count_ > 0)
    text_ += ',';
  text_ += '"';
  std::size_t at = text_.size();
  // The size is returned as computed here: GCC 12 hands the callback the
  // capacity rather than the size asked for.
  text_.resize_and_overwrite(at + size, [&](char *out, std::size_t) {
    base64_encode(body.data(), body.size(), out + at);
    return at + size;
  });
  text_ += '"';
  ++count_;
}

std::string ScannedPages::json() && {
  text_ += ']';
  return std::move(text_);
}

rt::Task<Result<ScannedPages>> run_scan_job(const ScanOptions &options) {
  auto client = http::http_client(http::Redirects::same_host);
  if (!client)
    co_return fail(client.error());
  std::string base(trim_trailing_slashes(options.base_url));

  std::string job;
  {
    http::Request request;
    request.method = "POST";
    request.url = base + "/ScanJobs";
    request.headers.emplace_back("Content-Type", "text/xml");
    request.body = scan_settings_xml(options);
    auto reply = co_await client->send(std::move(request));
    if (!reply && http::is_refused_redirect(reply.error()))
      co_return fail(reply.error());
    if (!reply)
      co_return fail("Could not reach the scanner: " + reply.error());
    int status = reply->status();
    if (status == 503)
      co_return fail("The scanner is busy. Try again in a minute.");
    if (status != 200 && status != 201)
      co_return fail("The scanner would not start the scan (code " + std::to_string(status) +
                     "). Check there is paper, and the lid or feeder is closed.");
    auto location = reply->header("Location");
    auto address =
        location && usable_location(*location) ? job_address(base, *location) : std::nullopt;
    if (!address)
      co_return fail("The scanner did not say where the pages are.");
    job = std::move(*address);
  }

  const bool feeder = options.source == "feeder";
  ScannedPages pages;
  std::size_t job_bytes = 0;
  int busy = 0;
  // Why the job ended short, when the scanner is still told to delete it: a
  // limit passed, memory run out, a redirect refused.
  std::optional<std::string> cut_short;
  for (;;) {
    auto next = request_for("GET", job + "/NextDocument");
    next.most_body = std::min(most_page_bytes, most_job_bytes - job_bytes);
    std::size_t most = next.most_body;
    auto reply = co_await client->send(std::move(next));
    if (!reply && http::is_refused_redirect(reply.error())) {
      cut_short = reply.error();
      break;
    }
    if (!reply)
      co_return fail(reply.error());
    int status = reply->status();
    if (status == 200) {
      auto body = co_await reply->read_body();
      if (!body && body.error() == http::body_too_large) {
        cut_short = too_large(most);
        break;
      }
      if (!body && body.error() == http::out_of_memory) {
        cut_short = scan_memory_sentence;
        break;
      }
      if (!body)
        co_return fail(body.error());
      job_bytes += body->size();
      bool added = true;
      try {
        pages.add(*body, feeder ? kMostPages - pages.count() : 1);
      } catch (const std::bad_alloc &) {
        added = false;
      }
      if (!added) {
        cut_short = scan_memory_sentence;
        break;
      }
      if (feeder && pages.count() < kMostPages) {
        busy = 0;
        continue;
      }
      break;
    }
    if (status == 404 || status == 410)
      break;
    if (status == 503 && busy < kMostBusyWaits) {
      ++busy;
      { auto gone = std::move(*reply); } // no connection held over the pause
      co_await rt::sleep_for(std::chrono::milliseconds(g_busy_pause_ms.load()));
      continue;
    }
    if (pages.count() > 0)
      break;
    co_return fail("The scanner stopped (code " + std::to_string(status) +
                   "). Check there is paper in the feeder.");
  }

  if (cut_short)
    pages = ScannedPages(); // the memory is the delete's
  auto deleted = co_await client->send(request_for("DELETE", job));
  (void)deleted; // whatever the scanner says, the pages are in
  if (cut_short)
    co_return fail(std::move(*cut_short));
  if (pages.count() == 0)
    co_return fail("No pages came from the scanner. Check there is paper, and try again.");
  co_return pages;
}

} // namespace tolvi::scanner
