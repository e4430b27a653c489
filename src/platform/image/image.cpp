/*
 * Decodes an in-memory image with a gdk-pixbuf loader, gives it an alpha channel, scales it to the
 * requested size and copies it out row by row as packed RGBA; also reads GTK's drag-and-drop icon
 * size.
 */
#include "platform/image/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>
#include <memory>

namespace tolvi::image {
namespace {

// Deleters that let unique_ptr drop a GObject reference or free a GError on every early return.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string error_text(GError *error, const char *otherwise) {
  return error && error->message ? error->message : otherwise;
}

} // namespace

Result<Rgba> decode_scaled(std::span<const std::uint8_t> data, unsigned width, unsigned height) {
  if (width == 0 || height == 0)
    return fail("invalid image size");
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError *raw_error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &raw_error);
  ErrorPtr error(raw_error);
  raw_error = nullptr;
  // Closing is needed even after a failed write, to release the loader's state.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw_error : nullptr);
  ErrorPtr close_error(raw_error);
  if (!written)
    return fail(error_text(error.get(), "cannot decode the image"));
  if (!closed)
    return fail(error_text(close_error.get(), "cannot decode the image"));

  GdkPixbuf *decoded = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
  if (!decoded)
    return fail("cannot decode the image");
  // Gives a four-channel copy whether or not the decoded image has alpha, so the scaled pixbuf can
  // be checked for exactly 4 channels.
  GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!with_alpha)
    return fail("cannot convert the image");
  GObjectPtr<GdkPixbuf> scaled;
  // A decoded image already at the requested size skips the resampling step.
  if (gdk_pixbuf_get_width(with_alpha.get()) == int(width) &&
      gdk_pixbuf_get_height(with_alpha.get()) == int(height))
    scaled = std::move(with_alpha);
  else
    scaled.reset(
        gdk_pixbuf_scale_simple(with_alpha.get(), int(width), int(height), GDK_INTERP_HYPER));
  if (!scaled || gdk_pixbuf_get_n_channels(scaled.get()) != 4 ||
      gdk_pixbuf_get_bits_per_sample(scaled.get()) != 8)
    return fail("cannot scale the image");

  // Rows are copied one at a time because the pixbuf's row stride can be larger than width * 4;
  // e.g. 32 pixels give 128 bytes per output row whatever the stride.
  Rgba out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  const guint8 *pixels = gdk_pixbuf_read_pixels(scaled.get());
  const int stride = gdk_pixbuf_get_rowstride(scaled.get());
  for (unsigned y = 0; y < height; ++y)
    std::memcpy(out.pixels.data() + std::size_t(y) * width * 4, pixels + std::size_t(y) * stride,
                std::size_t(width) * 4);
  return out;
}

IconMetric large_icon_metric() {
  // GTK's drag-and-drop size is the desktop's large-icon size; the lookup
  // reads GTK's own size table and opens no display.
  int width = 0, height = 0;
  // A failed lookup returns 0 x 0, which callers read as unknown.
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height))
    return {};
  return {width, height};
}

} // namespace tolvi::image
