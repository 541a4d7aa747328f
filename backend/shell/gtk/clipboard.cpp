/*
 * Puts text and pictures on the GTK clipboard and reads pictures back. A read returns nothing
 * itself: a heap-allocated request carrying the caller's callback travels through GTK as user
 * data, and the handler that produces the answer moves the callback out, frees the request and
 * then calls it. A PNG read tries the clipboard's own bytes first and passes the same request on
 * to a second handler when they do not serve. A written picture stays in memory behind a pair of
 * GTK callbacks, one supplying data on demand and one freeing it.
 */
#include "shell/gtk/clipboard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tarnix::shell::gtk {

namespace {

struct ImageRequest {
  std::function<void(Result<json::Json>)> done;
};

// Tightly packed RGBA rows of `pixbuf` (8 bits per sample).
std::vector<guchar> rgba_pixels(GdkPixbuf* pixbuf) {
  // This makes a new pixbuf even when the source already has alpha, so it is released below. FALSE
  // means no colour is turned transparent; pixels without alpha become opaque.
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(with_alpha);
  const int height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* data = gdk_pixbuf_read_pixels(with_alpha);
  std::vector<guchar> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // A row may be followed by padding, so rows are found by stride but copied by width. The casts
    // come before the multiplication because 30000 x 30000 x 4 is 3.6 billion, beyond a 32-bit
    // int.
    const guchar* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    out.insert(out.end(), row, row + static_cast<std::size_t>(width) * 4);
  }
  g_object_unref(with_alpha);
  return out;
}

void on_image(GtkClipboard* /*clipboard*/, GdkPixbuf* pixbuf, gpointer data) {
  auto* request = static_cast<ImageRequest*>(data);
  auto done = std::move(request->done);
  delete request;
  // rgba_pixels counts four one-byte samples to a pixel, so another sample size is answered as no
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

// Whether `data` is a PNG whose header gives the picture a width and a
// height.
bool is_png_with_pixels(const guchar* data, std::size_t size) {
  static constexpr guchar kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The 24 bytes are the signature (8), the chunk length (4), the chunk type (4), the width (4)
  // and the height (4), so the reads at 12, 16 and 20 stay in range. Data after them is not looked
  // at.
  if (data == nullptr || size < 24 || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
    return false;
  }
  if (std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  // Reads a big-endian number: the bytes 00 00 01 40 give 256 + 64 = 320. Widening to unsigned
  // first keeps a top byte of 0x80 or more from shifting into a sign bit.
  const auto field = [data](std::size_t at) {
    return (static_cast<std::uint32_t>(data[at]) << 24) |
           (static_cast<std::uint32_t>(data[at + 1]) << 16) |
           (static_cast<std::uint32_t>(data[at + 2]) << 8) |
           static_cast<std::uint32_t>(data[at + 3]);
  };
  return field(16) > 0 && field(20) > 0;
}

// A picture on the clipboard: decoded for the image types asked for, and the
// PNG it came as (when it came as one) for "image/png".
struct OfferedPicture {
  // One owned reference, released by drop_picture.
  GdkPixbuf* pixbuf;
  // Empty when the picture came in another format; give_picture then encodes from the pixbuf for
  // "image/png" too.
  std::string png;
};

// Runs when the clipboard's data is asked for, possibly several times for one picture, so it
// leaves `offered` unchanged.
void give_picture(GtkClipboard* /*clipboard*/, GtkSelectionData* selection, guint /*info*/,
                  gpointer data) {
  const auto* offered = static_cast<const OfferedPicture*>(data);
  const GdkAtom target = gtk_selection_data_get_target(selection);
  if (!offered->png.empty() && target == gdk_atom_intern_static_string("image/png")) {
    gtk_selection_data_set(selection, target, 8,
                           reinterpret_cast<const guchar*>(offered->png.data()),
                           static_cast<gint>(offered->png.size()));
    return;
  }
  gtk_selection_data_set_pixbuf(selection, offered->pixbuf);
}

// GTK calls this when the clipboard's contents are replaced; write_clipboard_picture calls it
// itself when GTK did not accept the picture.
void drop_picture(GtkClipboard* /*clipboard*/, gpointer data) {
  auto* offered = static_cast<OfferedPicture*>(data);
  g_object_unref(offered->pixbuf);
  delete offered;
}

// Made by read_clipboard_png and freed by whichever of on_png and on_image_for_png gives the
// answer.
struct PngRequest {
  std::function<void(Result<std::vector<std::uint8_t>>)> done;
};

// The clipboard offered no PNG of its own: its image, encoded once.
void on_image_for_png(GtkClipboard* /*clipboard*/, GdkPixbuf* pixbuf, gpointer data) {
  auto* request = static_cast<PngRequest*>(data);
  auto done = std::move(request->done);
  delete request;
  if (pixbuf == nullptr || gdk_pixbuf_get_width(pixbuf) <= 0 ||
      gdk_pixbuf_get_height(pixbuf) <= 0) {
    done(Err("the clipboard contains no image"));
    return;
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  // Compression level 1 favours speed over size. The closing nullptr ends the list of option
  // pairs.
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, "compression", "1",
                                 nullptr)) {
    std::string text = error != nullptr ? error->message : "the picture does not encode";
    if (error != nullptr) g_error_free(error);
    done(Err(std::move(text)));
    return;
  }
  std::vector<std::uint8_t> png(reinterpret_cast<const std::uint8_t*>(buffer),
                                reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  done(std::move(png));
}

void on_png(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  auto* request = static_cast<PngRequest*>(data);
  // The length is negative when the clipboard could not supply "image/png". That case and an empty
  // answer both become null with size 0, which the check below refuses.
  const gint length = selection != nullptr ? gtk_selection_data_get_length(selection) : -1;
  const guchar* bytes = length > 0 ? gtk_selection_data_get_data(selection) : nullptr;
  if (!is_png_with_pixels(bytes, length > 0 ? static_cast<std::size_t>(length) : 0)) {
    // The request now belongs to on_image_for_png, so it must not be freed here.
    gtk_clipboard_request_image(clipboard, on_image_for_png, request);
    return;
  }
  auto done = std::move(request->done);
  delete request;
  // The bytes belong to the selection, so the answer takes a copy.
  done(std::vector<std::uint8_t>(bytes, bytes + length));
}

}  // namespace

void write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The length is passed because a string_view need not end in NUL.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
}

Result<void> write_clipboard_picture(const std::string& encoded) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(encoded.data()),
                                         encoded.size(), &error);
  if (!written) {
    // A loader must be closed before its last reference goes. The write's error is already in
    // `error`, so this close reports nowhere; after a good write, the close can itself fail, for
    // instance on a truncated picture.
    gdk_pixbuf_loader_close(loader, nullptr);
  } else {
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
  const auto* head = reinterpret_cast<const guchar*>(encoded.data());
  // The loader owns the pixbuf, so a reference of our own keeps it alive past the loader's
  // release.
  auto* offered = new OfferedPicture{GDK_PIXBUF(g_object_ref(pixbuf)),
                                     is_png_with_pixels(head, encoded.size()) ? encoded : ""};
  g_object_unref(loader);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // TRUE limits the list to formats GdkPixbuf can write, since give_picture has to encode into
  // them.
  gtk_target_list_add_image_targets(list, 0, TRUE);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  const bool set = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                               give_picture, drop_picture, offered);
  gtk_target_table_free(targets, count);
  if (!set) {
    // After a failed set GTK does not call the clear function, so the picture is freed here. After
    // a successful one it belongs to GTK.
    drop_picture(clipboard, offered);
    return Err("the clipboard could not be set");
  }
  // A null list with count 0 lets a clipboard manager store every offered format.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return Ok();
}

void read_clipboard_image(std::function<void(Result<json::Json>)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_image(clipboard, on_image, new ImageRequest{std::move(done)});
}

void read_clipboard_png(std::function<void(Result<std::vector<std::uint8_t>>)> done) {
  gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                 gdk_atom_intern_static_string("image/png"), on_png,
                                 new PngRequest{std::move(done)});
}

}  // namespace tarnix::shell::gtk
