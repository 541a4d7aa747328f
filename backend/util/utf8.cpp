/*
 * Checks, repairs, trims and measures UTF-8 text. The strict decode() is the single judge of what
 * a valid sequence is; validation, repair and trimming from either end all step through it. The
 * counting functions and elide() look only at byte patterns instead, so their results are exact
 * only for valid UTF-8. Nothing here keeps state between calls.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace tarnix::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One step of decoding at `pos`: either a valid sequence of `length` bytes
// encoding `code_point`, or (valid == false) an invalid maximal subpart of
// `length` bytes (at least 1).
struct Step {
  bool valid;
  std::size_t length;
  char32_t code_point;
};

// `pos` must be below bytes.size(), as the lead byte is read unchecked. The lead gives the top
// bits and each continuation byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
Step decode(std::string_view bytes, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = at(pos);
  if (lead < 0x80) return {true, 1, lead};

  std::size_t need;                      // continuation bytes after the lead
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlongs
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlongs
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {false, 1, 0};  // continuation byte, C0, C1 or F5..FF
  }

  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A sequence cut off by the end of the text is one invalid piece: a final E2 82 gives length
    // 2.
    if (pos + length >= bytes.size()) return {false, length, 0};
    const std::uint8_t b = at(pos + length);
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    // The offending byte is not counted, so the caller decodes it afresh: in E2 41 only E2 is
    // invalid and the "A" survives.
    if (b < lo || b > hi) return {false, length, 0};
    cp = (cp << 6) | (b & 0x3F);
    ++length;
  }
  return {true, length, cp};
}

// Byte length of the valid sequence ending just before `end`, decoding
// backwards; 0 when the bytes there do not end a valid sequence.
std::size_t last_sequence(std::string_view bytes, std::size_t end, char32_t& cp) {
  std::size_t start = end;
  // Four bytes back is enough, as no valid sequence is longer.
  for (std::size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<std::uint8_t>(bytes[start]) & 0xC0) != 0x80) {
      const Step step = decode(bytes, start);
      // The sequence must end exactly at `end`. With "A" followed by a stray 0x80, the step back
      // reaches "A", whose length of 1 falls short, so the answer is 0.
      if (step.valid && start + step.length == end) {
        cp = step.code_point;
        return step.length;
      }
      return 0;
    }
  }
  return 0;
}

std::size_t trimmed_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Step step = decode(text, pos);
    // Invalid bytes stop the trimming and stay in the text.
    if (!step.valid || !is_white_space(step.code_point)) break;
    pos += step.length;
  }
  return pos;
}

std::size_t trimmed_end(std::string_view text, std::size_t floor) {
  std::size_t end = text.size();
  while (end > floor) {
    char32_t cp = 0;
    const std::size_t length = last_sequence(text, end, cp);
    // The `floor` test keeps the end from passing the start that trim() has already found; an
    // all-blank text thus ends with both equal and gives an empty string.
    if (length == 0 || end - length < floor || !is_white_space(cp)) break;
    end -= length;
  }
  return end;
}

}  // namespace

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy the longest valid run in one piece.
    std::size_t run = pos;
    // Declared outside the loop because the length of the invalid step is needed after it, to skip
    // those bytes.
    Step step{};
    while (run < bytes.size()) {
      step = decode(bytes, run);
      if (!step.valid) break;
      run += step.length;
    }
    out.append(bytes.substr(pos, run - pos));
    if (run >= bytes.size()) break;
    // One replacement for each invalid step, not for each byte.
    out.append(kReplacement);
    pos = run + step.length;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      // memcpy because `pos` need not be aligned for a 64-bit read.
      std::memcpy(&word, bytes.data() + pos, 8);
      // A byte with its top bit set is not ASCII. The mask tests all eight at once, so byte order
      // does not matter.
      if ((word & 0x8080808080808080ull) != 0) break;
      pos += 8;
    }
    // The loop above may have used up the text, and decode() must not be called at its end.
    if (pos == bytes.size()) break;
    const Step step = decode(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim(std::string_view text) {
  const std::size_t start = trimmed_start(text);
  const std::size_t end = trimmed_end(text, start);
  return std::string(text.substr(start, end - start));
}

std::string trim_start(std::string_view text) {
  return std::string(text.substr(trimmed_start(text)));
}

std::string trim_end(std::string_view text) {
  return std::string(text.substr(0, trimmed_end(text, 0)));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Counts every byte that is not a continuation byte, which is one for each character.
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string elide(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<std::uint8_t>(text[at]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of a character beyond the limit, so a text of exactly
    // `max_chars` comes back whole and no sequence is split. With a limit of 2, "abc" becomes
    // "ab…", the mark coming on top of the limit.
    if (count == max_chars) return std::string(text.substr(0, at)) + "…";
    ++count;
  }
  return std::string(text);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // Leads from F0 up start four-byte sequences, code points above U+FFFF, which take a surrogate
    // pair in UTF-16.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace tarnix::utf8
