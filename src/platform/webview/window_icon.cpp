/*
 * Reads an icon file's directory, picks the image whose size lies nearest the wanted size, and
 * decodes it scaled to that size as RGBA. The entries from parse_ico are views into the caller's
 * bytes, so those bytes must stay alive until decode_scaled has run. load_window_icon joins the
 * steps and turns any failure into no icon.
 */
#include "platform/webview/window_icon.h"

#include <cstdlib>
#include <limits>

namespace tolvi::webview {
namespace {

// Little-endian: the bytes 0x20, 0x01 read as 0x0120 (288). The caller keeps at + 1 inside b.
unsigned read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return unsigned(b[at]) | unsigned(b[at + 1]) << 8;
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(read_u16(b, at)) | std::uint32_t(read_u16(b, at + 2)) << 16;
}

} // namespace

Result<std::vector<IcoEntry>> parse_ico(std::span<const std::uint8_t> file) {
  constexpr std::size_t header_size = 6, entry_size = 16;
  // The reserved field must be 0 and the type must be 1 (icon).
  if (file.size() < header_size || read_u16(file, 0) != 0 || read_u16(file, 2) != 1)
    return fail("not an icon file");
  const std::size_t count = read_u16(file, 4);
  // Each entry takes 16 bytes after the 6-byte header, so 3 entries need 54 bytes. The check also
  // makes every read_u32 below stay in bounds.
  if (count == 0 || file.size() < header_size + count * entry_size)
    return fail("icon file directory is truncated");
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = header_size + i * entry_size;
    const std::uint32_t size = read_u32(file, at + 8), offset = read_u32(file, at + 12);
    // Offset is tested first so that file.size() - offset cannot wrap, and the sum offset + size
    // is never formed.
    if (offset > file.size() || size > file.size() - offset)
      return fail("icon image lies outside the file");
    // A byte holds at most 255, so 0 stands for 256.
    entries.push_back({file[at] ? file[at] : 256u, file[at + 1] ? file[at + 1] : 256u,
                       file.subspan(offset, size)});
  }
  return entries;
}

unsigned icon_size_or_default(int metric) { return metric > 0 ? unsigned(metric) : 32; }

std::optional<std::size_t> pick_icon_image(std::span<const IcoEntry> entries, unsigned width,
                                           unsigned height) {
  std::optional<std::size_t> best;
  long best_miss = std::numeric_limits<long>::max();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IcoEntry &e = entries[i];
    // For a 32x32 target, a 16x16 and a 48x48 image both miss by 32; the tie goes to 48x48 as the
    // larger one. With no entries, none is returned.
    const long miss =
        std::labs(long(e.width) - long(width)) + std::labs(long(e.height) - long(height));
    const bool larger = best && std::size_t(e.width) * e.height >
                                    std::size_t(entries[*best].width) * entries[*best].height;
    if (miss < best_miss || (miss == best_miss && larger)) {
      best = i;
      best_miss = miss;
    }
  }
  return best;
}

std::optional<Icon> load_window_icon(std::span<const std::uint8_t> ico_file,
                                     image::IconMetric metric) {
  const unsigned width = icon_size_or_default(metric.width);
  const unsigned height = icon_size_or_default(metric.height);
  auto entries = parse_ico(ico_file);
  if (!entries)
    return std::nullopt;
  auto pick = pick_icon_image(*entries, width, height);
  if (!pick)
    return std::nullopt;
  auto rgba = image::decode_scaled((*entries)[*pick].data, width, height);
  if (!rgba)
    return std::nullopt;
  return Icon{rgba->width, rgba->height, std::move(rgba->pixels)};
}

std::optional<Icon> load_default_window_icon(std::span<const std::uint8_t> ico_file) {
  return load_window_icon(ico_file, image::large_icon_metric());
}

} // namespace tolvi::webview
