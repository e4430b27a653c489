// URL patterns after the WHATWG URL Pattern Standard: a constructor string
// such as "https://{:sub.}?tolvi.app/:page/*" (or eight component pattern
// strings) compiled once into matchers for the eight URL components. Matching
// parses the address by the URL Standard's rules first, so the host is
// lower-cased, a default port is dropped and user info is its own component.
//
//   auto p = tolvi::url::UrlPattern::parse("https://tolvi.app/:page");
//   auto m = p->match("https://TOLVI.app:443/inbox?x");   // Result<optional<MatchResult>>
//   (*m)->component(tolvi::url::Component::pathname).groups[0]; // {"page", "inbox"}
//
// Fixed text, named groups, regexp groups "(...)", "*", the modifiers "?",
// "*" and "+", "\" escapes and "{...}" groups are all supported. A regexp
// group is an ECMAScript regular expression (read as with the "v" flag); one
// the language refuses, or one of the few valid forms not supported (property
// escapes, named groups, look-behind, class set operations), makes the
// pattern fail to compile. Matching runs on a step budget per address (and a
// bound on its backtracking memory) and gives up with an error, not with an
// answer, when it runs out.
#pragma once

#include "base/result.h"
#include "platform/url/url.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvi::url {

enum class Component : uint8_t {
  protocol,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash
};
inline constexpr size_t kComponentCount = 8;
// "protocol", "username", ... "hash".
std::string_view component_name(Component c);

// The components of a pattern before it is compiled; an absent component is
// empty here (`nullopt`), which is not the same as an empty pattern string.
struct UrlPatternInit {
  std::array<std::optional<std::string>, kComponentCount> components;
  std::optional<std::string> base_url;

  std::optional<std::string> &operator[](Component c) { return components[static_cast<size_t>(c)]; }
  const std::optional<std::string> &operator[](Component c) const {
    return components[static_cast<size_t>(c)];
  }
};

struct ComponentMatch {
  std::string input;
  // Group names in pattern order; a group that took part in no match (an
  // optional group left out) has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct MatchResult {
  std::array<ComponentMatch, kComponentCount> components;
  const ComponentMatch &component(Component c) const { return components[static_cast<size_t>(c)]; }
};

class UrlPattern {
public:
  // A constructor string, relative to `base_url` when given (a relative
  // pattern without a base fails).
  static Result<UrlPattern> parse(std::string_view constructor_string,
                                  std::optional<std::string_view> base_url = std::nullopt);
  // Component pattern strings; absent components match anything ("*").
  static Result<UrlPattern> create(const UrlPatternInit &init);
  // The constructor string parser alone: the components the string names.
  static Result<UrlPatternInit> parse_constructor_string(std::string_view constructor_string);

  // Matches an address (relative to `base_url` when given): the groups, or
  // nothing when it does not fit or is not a valid URL. The error says that
  // matching gave up (too many steps, or too long an input to backtrack
  // through); that is no answer, and a caller that must decide refuses.
  Result<std::optional<MatchResult>>
  match(std::string_view url, std::optional<std::string_view> base_url = std::nullopt) const;
  Result<std::optional<MatchResult>> match(const Url &url) const;
  // Whether the address fits; false when matching gave up.
  bool test(std::string_view url) const;

  // The normalised pattern string of a component, e.g. "/:page" or "*".
  const std::string &pattern_string(Component c) const;
  bool has_regexp_groups() const;

  UrlPattern(UrlPattern &&) noexcept;
  UrlPattern &operator=(UrlPattern &&) noexcept;
  ~UrlPattern();

  struct Compiled; // one compiled component

private:
  UrlPattern();
  std::array<std::unique_ptr<Compiled>, kComponentCount> components_;
};

// The pattern of a remote access grant: `text` read as a constructor string;
// an absent or empty search or hash becomes "*", and an absent or empty
// pathname or one that is exactly "/" becomes "*"; then compiled.
Result<UrlPattern> parse_remote_pattern(std::string_view text);

} // namespace tolvi::url
