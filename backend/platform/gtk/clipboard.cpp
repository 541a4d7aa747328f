/*
 * Moves text and images between the program and GTK's clipboard. Writing is done within the call,
 * with pictures first decoded by GdkPixbuf. Reading is asynchronous: read_clipboard_image hands
 * its callback to GTK inside a heap-allocated request, and on_image frees that request and answers
 * through the callback with either the pixels or an error.
 */
#include "platform/gtk/clipboard.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnix::platform::gtk {

namespace {

struct ImageRequest {
  std::function<void(Result<json::Json>)> done;
};

// Tightly packed RGBA rows of `pixbuf` (8 bits per sample).
std::vector<guchar> rgba_pixels(GdkPixbuf* pixbuf) {
  // This returns a new pixbuf even when the source already has an alpha channel, so it must be
  // released below.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(with_alpha);
  const int height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* data = gdk_pixbuf_read_pixels(with_alpha);
  std::vector<guchar> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Rows start stride bytes apart and may end in padding, so only width * 4 bytes of each are
    // copied: 12 bytes at width 3, whatever the stride.
    const guchar* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    out.insert(out.end(), row, row + static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(with_alpha);
  return out;
}

void on_image(GtkClipboard* /*clipboard*/, GdkPixbuf* pixbuf, gpointer data) {
  auto* request = static_cast<ImageRequest*>(data);
  // The callback is moved out and the request freed first, so the early return below cannot leak
  // it.
  auto done = std::move(request->done);
  delete request;
  // rgba_pixels counts one byte per sample, so another depth is answered as if there were no
  // image.
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    done(Err("the clipboard contains no image"));
    return;
  }
  const std::vector<guchar> pixels = rgba_pixels(pixbuf);
  gchar* encoded = g_base64_encode(pixels.data(), pixels.size());
  json::Json answer = json::Json::object();
  answer["width"] = gdk_pixbuf_get_width(pixbuf);
  answer["height"] = gdk_pixbuf_get_height(pixbuf);
  answer["rgba"] = std::string(encoded);
  g_free(encoded);
  done(std::move(answer));
}

}  // namespace

void write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is passed explicitly because a string_view need not end in NUL.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // A null target list stands for all forms of the data.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

Result<void> write_clipboard_picture(const std::string& encoded) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data()),
                                         encoded.size(), &error);
  if (!written) {
    // A loader must be closed before it is released, even after a failed write; the null argument
    // keeps the write's error as the one reported.
    gdk_pixbuf_loader_close(loader, nullptr);
  } else {
    // Closing can fail as well, since truncated data may be noticed only here.
    written = gdk_pixbuf_loader_close(loader, &error);
  }
  if (!written) {
    std::string text = error != nullptr ? error->message : "the picture does not decode";
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return Err(std::move(text));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return Err("the picture does not decode");
  }
  gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pixbuf);
  // The pixbuf belongs to the loader, so the loader is released only after the clipboard has taken
  // its own reference.
  g_object_unref(loader);
  return Ok();
}

void read_clipboard_image(std::function<void(Result<json::Json>)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_image(clipboard, on_image, new ImageRequest{std::move(done)});
}

}  // namespace tarnix::platform::gtk
