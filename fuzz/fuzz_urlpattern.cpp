// URL patterns: the input is a constructor string and an address, split at
// the first line feed. Where a pattern's normalised component strings compile
// again (as component patterns), the result matches the address exactly as
// the original does (same groups), and its strings are then a fixed point
// (the first pass may drop an empty "{}?").
// The step budget keeps every input well inside libFuzzer's time limit.
#include "check.h"
#include "platform/url/urlpattern.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace tolvi::url;

bool same_match(const tolvi::Result<std::optional<MatchResult>> &ra,
                const tolvi::Result<std::optional<MatchResult>> &rb) {
  // Two ways of writing one pattern may take different steps to give up.
  if (!ra || !rb)
    return true;
  const std::optional<MatchResult> &a = *ra, &b = *rb;
  if (a.has_value() != b.has_value())
    return false;
  if (!a)
    return true;
  for (size_t i = 0; i < kComponentCount; ++i)
    if (a->components[i].input != b->components[i].input ||
        a->components[i].groups != b->components[i].groups)
      return false;
  return true;
}

// The pattern compiled again from its normalised component strings.
tolvi::Result<UrlPattern> recompiled(const UrlPattern &pattern) {
  UrlPatternInit init;
  for (size_t i = 0; i < kComponentCount; ++i)
    init.components[i] = pattern.pattern_string(static_cast<Component>(i));
  // A component pattern's one leading "?" (search) or "#" (hash) is taken
  // as the separator: double it to keep the string as it is.
  for (auto [c, mark] : {std::pair{Component::search, '?'}, std::pair{Component::hash, '#'}})
    if (init[c]->starts_with(mark))
      init[c]->insert(0, 1, mark);
  return UrlPattern::create(init);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\n');
  const std::string_view text = input.substr(0, cut);
  const std::string_view address = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  auto pattern = UrlPattern::parse(text, "https://tolvi.app/base/");
  if (!pattern)
    return 0;
  auto again = recompiled(*pattern);
  // The standard's normalised strings do not always compile again: an
  // escaped "\[" hostname becomes a one-character "[", which is no longer
  // read as an IPv6 address, and a fixed text that normalises to nothing
  // (".." after a segment) leaves ":name" right before a "*", which then
  // reads as a modifier. Those are its own gaps; what compiles must agree.
  if (!again)
    return 0;
  FUZZ_CHECK(again->has_regexp_groups() == pattern->has_regexp_groups());
  FUZZ_CHECK(same_match(pattern->match(address), again->match(address)));
  // One more time changes nothing.
  auto third = recompiled(*again);
  FUZZ_CHECK(third.has_value());
  for (size_t i = 0; i < kComponentCount; ++i) {
    const auto c = static_cast<Component>(i);
    FUZZ_CHECK(third->pattern_string(c) == again->pattern_string(c));
  }
  return 0;
}
