/*
 * Produces the error texts for JSON values of the wrong type or value. describe_json_value names a
 * value's kind and, for scalars, shows the value; the three invalid_*_text helpers wrap that in
 * "invalid ..., expected ..." wording. unsigned_from_value reads an integer from 0 to max, giving
 * the invalid-value text for negative or too-large integers and the invalid-type text for anything
 * else, floats included.
 */
#include "base/json_describe.h"

#include <charconv>
#include <cstdio>
#include <system_error>

namespace tolvi {

namespace {

// The shortest text that reads back as `v`, in plain positional notation
// (never an exponent), with ".0" added when it would otherwise look like an
// integer: 100.0, 0.0000001, -0.0.
std::string float_text(double v) {
  char buf[64];
  // Scientific form yields the shortest digits that read back as v, plus one exponent; the rest
  // rebuilds positional text from them, e.g. 0.0000001 comes out as 1e-07, digits "1", exponent
  // -7.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc())
    return "0.0";
  std::string_view sci(buf, end - buf);
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.')
      digits += c;
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  // Negative exponent: "0.", then -exp-1 zeros, then the digits, so digits "15" with exponent -3
  // give 0.0015.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, exp + 1);
    out += '.';
    out += digits.substr(exp + 1);
  }
  return out;
}

// The text in double quotes, with quotation marks, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
    case '"':
      out += "\\\"";
      continue;
    case '\\':
      out += "\\\\";
      continue;
    case '\n':
      out += "\\n";
      continue;
    case '\r':
      out += "\\r";
      continue;
    case '\t':
      out += "\\t";
      continue;
    case '\0':
      out += "\\0";
      continue;
    default:
      break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(s[++i]); // C1 control, U+0080..U+009F
    } else {
      // All other bytes, multi-byte UTF-8 included, are copied unchanged.
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out += '"';
  return out;
}

} // namespace

std::string describe_json_value(const nlohmann::json &value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
  case T::null:
    return "null";
  case T::boolean:
    return value.get<bool>() ? "boolean `true`" : "boolean `false`";
  case T::number_unsigned:
    return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
  case T::number_integer:
    return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
  case T::number_float:
    return "floating point `" + float_text(value.get<double>()) + "`";
  case T::string:
    return "string " + debug_quoted(value.get_ref<const std::string &>());
  case T::array:
    return "sequence";
  case T::object:
    return "map";
  case T::binary:
    return "byte array";
  case T::discarded:
    // A discarded value falls through to the final "null" text.
    break;
  }
  return "null";
}

std::string invalid_type_text(const nlohmann::json &value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const nlohmann::json &value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_length_text(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

Result<std::uint64_t> unsigned_from_value(const nlohmann::json &value, std::uint64_t max,
                                          std::string_view kind) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max)
      return fail(invalid_value_text(value, kind));
    return v;
  }
  // A signed integer passes only when it is not negative, and is then compared with max as
  // unsigned.
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return fail(invalid_value_text(value, kind));
    return static_cast<std::uint64_t>(v);
  }
  return fail(invalid_type_text(value, kind));
}

} // namespace tolvi
