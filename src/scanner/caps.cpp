/*
 * Fetches a scanner's eSCL capabilities document over HTTP, reads a few facts out of it by plain
 * text search, and writes them as JSON. get_caps sends the GET with the body capped at
 * most_caps_bytes, turns any non-2xx status into a sentence through status_sentence and
 * reason_phrase, and turns body failures into sentences. It then decodes the bytes as lossy UTF-8
 * and hands them to parse_caps. parse_caps uses tag_text for the make and model and for the sizes,
 * and bare substring tests for the input sources.
 */
#include "scanner/caps.h"

#include "base/utf8.h"
#include "platform/http/http_client.h"
#include "scanner/scanner_record.h"
#include "scanner/text.h"

namespace tolvi::scanner {

namespace {

// Digits only, one leading "+" allowed, at most 4294967295.
std::optional<std::uint32_t> read_number(std::string_view text) {
  // Only one "+" is dropped: "+" alone becomes empty and is refused, and "++5" fails at the digit
  // check.
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty())
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value never exceeds 4294967295 * 10 + 9;
    // "4294967296" is refused at its last digit.
    if (value > 0xFFFFFFFFull)
      return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t dimension(std::string_view doc, std::string_view name, std::uint32_t fallback) {
  auto text = tag_text(doc, name);
  if (!text)
    return fallback;
  auto n = read_number(*text);
  // Zero counts as absent, as do a signed or non-numeric text: "<MaxWidth>0</MaxWidth>" and
  // "<MaxWidth>-5</MaxWidth>" both give the fallback.
  return n && *n > 0 ? *n : fallback;
}

// Used only by status_sentence; any code not listed, such as 599, reads "(599 <unknown status
// code>)".
const char *reason_phrase(int code) {
  switch (code) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 103:
    return "Early Hints";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 425:
    return "Too Early";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "<unknown status code>";
  }
}

} // namespace

std::optional<std::string> tag_text(std::string_view doc, std::string_view name) {
  // Appending ">" makes a start tag with attributes not match, and the test below requires '<' or
  // ':' just before the name, so "<MaxWidth>" and "<scan:MaxWidth>" match while "</MaxWidth>" and
  // "<XMaxWidth>" are skipped.
  std::string needle = std::string(name) + ">";
  for (std::size_t at = doc.find(needle); at != std::string_view::npos;
       at = doc.find(needle, at + needle.size())) {
    if (at == 0 || (doc[at - 1] != '<' && doc[at - 1] != ':'))
      continue;
    std::size_t start = at + needle.size();
    // The text stops at the next '<', so a nested element or comment cuts it short; when no '<'
    // follows, the result is nothing rather than the rest of the document.
    std::size_t end = doc.find('<', start);
    if (end == std::string_view::npos)
      return std::nullopt;
    return std::string(trim_white_space(doc.substr(start, end - start)));
  }
  return std::nullopt;
}

ScannerCaps parse_caps(std::string_view doc) {
  auto contains = [&](std::string_view s) { return doc.find(s) != std::string_view::npos; };
  ScannerCaps caps;
  // An absent make and model stays empty; probe then lists the scanner under its cleaned address.
  caps.make_model = tag_text(doc, "MakeAndModel").value_or("");
  caps.flatbed = contains("PlatenInputCaps");
  // Any element named exactly Adf, such as "<scan:Adf>", also sets the feeder. Duplex is tested on
  // its own and does not set the feeder.
  caps.feeder = contains("AdfSimplexInputCaps") || contains("Adf>");
  caps.duplex = contains("AdfDuplexInputCaps");
  // These fallbacks equal the ScannerCaps defaults, so a missing, zero or unreadable size leaves
  // the field as constructed.
  caps.max_width = dimension(doc, "MaxWidth", 2550);
  caps.max_height = dimension(doc, "MaxHeight", 3508);
  return caps;
}

std::string write_caps_json(const ScannerCaps &caps) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{\"makeModel\":";
  append_scanner_text_json(out, caps.make_model);
  out += ",\"flatbed\":";
  out += flag(caps.flatbed);
  out += ",\"feeder\":";
  out += flag(caps.feeder);
  out += ",\"duplex\":";
  out += flag(caps.duplex);
  // Example output:
  // {"makeModel":"X","flatbed":true,"feeder":false,"duplex":false,"maxWidth":2550,"maxHeight":3508}.
  out += ",\"maxWidth\":" + std::to_string(caps.max_width);
  out += ",\"maxHeight\":" + std::to_string(caps.max_height);
  out += '}';
  return out;
}

const char caps_memory_sentence[] =
    "There was not enough memory to read the scanner's answer. Close other programs and try again.";

std::string status_sentence(int status) {
  return "The scanner answered with an error (" + std::to_string(status) + " " +
         reason_phrase(status) + ").";
}

rt::Task<Result<ScannerCaps>> get_caps(std::string base_url) {
  // Only redirects to the same host are followed; a refused one comes back as the send error,
  // which probe passes through unchanged.
  auto client = http::http_client(http::Redirects::same_host);
  if (!client)
    co_return fail(client.error());
  std::string url = std::string(trim_trailing_slashes(base_url)) + "/ScannerCapabilities";
  http::Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.most_body = most_caps_bytes;
  auto reply = co_await client->send(std::move(request));
  if (!reply)
    co_return fail(reply.error());
  { auto released = std::move(*client); } // the reply keeps its own connection
  int status = reply->status();
  // Every status outside 200..299 fails here, including any 3xx or 1xx the client hands back, for
  // example "(304 Not Modified)".
  if (status < 200 || status > 299)
    co_return fail(status_sentence(status));
  auto body = co_await reply->read_body();
  // The two known body errors get their own sentences; the 16 MiB in the text is most_caps_bytes
  // (16 << 20).
  if (!body && body.error() == http::body_too_large)
    co_return fail("The scanner's description of itself came to more than 16 MiB, far more than "
                   "a scanner sends. Check the address.");
  if (!body && body.error() == http::out_of_memory)
    co_return fail(caps_memory_sentence);
  if (!body)
    co_return fail(body.error());
  // Lossy decoding means bytes that are not UTF-8 do not stop the parse.
  co_return parse_caps(utf8_lossy(*body));
}

} // namespace tolvi::scanner
