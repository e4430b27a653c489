// Internal to the window layer: what its GTK parts share. Window thread only.
#pragma once

#include "platform/webview/page_call.h"

#include <gtk/gtk.h>

#include <memory>

namespace tolvi::webview::internal {

// Owner of one GObject reference.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p)
      g_object_unref(p);
  }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// The GTK window that holds the calling page, or null when it is gone.
GtkWindow *gtk_window_of(const CallingWindow *window);

} // namespace tolvi::webview::internal
