/*
 * Decodes the page's scan options from JSON given either as an object keyed by field name or as a
 * seven-element array in field order. Both forms number the fields as scan_options_field does and
 * hand each value to read_field, which checks its type and stores it in the matching ScanOptions
 * member. The first refused value ends the decode with the reader's text. In the object form
 * unknown keys are skipped and the five fields up to dpi are required, while the two limits may be
 * left out and then stay empty.
 */
#include "scanner/scan_options.h"

#include "base/json_describe.h"

#include <array>
#include <string_view>

namespace tolvi::scanner {

namespace {

// Field numbers start at 1, so each one is also its index in kNames, whose slot 0 is never used;
// the array form reads field f from element f-1.
enum Field { base_url = 1, color, source, duplex, dpi, max_width, max_height };
constexpr std::array<std::string_view, 8> kNames = {"",       "baseUrl", "color",    "source",
                                                    "duplex", "dpi",     "maxWidth", "maxHeight"};

std::unexpected<std::string> invalid_type(const nlohmann::json &v, std::string_view expected) {
  return fail(invalid_type_text(v, expected));
}

// unsigned_from_value is bounded at 2^32-1, so the cast cannot truncate: 4294967296 is refused
// with that reader's text instead of wrapping to 0.
Result<std::uint32_t> read_u32(const nlohmann::json &v) {
  auto n = unsigned_from_value(v, 0xFFFFFFFFull, "u32");
  if (!n)
    return fail(n.error());
  return static_cast<std::uint32_t>(*n);
}

// Stores one field's value; the error is the reader's text for it.
Result<void> read_field(int field, const nlohmann::json &v, ScanOptions &out) {
  switch (field) {
  case base_url:
  case color:
  case source: {
    if (!v.is_string())
      return invalid_type(v, "a string");
    std::string &slot = field == base_url ? out.base_url : field == color ? out.color : out.source;
    slot = v.get<std::string>();
    return {};
  }
  case duplex:
    if (!v.is_boolean())
      return invalid_type(v, "a boolean");
    out.duplex = v.get<bool>();
    return {};
  case dpi: {
    auto n = read_u32(v);
    if (!n)
      return fail(n.error());
    out.dpi = *n;
    return {};
  }
  // Only max_width and max_height reach here, because read_field is only called with numbers 1 to
  // 7. Null clears the limit instead of being refused.
  default: { // the two optional limits
    auto &slot = field == max_width ? out.max_width : out.max_height;
    if (v.is_null()) {
      slot.reset();
      return {};
    }
    auto n = read_u32(v);
    if (!n)
      return fail(n.error());
    slot = *n;
    return {};
  }
  }
}

} // namespace

// A linear scan over the seven names, with whole and case-sensitive comparison: "dpi" gives 5,
// while "DPI" gives nothing.
std::optional<int> scan_options_field(std::string_view key) {
  for (int f = base_url; f <= max_height; ++f)
    if (kNames[static_cast<std::size_t>(f)] == key)
      return f;
  return std::nullopt;
}

Result<ScanOptions> scan_options_from_value(const nlohmann::json &value) {
  ScanOptions out;
  if (value.is_object()) {
    // Indexed by field number, so slot 0 stays false.
    std::array<bool, 8> seen{};
    // nlohmann::json keeps object keys in ascending byte order.
    for (const auto &[key, v] : value.items()) {
      auto field = scan_options_field(key);
      if (!field)
        continue;
      if (auto r = read_field(*field, v, out); !r)
        return fail(r.error());
      seen[static_cast<std::size_t>(*field)] = true;
    }
    // Only fields 1 to 5 are required. Keys are read in ascending order first, so a bad value wins
    // over a missing field: {"color":1} reports color's type, not the missing baseUrl.
    for (int f = base_url; f <= dpi; ++f)
      if (!seen[static_cast<std::size_t>(f)])
        return fail("missing field `" + std::string(kNames[static_cast<std::size_t>(f)]) + "`");
    return out;
  }
  if (value.is_array()) {
    for (int f = base_url; f <= max_height; ++f) {
      auto index = static_cast<std::size_t>(f - 1);
      // A short array is refused at its first missing index, after the earlier elements have been
      // read. A bad element among them is therefore reported before the length.
      if (index >= value.size())
        return fail(invalid_length_text(value.size(), "struct ScanOptions with 7 elements"));
      if (auto r = read_field(f, value[index], out); !r)
        return fail(r.error());
    }
    // The upper bound is checked only after all seven reads, so an eight-element array with a bad
    // element reports that element first.
    if (value.size() > 7)
      return fail(invalid_length_text(value.size(), "fewer elements in array"));
    return out;
  }
  return invalid_type(value, "struct ScanOptions");
}

} // namespace tolvi::scanner
