/*
 * Turns label wildcard text into a flat list of items once, so matching only walks that list;
 * remote patterns go whole to the URL pattern parser and are kept beside their text.
 */
#include "config/access_pattern.h"

#include <algorithm>

namespace tolvi::config {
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
        // A range needs a character after the dash that is not the closing bracket, so in "[a-]"
        // both the 'a' and the '-' are single members.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          set.ranges.emplace_back(from, text[j + 2]);
          j += 3;
        } else {
          set.ranges.emplace_back(from, from);
          ++j;
        }
      }
      // Running off the end means no closing bracket was found; "[]" fails here too, since a
      // bracket right after the opening counts as a member.
      if (j >= text.size())
        return fail("invalid window label pattern `" + std::string(text) + "`: unclosed [");
      p.items_.push_back(std::move(set));
      // Leaves i on the closing bracket, which the loop's increment then steps past.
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
    // A run is handled by matches itself, so as an item it fits no character.
    break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  // Greedy with one back-track point: the most recent "*".
  std::size_t pi = 0, li = 0;
  std::optional<std::size_t> star_p, star_l;
  // For "m*n" against "main": the star records label position 1, 'n' then fails on 'a' and on 'i',
  // each failure lets the star take one more character, and 'n' finally fits the last one.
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
  // Trailing stars may match nothing, so "*" fits the empty label, while an empty pattern fits
  // only the empty label.
  while (pi < items_.size() && items_[pi].kind == Item::any_run)
    ++pi;
  return pi == items_.size();
}

Result<RemotePattern> RemotePattern::compile(std::string_view text) {
  Result<url::UrlPattern> pattern = url::parse_remote_pattern(text);
  if (!pattern)
    return fail(pattern.error());
  return RemotePattern(std::string(text), std::move(*pattern));
}

} // namespace tolvi::config
