// The system clipboard (the CLIPBOARD selection). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::shell::gtk {

// Puts `text` on the clipboard; a clipboard manager, where there is one,
// keeps it after the app ends.
void write_clipboard_text(std::string_view text);

// Puts the picture in `encoded` (PNG or another format GdkPixbuf reads) on
// the clipboard as an image; an error text when it does not decode. A PNG is
// offered as "image/png" in its own bytes, unchanged; other image types are
// encoded from the decoded picture when asked for.
Result<void> write_clipboard_picture(const std::string& encoded);

// Reads the clipboard's image. `done` receives
// {"width": n, "height": n, "rgba": Base64 of the pixels, 4 bytes each,
// row by row without padding}, or the error "the clipboard contains no
// image".
void read_clipboard_image(std::function<void(Result<json::Json>)> done);

// Reads the clipboard's image as PNG bytes: the clipboard's own "image/png"
// data when it offers a PNG there, else its image encoded once as PNG.
// `done` receives the bytes, or the error "the clipboard contains no image"
// (also for a picture without pixels).
void read_clipboard_png(std::function<void(Result<std::vector<std::uint8_t>>)> done);

}  // namespace tarnix::shell::gtk
