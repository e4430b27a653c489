// URL records as the WHATWG URL Standard defines them: the basic URL parser
// (with its state overrides, which URL pattern canonicalisation relies on),
// the host parser (domains, IPv4, IPv6, opaque hosts) and the serialisers.
//
// Hosts that are not ASCII go through UTS #46 ToASCII (ICU); "www.TOLVI.app"
// becomes "www.tolvi.app", "0x7f.1" becomes "127.0.0.1".
//
//   auto u = tolvi::url::parse("HTTPS://User@Tolvi.App:443/a/../b?q#f");
//   u->href();            // "https://User@tolvi.app/b?q#f"
//   u->host->serialize(); // "tolvi.app"; u->port is empty (default port)
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::url {

struct Host {
  enum class Kind : uint8_t { domain, ipv4, ipv6, opaque, empty };
  Kind kind = Kind::empty;
  std::string name; // domain or opaque host text
  uint32_t ipv4 = 0;
  std::array<uint16_t, 8> ipv6{};

  std::string serialize() const;
  bool operator==(const Host &) const = default;
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<uint16_t> port;
  // The path is either opaque (one string, for "mailto:x") or a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  bool includes_credentials() const { return !username.empty() || !password.empty(); }
  // The URL path serialiser: "/a/b", or the opaque path itself.
  std::string path_string() const;
  // The URL serialiser.
  std::string href(bool exclude_fragment = false) const;
};

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses `input` (UTF-8), relative to `base` when given.
Result<Url> parse(std::string_view input, const Url *base = nullptr);

// The parser's states; the ones named here are the usable state overrides.
enum class State : uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Runs the basic URL parser on `input` over an existing record, starting in
// `state_override` (what the standard's setters do). False on failure; the
// record may then be partly changed.
bool parse_into(std::string_view input, Url &url, State state_override);

// Parses a host the way the authority of a URL is parsed (`opaque` for URLs
// that are not special).
std::optional<Host> parse_host(std::string_view input, bool opaque);

enum class EncodeSet : uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};

// UTF-8 percent-encodes every code point of `input` that is in `set`.
std::string percent_encode(std::string_view input, EncodeSet set);
// Percent-decodes to bytes; "%zz" and a lone "%" stay as they are.
std::string percent_decode(std::string_view input);

// The username and password setters' encoding.
void set_username(Url &url, std::string_view username);
void set_password(Url &url, std::string_view password);

} // namespace tolvi::url
