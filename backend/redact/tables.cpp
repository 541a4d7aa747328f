// Log prefixes, Markdown and box tables, tables whose cells are parted by
// tabs, commas, semicolons or blanks, and expect scripts.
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

// The end of a log line's source at `at`: a name (letters, digits, '_',
// '.', '/', '-', "::"), a process id in brackets, and a closing ':'
// ("tarnix_lib::cloud:", "sshd[412]:"); `at` when none ends there.
constexpr struct {
  bool operator()(char c) const {
    return is_alnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == ':';
  }
} is_log_source_char;

std::size_t log_source_end(std::string_view text, std::size_t at, std::size_t limit) {
  std::size_t q = run_end(text, at, is_log_source_char);
  if (q < limit && text[q] == '[') {
    const std::size_t close = run_end(text, q + 1, [](char x) { return x >= '0' && x <= '9'; });
    if (close == q + 1 || close >= limit || text[close] != ']') return at;
    q = close + 1;
    if (q < limit && text[q] == ':') ++q;
  }
  if (q > limit || q == at || text[q - 1] != ':' || (q - at >= 2 && text[q - 2] == ':')) return at;
  if (q < text.size() && !is_blank(text[q])) return at;
  return q;
}

constexpr std::size_t kMaxHeaderLine = 160;

// The content of the line that starts at `start` when it is a row of a
// Markdown table written without outer bars: after its log prefix, a '|'
// inside it and none at either end. [begin, end), or npos for begin.
std::pair<std::size_t, std::size_t> barless_row_of(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first || text[first] == '|' || text[end - 1] == '|') return {npos, npos};
  const void* bar = std::memchr(text.data() + first, '|', end - first);
  if (bar == nullptr) return {npos, npos};
  return {first, end};
}

// Whether the row [begin, end) is the delimiter row of a table without
// outer bars: cells of '-' and ':' only, each with a '-'.
bool is_barless_delimiter(std::string_view text, std::pair<std::size_t, std::size_t> row) {
  if (row.first == npos) return false;
  bool dash = false;
  for (std::size_t i = row.first; i < row.second; ++i) {
    const char c = text[i];
    if (c == '|') {
      if (!dash) return false;
      dash = false;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && !is_blank(c)) {
      return false;
    }
  }
  return dash;
}

// Whether [begin, end) of a line holds a pattern in quotation marks that
// asks for a secret (prompt_asks_secret()).
bool holds_secret_prompt(std::string_view text, std::size_t begin, std::size_t end) {
  for (std::size_t q = text.find('"', begin); q < end; q = text.find('"', q + 1)) {
    const std::size_t close = std::min(quoted_end(text, q + 1, '"', false), end);
    if (prompt_asks_secret(text.substr(q + 1, close - (q + 1)))) return true;
    q = close;
    if (q >= end) break;
  }
  return false;
}

// Whether the line that starts at `start` waits for a prompt asking for a
// secret, so that a "send" on the line after it answers the prompt: after
// the line's log prefix, an "expect" command ("expect \"password:\"", "expect -exact \"Password:
// \"") or a pattern of an expect block that opens its action's braces at the line's end
// ("\"*assword*\" {").
bool awaits_secret_prompt(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first) return false;
  const bool command =
      has_at(text, first, "expect") && first + 6 < end && is_blank(text[first + 6]);
  if (!command && text[end - 1] != '{') return false;
  return holds_secret_prompt(text, first, end);
}

}  // namespace

// The start of the content of the line that starts at `start`: after the
// blanks, and after a log prefix with the blanks that follow it. A log
// prefix is a run of fields (bracketed fields such as
// "[2025-01-01T00:00:00Z][WARN]", a syslog priority "<34>", time stamps,
// level words, a month and day, " - " between them) holding a bracket, a
// time stamp or a level word, and closed by an optional source
// ("tarnix_lib::cloud:", "host sshd[412]:"). What a line holds after its
// prefix is read as if it began the line.
//   "[2025-01-01T00:00:00Z][WARN][app] | DB_PASSWORD | x |" -> the '|'
//   "Dec 17 09:19:47 host sshd[412]: ENV X" -> "ENV X"
std::size_t content_start_of(std::string_view text, std::size_t start) {
  const std::size_t first = run_end(text, start, is_blank);
  const std::size_t limit = std::min(line_end_of(text, first), first + kMaxLogPrefix);
  std::size_t p = first;
  std::size_t end = first;
  bool marked = false;  // a bracket, a time stamp or a level word seen
  bool month = false;
  for (int fields = 0; fields < 12 && p < limit; ++fields) {
    // A replacement stands for content: "[redacted]" is no bracketed field.
    if (holds_marker(text, p)) break;
    const char c = text[p];
    std::size_t q = p;
    bool source = false;
    if (c == '[' || c == '<') {
      const std::size_t close = text.find(c == '[' ? ']' : '>', p + 1);
      if (close == npos || close >= limit) break;
      if (c == '<' && !is_digits(text.substr(p + 1, close - p - 1))) break;
      q = close + 1;
      marked = true;
    } else if (c >= '0' && c <= '9') {
      q = run_end(text, p, [](char x) {
        return (x >= '0' && x <= '9') || std::string_view("-:.,/+TZ").find(x) != npos;
      });
      const std::string_view field = text.substr(p, q - p);
      if (field.size() >= 5 && field.find_first_of(":-/") != npos)
        marked = true;
      else if (!(month && field.size() <= 2 && is_digits(field)))
        break;
    } else if (is_alpha(c)) {
      q = run_end(text, p, is_alpha);
      const std::string word = ascii_lower(text.substr(p, q - p));
      if (one_of(word, kLogLevelWords)) {
        marked = true;
      } else if (!marked && !month && one_of(word, kMonthWords) && q < limit && is_blank(text[q])) {
        month = true;
      } else if (marked) {
        // The source, perhaps after a host name; or a name between " - ".
        const std::size_t name_end = run_end(text, p, is_log_source_char);
        q = log_source_end(text, p, limit);
        if (q != p) {
          source = true;
        } else {
          const std::size_t next = run_end(text, name_end, is_blank);
          if (next == name_end || next + 1 >= limit) break;
          if (text[next] == '-' && is_blank(text[next + 1])) {
            q = name_end;
          } else {
            q = log_source_end(text, next, limit);
            if (q == next) break;
            source = true;
          }
        }
      } else {
        break;
      }
    } else if (c == '-' && marked && p + 1 < limit && is_blank(text[p + 1])) {
      q = p + 1;
    } else {
      break;
    }
    if (!source && q < limit && text[q] == ':') ++q;  // "[WARN]:", "ERROR:"
    if (q < text.size() && q < limit && !is_blank(text[q]) && text[q] != '[') break;
    if (q > limit) break;
    p = run_end(text, q, is_blank);
    if (marked) end = p;
    if (source) break;
  }
  return marked ? end : first;
}

// A Markdown table's delimiter row on the line that starts at `start`,
// whose first '|' is at `at`: cells of '-' and ':' only, each with a '-',
// and nothing before them but a log prefix (a line "key: ||" is no
// delimiter row, and reads as none once its value is masked).
bool is_delimiter_row(std::string_view text, std::size_t start, std::size_t at) {
  if (content_start_of(text, start) != at) return false;
  const std::size_t end = line_end_of(text, at);
  bool dash = false;
  bool cell = false;
  for (std::size_t i = at + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '|') {
      if (cell && !dash) return false;
      cell = false;
      dash = false;
    } else if (c == '-') {
      dash = cell = true;
    } else if (c == ':') {
      cell = true;
    } else if (!is_blank(c)) {
      return false;
    }
  }
  return (!cell || dash) && end > at + 1;
}

TableCell table_cell_after(std::string_view text, std::size_t bar) {
  std::size_t close = text.find_first_of("|\r\n", bar + 1);
  if (close == npos) close = text.size();
  std::size_t b = bar + 1;
  std::size_t e = close;
  const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
  while (b < e && trimmed(text[b])) ++b;
  while (e > b && trimmed(text[e - 1])) --e;
  return {b, e, close};
}

// Splits [begin, end) into its cells; false when it holds more than
// kMaxColumns of them or fewer than two.
bool split_columns(std::string_view text, std::size_t begin, std::size_t end, ColumnSep sep,
                   ColumnCells& out) {
  out.count = 0;
  std::size_t p = begin;
  while (p < end && is_blank(text[p])) ++p;
  while (end > p && is_blank(text[end - 1])) --end;
  if (p == end) return false;
  const char mark = sep == ColumnSep::Tab ? '\t' : sep == ColumnSep::Comma ? ',' : ';';
  while (p <= end) {
    std::size_t q = p;
    if (sep == ColumnSep::Blanks) {
      while (q < end &&
             !(text[q] == '\t' || (text[q] == ' ' && q + 1 < end && is_blank(text[q + 1]))))
        ++q;
    } else {
      while (q < end && text[q] != mark) ++q;
    }
    std::size_t b = p;
    std::size_t e = q;
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    if (out.count == kMaxColumns) return false;
    out.cells[out.count++] = {b, e};
    if (q >= end) break;
    p = q + 1;
    if (sep == ColumnSep::Blanks)
      while (p < end && is_blank(text[p])) ++p;
  }
  return out.count >= 2;
}

// Whether [begin, end) may head a table with a credential column: short,
// made only of the characters of column names and one kind of part; which
// kinds of part it holds are set in `seps` (bit per ColumnSep).
unsigned header_seps(std::string_view text, std::size_t begin, std::size_t end) {
  if (end - begin > kMaxHeaderLine) return 0;
  unsigned seps = 0;
  for (std::size_t p = begin; p < end; ++p) {
    const char c = text[p];
    if (c == '\t') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Tab);
    } else if (c == ',') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Comma);
    } else if (c == ';') {
      seps |= 1U << static_cast<unsigned>(ColumnSep::Semicolon);
    } else if (c == ' ') {
      if (p + 1 < end && text[p + 1] == ' ') seps |= 1U << static_cast<unsigned>(ColumnSep::Blanks);
    } else if (!(is_alpha(c) || c == '_' || c == '-' || c == '.' ||
                 static_cast<unsigned char>(c) >= 0x80)) {
      return 0;
    }
  }
  return seps;
}

// The first '|' of the table row on the line that starts at `start`, after
// its log prefix; npos when the line is no row.
//   "[12:00:01][INFO] | a | b |" and "saw: | a | b |" -> the first '|'
//   "a | b" -> npos
std::size_t row_bar_of(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  if (first < text.size() && text[first] == '|') return first;
  // A line that closes with '|' is a row from its first '|' on, whatever
  // stands before it.
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end == first || text[end - 1] != '|') return npos;
  const std::size_t bar = text.find('|', first);
  return bar + 1 < end ? bar : npos;
}

// Whether the line that starts at `start` is a border of a box table as
// database clients draw them ("+------+----------+", "+=====+"): after its
// log prefix, '+' and runs of '-' or '=' between '+', and nothing else.
bool is_border_line(std::string_view text, std::size_t start) {
  const std::size_t first = content_start_of(text, start);
  std::size_t end = line_end_of(text, first);
  while (end > first && is_blank(text[end - 1])) --end;
  if (end - first < 3 || text[first] != '+' || text[end - 1] != '+') return false;
  bool run = false;
  for (std::size_t i = first + 1; i < end; ++i) {
    const char c = text[i];
    if (c == '+') {
      if (!run) return false;
      run = false;
    } else if (c == '-' || c == '=') {
      run = true;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the row on the line that starts at `start` heads a box table:
// border lines above and below it, and above the upper border no row nor
// border (the table's top).
//   "+----+----+" / "| user | password |" / "+----+----+" -> the header
bool is_box_header(std::string_view text, std::size_t start) {
  const std::size_t end = line_end_of(text, start);
  std::size_t next = end;
  if (next < text.size() && text[next] == '\r') ++next;
  if (next >= text.size() || !is_border_line(text, next + 1)) return false;
  const std::size_t top = previous_line_start(text, start);
  if (top == npos || !is_border_line(text, top)) return false;
  const std::size_t above = previous_line_start(text, top);
  return above == npos || (row_bar_of(text, above) == npos && !is_border_line(text, above));
}

// The line that starts at `start` read as a body row of a table without
// outer bars (below its delimiter row, at most 64 rows down), if it is one.
std::optional<BarlessRow> barless_body_row_of(std::string_view text, std::size_t start) {
  constexpr int kMaxRowsUp = 64;
  const auto row = barless_row_of(text, start);
  if (row.first == npos || is_barless_delimiter(text, row)) return std::nullopt;
  // The header: the row above the delimiter row above this one.
  std::size_t header = npos;
  std::size_t line = start;
  for (int up = 0; up < kMaxRowsUp; ++up) {
    line = previous_line_start(text, line);
    if (line == npos) return std::nullopt;
    const auto above = barless_row_of(text, line);
    if (above.first == npos) return std::nullopt;
    if (is_barless_delimiter(text, above)) {
      header = previous_line_start(text, line);
      break;
    }
  }
  if (header == npos) return std::nullopt;
  const auto names = barless_row_of(text, header);
  if (names.first == npos || is_barless_delimiter(text, names)) return std::nullopt;
  return BarlessRow{row, names};
}

// The cell at the '|' `bar` of `body` (the bar after `column` bars of its
// row): the cell after it, or at the row's first '|' the cell before it,
// when the header names its column as a credential.
std::optional<Found> barless_cell_at(std::string_view text, std::size_t floor, std::size_t bar,
                                     const BarlessRow& body, std::size_t column) {
  constexpr std::size_t kMaxCellName = 64;
  const auto& row = body.row;
  const auto& names = body.names;
  // The header's name of column `column` names a credential.
  const auto credential_column = [&](std::size_t column) -> std::string_view {
    std::size_t b = names.first;
    for (std::size_t k = 0; k < column; ++k) {
      b = text.find('|', b);
      if (b == npos || b >= names.second) return {};
      ++b;
    }
    std::size_t e = text.find('|', b);
    if (e == npos || e > names.second) e = names.second;
    const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
    while (b < e && trimmed(text[b])) ++b;
    while (e > b && trimmed(text[e - 1])) --e;
    const std::string_view name = text.substr(b, e - b);
    if (name.empty() || name.size() > kMaxCellName || name.find(kMarker) != npos ||
        name.find("<redacted>") != npos || classify_key(name) != KeyClass::Strong)
      return {};
    return name;
  };
  const auto cell_found = [&](std::size_t b, std::size_t e,
                              std::string_view name) -> std::optional<Found> {
    const auto trimmed = [](char c) { return is_blank(c) || c == '`' || c == '*'; };
    while (b < e && trimmed(text[b])) ++b;
    while (e > b && trimmed(text[e - 1])) --e;
    if (e == b || holds_marker(text, b) || !is_credential_value(name, text.substr(b, e - b)))
      return std::nullopt;
    return Found{b, e, std::string(kMarker)};
  };
  // The first cell, unless a replacement already took it (its place is
  // then read again for the cell after it).
  if (column == 0 && row.first >= floor)
    if (const std::string_view name = credential_column(0); !name.empty())
      if (auto found = cell_found(row.first, bar, name)) return found;
  const std::string_view name = credential_column(column + 1);
  if (name.empty()) return std::nullopt;
  std::size_t e = text.find('|', bar + 1);
  if (e == npos || e > row.second) e = row.second;
  return cell_found(bar + 1, e, name);
}

// What an expect script sends after a prompt asking for a secret, at its
// "send" or "exp_send" at `at`: opening its line's content (after a log
// prefix) right below the prompt's line (awaits_secret_prompt()), or in
// the braces of the prompt's action on its line ("\"password:\" { send
// \"X\\r\" }"). The value in quotation marks or braces, or a word, after
// the command's options, without the escapes \r and \n that end it; a
// variable or a command's result ("$pw", "[getpass]") is kept. The line
// holds a quotation mark or an escape.
//   "expect \"password:\"\nsend -- \"X\\r\"" -> "...send -- \"[redacted]\\r\""
std::optional<Found> expect_send_at(std::string_view text, std::size_t at) {
  std::size_t v;
  if (has_at(text, at, "exp_send"))
    v = at + 8;
  else if (has_at(text, at, "send"))
    v = at + 4;
  else
    return std::nullopt;
  if (v >= text.size() || !is_blank(text[v])) return std::nullopt;
  const std::size_t start = line_start_of(text, 0, at);
  const std::size_t end = line_end_of(text, at);
  const std::string_view line = text.substr(start, end - start);
  if (line.find_first_of("\"\\") == npos) return std::nullopt;
  std::size_t before = at;
  while (before > start && is_blank(text[before - 1])) --before;
  if (before > start && content_start_of(text, start) != at) {
    // In the action of a pattern on this line.
    if (text[before - 1] != '{' || !holds_secret_prompt(text, start, before - 1))
      return std::nullopt;
  } else {
    const std::size_t above = previous_line_start(text, start);
    if (above == npos || !awaits_secret_prompt(text, above)) return std::nullopt;
  }
  // The options: "--" ends them, "-i" takes a spawn id.
  v = run_end(text, v, is_blank);
  while (v < end && text[v] == '-') {
    const std::size_t word_end =
        run_end(text, v, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    const std::string_view option = text.substr(v, word_end - v);
    v = run_end(text, word_end, is_blank);
    if (option == "--") break;
    if (option == "-i")
      v = run_end(
          text,
          run_end(text, v, [](char c) { return !std::isspace(static_cast<unsigned char>(c)); }),
          is_blank);
  }
  if (v >= end) return std::nullopt;
  std::size_t b = v;
  std::size_t e;
  if (text[v] == '"') {
    b = v + 1;
    e = std::min(quoted_end(text, b, '"', false), end);
  } else if (text[v] == '{') {
    b = v + 1;
    e = text.find('}', b);
    if (e == npos || e > end) e = end;
  } else {
    e = run_end(text, v, [](char c) {
      return !std::isspace(static_cast<unsigned char>(c)) && c != '\\' && c != '"' && c != ';' &&
             c != '}';
    });
  }
  while (e >= b + 2 && text[e - 2] == '\\' && (text[e - 1] == 'r' || text[e - 1] == 'n')) e -= 2;
  if (e == b || text[b] == '$' || text[b] == '[' || holds_marker(text, b) ||
      answers_yes_or_no(text.substr(b, e - b)))
    return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

}  // namespace tarnix::redact::detail
