// The bytes that the build embeds into the program (see config/CMakeLists.txt):
// the Brotli streams of the two assets and the icon file of the executable,
// whose images the default window icon is taken from.
#pragma once

#include <cstdint>
#include <span>

namespace tolvi::config::embedded {

std::span<const std::uint8_t> index_html_br();
std::span<const std::uint8_t> icon_png_br();
std::span<const std::uint8_t> icon_ico();

} // namespace tolvi::config::embedded
