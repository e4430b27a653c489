/*
 * Parses text into a SemVer. Build metadata after the first '+' is cut off first, then a
 * pre-release after the first '-' of what remains, and the rest must be exactly three
 * dot-separated numbers. Cutting '+' first keeps a '-' inside build metadata ("1.0.0+a-b") from
 * being taken as a pre-release. parse_semver prefixes any failure with the whole input text.
 */
#include "platform/webview/semver.h"

#include <charconv>
#include <string>

namespace tolvi::webview {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: "0" or digits without a leading zero, within 64 bits.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty())
    return fail("empty " + std::string(what) + " version number");
  for (char c : part)
    if (!is_digit(c))
      return fail("invalid character in " + std::string(what) + " version number");
  // "0" itself is allowed, but "01" is not.
  if (part.size() > 1 && part[0] == '0')
    return fail("leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // After the digit checks, the only way from_chars can fail here is overflow; for example,
  // "18446744073709551616" is 2^64 and does not fit.
  if (ec != std::errc() || end != part.data() + part.size())
    return fail(std::string(what) + " version number is too large");
  return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; in a pre-release
// an identifier of digits only must not have a leading zero.
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // With no dot left, npos as the length takes the rest of the text. Empty text, a leading or
    // trailing dot, or ".." all yield an empty id and fail.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty())
      return fail("empty identifier in " + std::string(what));
    bool digits_only = true;
    for (char c : id) {
      if (!is_identifier_char(c))
        return fail("invalid character in " + std::string(what));
      digits_only = digits_only && is_digit(c);
    }
    // Only pre-releases pass numeric_rule, so "1.0.0-01" fails while "1.0.0+01" is accepted. An id
    // such as "0a" is not digits only and passes.
    if (numeric_rule && digits_only && id.size() > 1 && id[0] == '0')
      return fail("leading zero in numeric " + std::string(what) + " identifier");
    if (dot == std::string_view::npos)
      return {};
    start = dot + 1;
  }
}

Result<SemVer> parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (auto ok = check_identifiers(version.build, "build metadata", false); !ok)
      return fail(ok.error());
    rest = rest.substr(0, plus);
  }
  if (auto minus = rest.find('-'); minus != std::string_view::npos) {
    version.pre = rest.substr(minus + 1);
    if (auto ok = check_identifiers(version.pre, "pre-release", true); !ok)
      return fail(ok.error());
    rest = rest.substr(0, minus);
  }

  // The field pointers and names line up by index, so one loop fills major, minor and patch in
  // order.
  std::uint64_t *fields[] = {&version.major, &version.minor, &version.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    bool last = i == 2;
    if (last != (dot == std::string_view::npos))
      return fail(last ? "more than three version numbers" : "expected three version numbers");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number)
      return fail(number.error());
    *fields[i] = *number;
    // After the patch number nothing is left; a dot there would already have failed above.
    rest = last ? std::string_view() : rest.substr(dot + 1);
  }
  return version;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto version = parse(text);
  if (!version)
    return fail("invalid semantic version \"" + std::string(text) + "\": " + version.error());
  return version;
}

} // namespace tolvi::webview
