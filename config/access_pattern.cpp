#include "config/access_pattern.h"

#include <algorithm>
#include <cctype>

namespace tolvi::config {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return "80";
  if (scheme == "https" || scheme == "wss")
    return "443";
  if (scheme == "ftp")
    return "21";
  return {};
}

// The parts of an absolute address that the access check looks at.
struct Authority {
  std::string scheme;
  std::string host;
  std::string port; // empty when absent or the scheme's default
};

std::optional<Authority> split_address(std::string_view url) {
  // Leading and trailing C0 controls and spaces, and tabs and newlines
  // anywhere, are not part of an address.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
    url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
    url.remove_suffix(1);
  std::string text;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r')
      text.push_back(c);
  std::string_view s = text;

  std::size_t colon = s.find(':');
  if (colon == 0 || colon == std::string_view::npos || !std::isalpha((unsigned char)s[0]))
    return std::nullopt;
  for (char c : s.substr(0, colon))
    if (!std::isalnum((unsigned char)c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  Authority out;
  out.scheme = lowered(s.substr(0, colon));
  s.remove_prefix(colon + 1);

  const bool special = is_special(out.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    while (!s.empty() && is_slash(s.front()))
      s.remove_prefix(1);
  } else if (s.starts_with("//")) {
    s.remove_prefix(2);
  } else {
    return out; // no authority: no host
  }
  std::size_t end = 0;
  while (end < s.size() && !is_slash(s[end]) && s[end] != '?' && s[end] != '#')
    ++end;
  std::string_view authority = s.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
    if (!std::ranges::all_of(port, [](char c) { return std::isdigit((unsigned char)c); }))
      return std::nullopt;
    while (port.size() > 1 && port.front() == '0')
      port.remove_prefix(1);
    if (port != default_port(out.scheme))
      out.port = port;
  }
  if (special && authority.empty())
    return std::nullopt;
  out.host = special ? lowered(authority) : std::string(authority);
  return out;
}

} // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  auto item = [](Item::Kind kind, char c = 0) {
    Item i;
    i.kind = kind;
    i.c = c;
    return i;
  };
  LabelPattern p;
  p.text_ = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*') {
      p.items_.push_back(item(Item::any_run));
    } else if (c == '?') {
      p.items_.push_back(item(Item::any_one));
    } else if (c == '[') {
      Item set = item(Item::set);
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        set.negated = true;
        ++j;
      }
      // A "]" right after the opening is a member, not the end.
      std::size_t first = j;
      while (j < text.size() && (text[j] != ']' || j == first)) {
        char from = text[j];
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          set.ranges.emplace_back(from, text[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(from, from);
          ++j;
        }
      }
      if (j >= text.size())
        return fail("invalid window label pattern `" + std::string(text) + "`: unclosed [");
      p.items_.push_back(std::move(set));
      i = j;
    } else {
      p.items_.push_back(item(Item::literal, c));
    }
  }
  return p;
}

bool LabelPattern::item_matches(const Item &item, char c) const {
  switch (item.kind) {
  case Item::literal:
    return item.c == c;
  case Item::any_one:
    return true;
  case Item::set: {
    bool in = std::ranges::any_of(item.ranges,
                                  [c](const auto &r) { return r.first <= c && c <= r.second; });
    return in != item.negated;
  }
  case Item::any_run:
    break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  // Greedy with one back-track point: the most recent "*".
  std::size_t pi = 0, li = 0;
  std::optional<std::size_t> star_p, star_l;
  while (li < label.size()) {
    if (pi < items_.size() && items_[pi].kind == Item::any_run) {
      star_p = pi++;
      star_l = li;
    } else if (pi < items_.size() && item_matches(items_[pi], label[li])) {
      ++pi;
      ++li;
    } else if (star_p) {
      pi = *star_p + 1;
      li = ++*star_l;
    } else {
      return false;
    }
  }
  while (pi < items_.size() && items_[pi].kind == Item::any_run)
    ++pi;
  return pi == items_.size();
}

// Until the URL Pattern engine is in, only the remote grants' own form is
// accepted: "scheme://host/*" with a plain host.
Result<RemotePattern> RemotePattern::compile(std::string_view text) {
  std::optional<Authority> a = split_address(text);
  std::size_t host_end = text.find("://");
  std::string_view tail = host_end == std::string_view::npos ? "" : text.substr(host_end + 3);
  if (!a || a->host.empty() || !a->port.empty() || tail != a->host + "/*" ||
      a->host.find_first_of("*:()?{}+\\@[]") != std::string::npos)
    return fail("invalid URL pattern `" + std::string(text) + "`");
  RemotePattern p;
  p.text_ = text;
  p.scheme_ = a->scheme;
  p.host_ = a->host;
  return p;
}

Result<bool> RemotePattern::matches(std::string_view url) const {
  std::optional<Authority> a = split_address(url);
  if (!a)
    return fail("invalid URL");
  return a->scheme == scheme_ && a->host == host_ && a->port.empty();
}

std::optional<PageAddress> parse_page_address(std::string_view url) {
  std::optional<Authority> a = split_address(url);
  if (!a)
    return std::nullopt;
  return PageAddress{std::move(a->scheme), std::move(a->host)};
}

} // namespace tolvi::config
