// Redacting until stable: the lines a replacement may have changed the
// reading of are scanned again, and the settled ones passed over.
#include "redact/redact.h"
#include "redact/rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tarnix::redact::detail {

namespace {

// How far after a replacement a rule may read back to it over line breaks:
// the .netrc entry (256 bytes) netrc_value() looks back over. Every other
// rule looks back only within its own line.
constexpr std::size_t kLookBack = 320;

// Whether `line` holds "passw" in any letter case: the start of the word a
// .netrc rule reads back from.
bool holds_netrc_word(std::string_view line) {
  // Horspool's search on the bytes with their letter case bit set (which
  // makes a letter of "passw" of either case its lower-case self, and no
  // other byte one of them): the byte under the word's last place says how
  // far the word may move on, five places for most.
  constexpr std::string_view kWord = "passw";
  const auto folded = [](char c) { return static_cast<char>(c | 0x20); };
  const auto shift = [](char f) -> std::size_t {
    switch (f) {
      case 'p':
        return 4;
      case 'a':
        return 3;
      case 's':
        return 1;
      default:
        return 5;
    }
  };
  for (std::size_t i = 0; i + kWord.size() <= line.size();) {
    const char last = folded(line[i + 4]);
    if (last == 'w' && folded(line[i]) == 'p' && folded(line[i + 1]) == 'a' &&
        folded(line[i + 2]) == 's' && folded(line[i + 3]) == 's')
      return true;
    i += shift(last);
  }
  return false;
}

// The offset after the last line feed of `text` in [from, to), where
// `from` holds one.
std::size_t line_after_last_feed(std::string_view text, std::size_t from, std::size_t to) {
  const void* feed = ::memrchr(text.data() + from, '\n', to - from);
  return static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

// Whether the line [start, end) of a scan's output needs no further pass:
// with each "key=[redacted]" in it (a key opening the line or following a
// blank, the marker ending it or followed by a blank) set aside, it is a
// quiet line (quiet_line()) holding no other "[redacted]", no '/' and no
// '<'. Such a line reads as it is on a further pass, and leads no rule
// into the line after it.
bool settled_line(std::string_view out, std::size_t start, std::size_t end) {
  constexpr std::string_view kPairEnd = "=[redacted]";
  std::string line(out.substr(start, end - start));
  bool paired = false;
  for (std::size_t at = line.find(kPairEnd); at != npos; at = line.find(kPairEnd, at + 1)) {
    std::size_t key = at;
    while (key > 0 && (is_alnum(line[key - 1]) || line[key - 1] == '_' || line[key - 1] == '-' ||
                       line[key - 1] == '.'))
      --key;
    const std::size_t after = at + kPairEnd.size();
    if (key == at || (key > 0 && line[key - 1] != ' ') ||
        (after < line.size() && line[after] != ' '))
      return false;
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(key),
              line.begin() + static_cast<std::ptrdiff_t>(after), ' ');
    paired = true;
  }
  return paired && line.find(kMarker) == npos && line.find_first_of("/<") == npos &&
         quiet_line(line, 0, line.size());
}

}  // namespace

// The starts of the lines of `text` that a scan must read again after the
// replacements at `marks` (sorted offsets): the line of each mark, the
// line after it and the table row above it, and the later lines that start
// within kLookBack after a mark and hold a .netrc word.
std::vector<std::size_t> lines_of(std::string_view text, const std::vector<std::size_t>& marks) {
  std::vector<std::size_t> lines;
  const auto add = [&](std::size_t start) {
    if (lines.empty() || lines.back() != start) lines.push_back(start);
  };
  std::size_t line_start = 0;
  std::size_t next_feed = text.find('\n');
  std::size_t looked = 0;         // lines starting before this offset were looked at for the word
  std::size_t row_looked = npos;  // the last line whose row above was looked for
  for (const std::size_t mark : marks) {
    if (next_feed != npos && next_feed < mark) {
      // The last line feed before the mark ends the line before its own.
      line_start = line_after_last_feed(text, next_feed, mark);
      next_feed = text.find('\n', mark);
    }
    // A table row reads the line below it (another row, or the value of a
    // label it ends with): a replacement there may change the row.
    if (line_start != row_looked) {
      row_looked = line_start;
      if (const std::size_t above = previous_line_start(text, line_start);
          above != npos && row_bar_of(text, above) != npos)
        add(above);
    }
    add(line_start);
    if (next_feed == npos) continue;
    add(next_feed + 1);
    const std::size_t reach = std::min(text.size(), mark + kLookBack);
    std::size_t start = std::max(looked, next_feed + 1);
    // From a line's start only.
    if (start > next_feed + 1 && text[start - 1] != '\n') {
      const std::size_t feed = text.find('\n', start);
      start = feed == npos ? text.size() + 1 : feed + 1;
    }
    while (start <= reach && start < text.size()) {
      std::size_t feed = text.find('\n', start);
      if (feed == npos) feed = text.size();
      if (start > next_feed + 1 && holds_netrc_word(text.substr(start, feed - start))) add(start);
      start = feed + 1;
    }
    looked = std::max(looked, start);
  }
  // A later line taken for its .netrc word may come before the line of the
  // next mark.
  if (!std::is_sorted(lines.begin(), lines.end())) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  }
  return lines;
}

// The starts of the lines of `text` that hold one of `marks` (ascending).
std::vector<std::size_t> own_lines_of(std::string_view text,
                                      const std::vector<std::size_t>& marks) {
  std::vector<std::size_t> lines;
  std::size_t line_start = 0;
  std::size_t next_feed = text.find('\n');
  for (const std::size_t mark : marks) {
    if (next_feed != npos && next_feed < mark) {
      line_start = line_after_last_feed(text, next_feed, mark);
      next_feed = text.find('\n', mark);
    }
    if (lines.empty() || lines.back() < line_start) lines.push_back(line_start);
  }
  return lines;
}

// `marks` (ascending) without those on settled lines (settled_line()).
void drop_settled_marks(std::string_view out, std::vector<std::size_t>& marks) {
  std::size_t line_start = npos;
  std::size_t line_end = 0;
  bool settled = false;
  std::size_t kept = 0;
  for (const std::size_t mark : marks) {
    if (line_start == npos || mark >= line_end) {
      line_start = line_start_of(out, 0, mark);
      line_end = line_end_of(out, mark);
      settled = settled_line(out, line_start, line_end);
    }
    if (!settled) marks[kept++] = mark;
  }
  marks.resize(kept);
}

}  // namespace tarnix::redact::detail
