// The two kinds of pattern that access grants hold: wildcard patterns for
// window and web-view labels, and URL patterns for the addresses of remote
// pages. Both are compiled once when the configuration is built; matching
// compiles nothing.
//
//   Result<RemotePattern> p = RemotePattern::compile("https://tolvi.app/*");
//   Result<url::Url> page = url::parse(page_url);
//   bool fits = p && page && p->matches(*page);
#pragma once

#include "base/result.h"
#include "platform/url/url.h"
#include "platform/url/urlpattern.h"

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

// The URL pattern of a remote grant, compiled with the adjustments of remote
// grants (search and hash "*" when empty, pathname "*" when empty or "/"),
// kept together with its text.
class RemotePattern {
public:
  static Result<RemotePattern> compile(std::string_view text);
  // A match that gives up is no fit: the call is refused.
  bool matches(const url::Url &address) const {
    auto m = pattern_.match(address);
    return m && m->has_value();
  }
  const std::string &text() const { return text_; }

private:
  RemotePattern(std::string text, url::UrlPattern pattern)
      : text_(std::move(text)), pattern_(std::move(pattern)) {}

  std::string text_;
  url::UrlPattern pattern_;
};

} // namespace tolvi::config
