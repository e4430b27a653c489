// The URL of one request as the client sends it and shows it: parsed and
// written out by the WHATWG URL parser (scheme and host in lower case, the
// default port left out, characters outside the URL syntax percent-encoded),
// with the credentials taken out (they travel as Basic authorisation).
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <utility>

namespace tolvi::http {

struct RequestUrl {
  std::string url;    // without credentials; what error texts show
  std::string scheme; // "http" or "https"
  std::optional<std::pair<std::string, std::string>> credentials; // percent-decoded
};

// Fails with "builder error" for a text that is not an absolute URL, and with
// "builder error for url (...)" for one without a host or of another scheme.
Result<RequestUrl> parse_request_url(const std::string &text);

} // namespace tolvi::http
