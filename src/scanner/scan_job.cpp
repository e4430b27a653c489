#include "scanner/scan_job.h"

#include "base/base64.h"
#include "platform/http/http_client.h"
#include "scanner/scan_job_testing.h"
#include "scanner/scan_settings.h"
#include "scanner/text.h"

#include <algorithm>
#include <atomic>

namespace tolvi::scanner {

namespace {

constexpr int kMostPages = 500;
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

// The base64 text of a page, written straight into its string (no zero fill
// first: pages can be megabytes, and there can be 500 of them).
std::string page_text(const std::string &body) {
  std::size_t size = base64_encoded_size(body.size());
  std::string text;
  // The size is returned as computed here: GCC 12 hands the callback the
  // capacity rather than the size asked for.
  text.resize_and_overwrite(size, [&](char *out, std::size_t) {
    base64_encode(body.data(), body.size(), out);
    return size;
  });
  return text;
}

} // namespace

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

std::string job_address(std::string_view base, std::string_view location) {
  std::string address;
  if (location.size() >= 4 && location.substr(0, 4) == "http")
    address = location;
  else if (location.starts_with('/'))
    address = url_origin(base) + std::string(location);
  else
    address = std::string(base) + "/" + std::string(location);
  return std::string(trim_trailing_slashes(address));
}

std::string write_pages_json(std::vector<std::string> pages) {
  std::size_t size = 2 + (pages.empty() ? 0 : pages.size() - 1);
  for (const auto &page : pages)
    size += page.size() + 2;
  std::string text;
  text.resize_and_overwrite(size, [&](char *out, std::size_t) {
    char *at = out;
    *at++ = '[';
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (i > 0)
        *at++ = ',';
      *at++ = '"';
      at = std::copy(pages[i].begin(), pages[i].end(), at);
      *at++ = '"';
      std::string().swap(pages[i]);
    }
    *at++ = ']';
    return size;
  });
  return text;
}

rt::Task<Result<std::vector<std::string>>> run_scan_job(const ScanOptions &options) {
  auto client = http::http_client();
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
    if (!reply)
      co_return fail("Could not reach the scanner: " + reply.error());
    int status = reply->status();
    if (status == 503)
      co_return fail("The scanner is busy. Try again in a minute.");
    if (status != 200 && status != 201)
      co_return fail("The scanner would not start the scan (code " + std::to_string(status) +
                     "). Check there is paper, and the lid or feeder is closed.");
    auto location = reply->header("Location");
    if (!location || !usable_location(*location))
      co_return fail("The scanner did not say where the pages are.");
    job = job_address(base, *location);
  }

  const bool feeder = options.source == "feeder";
  std::vector<std::string> pages;
  int busy = 0;
  for (;;) {
    auto reply = co_await client->send(request_for("GET", job + "/NextDocument"));
    if (!reply)
      co_return fail(reply.error());
    int status = reply->status();
    if (status == 200) {
      auto body = co_await reply->read_body();
      if (!body)
        co_return fail(body.error());
      pages.push_back(page_text(*body));
      if (feeder && pages.size() < kMostPages) {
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
    if (!pages.empty())
      break;
    co_return fail("The scanner stopped (code " + std::to_string(status) +
                   "). Check there is paper in the feeder.");
  }

  auto deleted = co_await client->send(request_for("DELETE", job));
  (void)deleted; // whatever the scanner says, the pages are in
  if (pages.empty())
    co_return fail("No pages came from the scanner. Check there is paper, and try again.");
  co_return pages;
}

} // namespace tolvi::scanner
