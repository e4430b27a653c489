// The default window icon: taken at start-up from the program's icon file
// (.ico, handed over by the application), at the desktop's large-icon size,
// as the executable's icon resource is on Windows. Any failure leaves the
// window without an icon of its own and is not reported.
//
//   cfg.default_window_icon = load_default_window_icon(embedded::icon_ico());
#pragma once

#include "base/result.h"
#include "platform/image/image.h"
#include "platform/webview/application.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tolvi::webview {

// One image of an icon file, as its directory lists it.
struct IcoEntry {
  unsigned width = 0, height = 0; // 256 where the directory says 0
  std::span<const std::uint8_t> data;
};

// Reads the directory of an icon file (.ico); the entries point into `file`.
Result<std::vector<IcoEntry>> parse_ico(std::span<const std::uint8_t> file);

// A large-icon metric of zero or less becomes 32.
unsigned icon_size_or_default(int metric);

// The image that fits width x height best: the least difference in width plus
// height; of two that fit equally, the larger one.
std::optional<std::size_t> pick_icon_image(std::span<const IcoEntry> entries, unsigned width,
                                           unsigned height);

// The icon from the given icon file at the given metric, as RGBA of that size.
std::optional<Icon> load_window_icon(std::span<const std::uint8_t> ico_file,
                                     image::IconMetric metric);

// The icon from the given icon file at the desktop's large-icon size.
std::optional<Icon> load_default_window_icon(std::span<const std::uint8_t> ico_file);

} // namespace tolvi::webview
