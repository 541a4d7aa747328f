// GTK, WebKitGTK and libsoup for the desktop shell, plus small ownership
// helpers for GObject-based handles. Only code under backend/shell and
// backend/main.cpp includes this; the library below the shell never does.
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

}  // namespace tarnix::shell
