// Reads the JSON text of a page call's arguments into a value, as
// nlohmann::json::parse does (RFC 8259, strings checked to be UTF-8, the
// last of two equal keys kept, numbers as that library reads them), except
// that a NUL after the value is trailing garbage as anything else is; and
// with each run of plain characters in a string copied at once: a page may
// send a string of hundreds of megabytes, which the library's reader takes
// byte by byte, keeping two growing copies of it.
//
//   std::optional<nlohmann::json> v = read_call_json(text); // none: no JSON
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tolvi::webview {

// None when `text` is not one JSON value with optional white space around it.
std::optional<nlohmann::json> read_call_json(std::string_view text);

} // namespace tolvi::webview
