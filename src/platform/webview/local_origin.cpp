/*
 * Implements the local-origin rules on top of the project's URL parser. An address is local only
 * when its parsed scheme, host, credentials and port all match. origin_of reduces a parsed address
 * to origin text, unwrapping blob: addresses to their inner http or https address. It returns
 * "null" when parsing fails or the scheme has no host origin.
 */
#include "platform/webview/local_origin.h"

#include "platform/url/url.h"

namespace tolvi::webview {

namespace {

bool is_local(const url::Url &u) {
  return u.scheme == kLocalScheme && u.host && u.host->serialize() == kLocalHost &&
         !u.includes_credentials() && !u.port;
}

bool has_host_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

} // namespace

bool is_local_url(std::string_view url) {
  auto parsed = url::parse(url);
  return parsed && is_local(*parsed);
}

std::string local_url(std::string_view path) {
  return std::string(kLocalOrigin) + std::string(path);
}

std::string origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed)
    return "null";
  if (is_local(*parsed))
    return std::string(kLocalOrigin);
  if (parsed->scheme == "blob") {
    auto inner = url::parse(parsed->path_string());
    if (!inner || (inner->scheme != "http" && inner->scheme != "https"))
      return "null";
    parsed = std::move(inner);
  }
  if (!has_host_origin(parsed->scheme) || !parsed->host)
    return "null";
  std::string origin = parsed->scheme;
  origin += "://";
  origin += parsed->host->serialize();
  if (parsed->port) {
    origin += ':';
    origin += std::to_string(*parsed->port);
  }
  return origin;
}

} // namespace tolvi::webview
