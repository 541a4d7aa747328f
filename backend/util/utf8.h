// UTF-8 text helpers: lossy decoding, validation, Unicode trimming and
// length in code points or UTF-16 code units.
//
// Valid UTF-8 here is the Unicode standard's: shortest forms only, no
// surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::utf8 {

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD, one
// U+FFFD per maximal invalid subpart (the rule of WHATWG's decoder and of
// Rust's String::from_utf8_lossy): a lead byte followed by continuation
// bytes that could still begin a valid sequence is replaced as one unit, and
// decoding resumes at the first byte that broke it. Valid input comes back
// unchanged.
//   "a\xF0\x9F\x98" -> "a\uFFFD"; "\xE0\x80\x80" -> "\uFFFD\uFFFD\uFFFD";
//   "\xED\xA0\x80" -> three U+FFFD; "\xC0\xAF" -> two U+FFFD.
std::string lossy(std::string_view bytes);

// True when `bytes` is entirely valid UTF-8 (the empty text is).
bool is_valid(std::string_view bytes);

// True for the code points of Unicode's White_Space property:
// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t code_point);

// `text` without White_Space code points at both ends / at the start / at
// the end. Trimming stops at the first byte that does not begin a valid
// UTF-8 sequence, so invalid bytes are kept as they are.
std::string trim(std::string_view text);
std::string trim_start(std::string_view text);
std::string trim_end(std::string_view text);

// Number of code points in `text`, which must be valid UTF-8.
std::size_t char_count(std::string_view text);

// `text` itself when it holds at most `max_chars` code points, else its
// first `max_chars` code points followed by "…". Code points are counted by
// their lead bytes (every byte but 10xxxxxx), so the cut never splits a
// sequence; only the kept prefix and one byte more are read.
//   ("abcdef", 3) -> "abc…";  ("日本語", 2) -> "日本…";  ("abc", 3) -> "abc"
std::string elide(std::string_view text, std::size_t max_chars);

// Number of UTF-16 code units `text` would take (code points above U+FFFF
// count 2), `text` being valid UTF-8.
std::size_t utf16_length(std::string_view text);

}  // namespace tarnix::utf8
