// GTK, WebKitGTK and libsoup for the desktop shell, plus small ownership
// helpers for GObject-based handles. Only code under backend/shell and
// backend/shell/main.cpp includes this; the library below the shell never does.
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace tarnix::shell {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};

// Owns one reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Owns a g_malloc'ed string.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// Sizes a window that the user may not resize to width x height. GTK sizes
// a window marked not resizable by its content's natural size, and a web
// view's natural size is its page's size, which never falls below the size
// the page was last laid out at: such a window could grow but never shrink
// again. So GTK keeps it resizable, and equal minimum and maximum hints hold
// it at the size the program gives it; its content asks for that size too.
inline void hold_window_size(GtkWindow* window, GtkWidget* content, int width, int height) {
  gtk_widget_set_size_request(content, width, height);
  GdkGeometry limits{};
  limits.min_width = limits.max_width = width;
  limits.min_height = limits.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &limits,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(window, width, height);
}

}  // namespace tarnix::shell
