// How the JSON reader names a value in its "invalid type" and "invalid value"
// texts: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace tolvi::scanner {

std::string describe_json_value(const nlohmann::json &value);

} // namespace tolvi::scanner
