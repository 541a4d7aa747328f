/*
 * Writes one string value as quoted, escaped JSON, copying each stretch that needs no escape in a
 * single append.
 */
#include "util/json_text.h"

#include "util/json.h"
#include "util/utf8.h"

namespace tarnix::json {

void JsonText::text(std::string_view value) {
  comma();
  // The library's dump adds its own quotes, so this branch returns before any are written here.
  if (!utf8::is_valid(value)) {
    // Replacement as the library's dump does it.
    out_ +=
        json::Json(std::string(value)).dump(-1, ' ', false, json::Json::error_handler_t::replace);
    return;
  }
  out_ += '"';
  std::size_t run = 0;  // the start of the characters not yet written
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b the quote at index 1 writes out "a" and moves run to 2.
    out_.append(value, run, at - run);
    run = at + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += kHex[(c >> 4) & 0xf];
        out_ += kHex[c & 0xf];
      }
    }
  }
  out_.append(value, run, value.size() - run);
  out_ += '"';
}

}  // namespace tarnix::json
