// How decoding errors name a JSON value, and the refusal sentences built
// around such a name. Shared by every reader of page arguments, so that a
// wrong `path` and a wrong scan option are named alike.
//
//   describe_json_value(nlohmann::json(2.5))        -> "floating point `2.5`"
//   invalid_type_text(nlohmann::json(), "a string") -> "invalid type: null, expected a string"
//   unsigned_from_value(v, UINT32_MAX, "u32")       -> the value, or the refusal text
#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi {

// "null", "boolean `true`", "integer `-1`", "floating point `2.5`",
// "string \"text\"", "sequence" or "map".
std::string describe_json_value(const nlohmann::json &value);

// "invalid type: {value}, expected {expected}"
std::string invalid_type_text(const nlohmann::json &value, std::string_view expected);
// "invalid value: {value}, expected {expected}"
std::string invalid_value_text(const nlohmann::json &value, std::string_view expected);
// "invalid length {count}, expected {expected}"
std::string invalid_length_text(std::size_t count, std::string_view expected);

// An integer from 0 to `max`. A negative or too large integer is an invalid
// value, anything else (a fraction or exponent included) an invalid type;
// both name `kind` ("u64", "u32") as the expected kind.
Result<std::uint64_t> unsigned_from_value(const nlohmann::json &value, std::uint64_t max,
                                          std::string_view kind);

} // namespace tolvi
