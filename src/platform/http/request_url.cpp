/*
 * Parses a URL text, moves any user name and password out into percent-decoded credentials, and
 * accepts only http and https URLs with a non-empty host.
 */
#include "platform/http/request_url.h"

#include "platform/url/url.h"

namespace tolvi::http {

Result<RequestUrl> parse_request_url(const std::string &text) {
  auto parsed = url::parse(text);
  if (!parsed)
    return fail("builder error");
  url::Url u = std::move(*parsed);
  RequestUrl out;
  if (u.includes_credentials()) {
    out.credentials.emplace(url::percent_decode(u.username), url::percent_decode(u.password));
    // Cleared before href() so that out.url, which error texts show, never carries the
    // credentials.
    u.username.clear();
    u.password.clear();
  }
  out.scheme = u.scheme;
  out.url = u.href();
  bool no_host = !u.host || u.host->kind == url::Host::Kind::empty;
  if (no_host || (u.scheme != "http" && u.scheme != "https"))
    return fail("builder error for url (" + out.url + ")");
  return out;
}

} // namespace tolvi::http
