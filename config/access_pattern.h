// The two kinds of pattern that access grants hold: wildcard patterns for
// window and web-view labels, and URL patterns for the addresses of remote
// pages. Both are compiled once when the configuration is built; matching
// compiles nothing.
//
//   Result<RemotePattern> p = RemotePattern::compile("https://tolvi.app/*");
//   bool fits = p && p->matches(page_url).value_or(false);
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::config {

// A label wildcard: "*" any run of characters, "?" one character, "[abc]",
// "[a-z]" and "[!abc]" one character of (or not of) a set; everything else
// stands for itself.
class LabelPattern {
public:
  static Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string &text() const { return text_; }

private:
  struct Item {
    enum Kind { literal, any_one, any_run, set } kind = literal;
    char c = 0;
    bool negated = false;
    std::vector<std::pair<char, char>> ranges;
  };
  bool item_matches(const Item &item, char c) const;

  std::string text_;
  std::vector<Item> items_;
};

// The URL pattern of a remote grant, with the adjustments of remote grants:
// search and hash "*" when empty, pathname "*" when empty or "/".
class RemotePattern {
public:
  static Result<RemotePattern> compile(std::string_view text);
  // An address that cannot be parsed is an error, which callers count as no fit.
  Result<bool> matches(std::string_view url) const;
  const std::string &text() const { return text_; }

private:
  std::string text_;
  std::string scheme_, host_, port_;
};

// Scheme and host of a page's address, by the URL Standard's rules (scheme and
// a special scheme's host lower-cased; user info and port kept apart).
struct PageAddress {
  std::string scheme;
  std::string host;
};
std::optional<PageAddress> parse_page_address(std::string_view url);

} // namespace tolvi::config
