// The local origin, under which the window layer serves the embedded assets,
// and the one rule that says whether an address is on it. The asset server,
// the invoke-key issuer and the access rules all ask is_local_url, so an
// address is local to all of them or to none.
//
//   is_local_url("tolvi://localhost/index.html?setup=1"); // true
//   is_local_url("tolvi://user@localhost/index.html");    // false
//   local_url("/index.html?setup=1"); // "tolvi://localhost/index.html?setup=1"
#pragma once

#include <string>
#include <string_view>

namespace tolvi::webview {

inline constexpr std::string_view kLocalScheme = "tolvi";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "tolvi://localhost";

// True when `url` parses as a URL whose scheme is kLocalScheme (in any case)
// and whose host is exactly kLocalHost, with no user name, no password and no
// port. Everything else, "tolvi://localhost:80/" and "tolvi://LOCALHOST/"
// among it, is another origin.
bool is_local_url(std::string_view url);

// kLocalOrigin followed by `path`, which starts with "/".
std::string local_url(std::string_view path);

// The origin of an absolute address as the engine writes it in an Origin
// header: kLocalOrigin for a local address, "scheme://host[:port]" for the
// schemes with a host origin (a blob: address has its inner address's), and
// "null" for every other address.
std::string origin_of(std::string_view url);

} // namespace tolvi::webview
