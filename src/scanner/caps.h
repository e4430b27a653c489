// What a scanner can do, read from its eSCL capabilities document by plain
// text search (no XML parser: prefixes are not resolved, nothing is checked).
//
//   auto caps = co_await get_caps("http://192.168.1.20:80/eSCL/");
//   if (caps) text = write_caps_json(*caps);
#pragma once

#include "base/result.h"
#include "platform/runtime/runtime.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::scanner {

struct ScannerCaps {
  std::string make_model;
  bool flatbed = false;
  bool feeder = false;
  bool duplex = false;
  std::uint32_t max_width = 2550;  // three-hundredths of an inch (8.5 in)
  std::uint32_t max_height = 3508; // about 297 mm
};

// Text of the first element `name` written with or without a prefix in a
// start tag without attributes, white space trimmed; nothing when none.
std::optional<std::string> tag_text(std::string_view doc, std::string_view name);
// Never fails: what is not found keeps its default.
ScannerCaps parse_caps(std::string_view doc);

// The JSON object, keys in the order of the fields, compact; a make and model
// that is not UTF-8 gets U+FFFD in place of its broken bytes.
std::string write_caps_json(const ScannerCaps &caps);

// What a command answers when memory runs out on the way.
extern const char caps_memory_sentence[];

// "The scanner answered with an error (404 Not Found)."
std::string status_sentence(int status);

// A capabilities document is tens of kilobytes; a body past this is no
// scanner's and is not read further.
inline constexpr std::size_t most_caps_bytes = std::size_t(16) << 20;

// GET {base}/ScannerCapabilities over a new client; the error is the client's
// text, the status sentence, or a sentence on a body past most_caps_bytes or
// on memory running out.
rt::Task<Result<ScannerCaps>> get_caps(std::string base_url);

} // namespace tolvi::scanner
