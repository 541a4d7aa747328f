// Which characters beyond ASCII count as parts of a word, for texts that
// must keep a name's own letters (slugs), and stepping through valid UTF-8.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnix::unicode_words {

// True for the code points of Unicode 14.0's letters (general categories
// Lu, Ll, Lt, Lm, Lo), marks (Mn, Mc, Me) and decimal digits (Nd) above
// U+007F, except the default-ignorable ones among them that show nothing
// (U+034F, U+115F, U+1160, U+17B4, U+17B5, U+180B..U+180F, U+3164,
// U+FE00..U+FE0F, U+FFA0, U+E0100..U+E01EF). Code points unassigned in
// 14.0 are false. ASCII is always false: callers decide ASCII themselves.
bool is_non_ascii_word_char(char32_t code_point);

// One code point of a text.
struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes
};

// The code point that starts at byte `pos` (< size) of `valid_utf8`, which
// must be valid UTF-8 (utf8::is_valid) with `pos` at the start of a
// sequence.
CodePoint code_point_at(std::string_view valid_utf8, std::size_t pos);

}  // namespace tarnix::unicode_words
