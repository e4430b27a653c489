/*
 * Names a JSON value by its type and, for scalars, its value as the reader's error texts show it.
 */
#include "scanner/json_describe.h"

#include <charconv>
#include <cmath>

namespace tolvi::scanner {

namespace {
// Shortest text that reads back as the same number, never in exponent form,
// with ".0" after a whole number.
std::string float_text(double v) {
  if (!std::isfinite(v))
    return v != v ? "NaN" : v > 0 ? "inf" : "-inf";
  // 400 bytes is enough for any double in fixed form; the largest runs to 309 digits and the
  // smallest to a few more places after the point.
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  std::string out(buf, end);
  if (out.find('.') == std::string::npos)
    out += ".0";
  return out;
}
} // namespace

std::string describe_json_value(const nlohmann::json &value) {
  switch (value.type()) {
  case nlohmann::json::value_t::null:
    return "null";
  case nlohmann::json::value_t::boolean:
    return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
  case nlohmann::json::value_t::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case nlohmann::json::value_t::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case nlohmann::json::value_t::number_float:
    return "floating point `" + float_text(value.get<double>()) + "`";
  case nlohmann::json::value_t::string:
    // dump adds the quotes and escapes, and replaces bytes that are not UTF-8 instead of throwing.
    return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  case nlohmann::json::value_t::array:
    return "sequence";
  case nlohmann::json::value_t::object:
    return "map";
  // Covers the remaining value kinds, binary among them.
  default:
    return "bytes";
  }
}

} // namespace tolvi::scanner
