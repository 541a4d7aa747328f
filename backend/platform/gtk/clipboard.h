// The system clipboard (the CLIPBOARD selection). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::platform::gtk {

// Puts `text` on the clipboard; a clipboard manager, where there is one,
// keeps it after the app ends.
void write_clipboard_text(std::string_view text);

// Puts the picture in `encoded` (PNG or another format GdkPixbuf reads) on
// the clipboard as an image; an error text when it does not decode.
Result<void> write_clipboard_picture(const std::string& encoded);

// Reads the clipboard's image. `done` receives
// {"width": n, "height": n, "rgba": Base64 of the pixels, 4 bytes each,
// row by row without padding}, or the error "the clipboard contains no
// image".
void read_clipboard_image(std::function<void(Result<json::Json>)> done);

}  // namespace tarnix::platform::gtk
