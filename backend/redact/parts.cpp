// Large texts in parts: the places a part may start at, where no rule
// reads across.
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

// Whether `p` starts a line that no rule reads across: no rule that begins
// before it goes on after it, and none after it looks back before it. The
// line before holds something and ends (blanks aside) with no colon (a
// label or a key whose value follows), bar, '+' (a box table's border, its
// rows under it), '>', backslash, '=', ',', '.' or wrapped token, and is no
// "Bearer" whose token may follow on later lines; this line starts with no
// blank (a folded or indented value) and no '.'; no private key opened in
// the 16 KiB before, no element naming a credential has its content run on
// to it, no line ended with a colon in the 2 KiB before, no "password" of a
// .netrc entry follows within 256 bytes, and the line before is no
// sentence that announces a secret, nor one that may read as one once
// masked, nor an expect script's prompt for a secret, and holds no web
// token's start.
bool safe_part_start(std::string_view text, std::size_t p) {
  if (p < 2 || p >= text.size() || text[p - 1] != '\n') return false;
  const char first = text[p];
  if (is_blank(first) || first == '\r' || first == '\n' || first == '.') return false;
  // The line before, without its carriage return and the blanks a rule
  // passes over after a separator.
  std::size_t last = p - 1;
  if (text[last - 1] == '\r') --last;
  while (last > 0 && is_blank(text[last - 1])) --last;
  if (last == 0 || text[last - 1] == '\n') return false;
  // "Bearer" takes its token over line breaks and the separators around
  // them: no cut after it, nor after a line of such separators alone.
  std::size_t word = last;
  for (;;) {
    if (word > 0 && (text[word - 1] == ':' || is_blank(text[word - 1]) || text[word - 1] == '\r')) {
      --word;
    } else if (word >= 3 && text.substr(word - 3, 3) == "%20") {
      word -= 3;
    } else if (word >= 2 &&
               (text.substr(word - 2, 2) == "\xC2\xA0" || text.substr(word - 2, 2) == "\\n" ||
                text.substr(word - 2, 2) == "\\r" || text.substr(word - 2, 2) == "\\t")) {
      word -= 2;
    } else {
      break;
    }
  }
  if (word == 0 || text[word - 1] == '\n' ||
      (word >= 6 && starts_with_ci(text, word - 6, "bearer")))
    return false;
  const char end = text[last - 1];
  if (std::string_view(":|>\\=,.;+").find(end) != npos) return false;
  if (announces_secret(
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last)), true))
    return false;
  if (last >= 3 && text.substr(last - 3, 3) == "：") return false;
  // A row of a table without outer bars.
  if (text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last)).find('|') !=
      npos)
    return false;
  if (ends_with_local_word(
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last))))
    return false;
  // An expect script's prompt for a secret, answered on the next line: a
  // line with a quotation mark and a word asking for a secret anywhere.
  // Once a value before the prompt is masked, what reads as the line's log
  // prefix, and which quotation marks pair, may change.
  if (const std::string_view line =
          text.substr(line_start_of(text, 0, last), last - line_start_of(text, 0, last));
      line.find('"') != npos && prompt_asks_secret(line))
    return false;
  // Two rows of a table parted by tabs, commas, semicolons or blanks: a
  // header's column reaches every row below it.
  for (const ColumnSep sep :
       {ColumnSep::Tab, ColumnSep::Comma, ColumnSep::Semicolon, ColumnSep::Blanks}) {
    ColumnCells before;
    ColumnCells here;
    if (split_columns(text, line_start_of(text, 0, last), last, sep, before) &&
        split_columns(text, p, line_end_of(text, p), sep, here) && before.count == here.count)
      return false;
  }
  // A table row: the header's columns reach the rows below it.
  if (const std::size_t content = content_start_of(text, line_start_of(text, 0, last));
      content < last && text[content] == '|')
    return false;
  // A web token's parts may go on over line breaks (jwt_end()).
  if (text.substr(p > 1024 ? p - 1024 : 0, p > 1024 ? 1024 : p).find("eyJ") != npos) return false;
  if (last >= 8 && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(last - 8),
                               text.begin() + static_cast<std::ptrdiff_t>(last), is_base64url))
    return false;
  const std::size_t key_reach = p > (16u << 10) ? p - (16u << 10) : 0;
  const std::string_view before = text.substr(key_reach, p - key_reach);
  if (before.find("PRIVATE KEY") != npos || before.find("Private-Lines") != npos) return false;
  // Inside the content of an element naming a credential, which runs on
  // to the next '<'. Not the last '<' before the cut alone: a replacement
  // may take that one, and the content of an element opened before it then
  // runs on past the cut. Every element opened within the reach above.
  for (std::size_t end = p; end > key_reach;) {
    const void* open = memrchr(text.data() + key_reach, '<', end - key_reach);
    if (open == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(open) - text.data());
    if (const std::size_t content = credential_element_content(text, at, true); content <= p)
      return false;
    end = at;
  }
  // Inside a quoted text over lines that a command after the cut, fed
  // through a pipe or a here-string, reads back to.
  const std::size_t command_reach = std::min(text.size(), p + 512);
  for (std::size_t q = p; q < command_reach; ++q) {
    if ((text[q] == '|' || has_at(text, q, "<<<")) && command_start_before(text, q) < p)
      return false;
  }
  // Inside the body of a here-document that feeds a credential.
  for (std::size_t open = before.rfind("<<"); open != npos;
       open = open == 0 ? npos : before.rfind("<<", open - 1)) {
    if (const auto body = heredoc_body_at(text, key_reach + open, true);
        body && body->begin <= p && p <= body->end + 2)
      return false;
    // An FTP client's script with a login after the cut.
    for (const Found& login : ftp_script_logins(text, key_reach + open))
      if (login.begin >= p) return false;
  }
  const std::string_view near = before.substr(before.size() > 2048 ? before.size() - 2048 : 0);
  for (std::size_t nl = near.find('\n'); nl != npos; nl = near.find('\n', nl + 1)) {
    std::size_t e = nl;
    if (e > 0 && near[e - 1] == '\r') --e;
    while (e > 0 && is_blank(near[e - 1])) --e;
    if (e > 0 && near[e - 1] == ':') return false;
    if (e >= 3 && near.substr(e - 3, 3) == "：") return false;
  }
  const std::string_view after = text.substr(p, 256);
  for (std::size_t i = 0; i + 4 <= after.size(); ++i)
    if (lower(after[i]) == 'a' && lower(after[i + 1]) == 's' && lower(after[i + 2]) == 's' &&
        lower(after[i + 3]) == 'w')
      return false;
  return true;
}

// The offsets at which `needle` stands in `text`, ascending.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < text.size();) {
    const void* hit = memmem(text.data() + at, text.size() - at, needle.data(), needle.size());
    if (hit == nullptr) break;
    found.push_back(static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()));
    at = found.back() + 1;
  }
  return found;
}

// What private_key_at() may take from each "PRIVATE KEY" on: up to the
// first end line after it ("-----END ", "---- END "), or to the end of the
// text when none follows. Disjoint spans [from, to], ascending.
std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text) {
  const std::vector<std::size_t> headers = occurrences(text, "PRIVATE KEY");
  // Without a key there is nothing an end line could close.
  if (headers.empty()) return {};
  std::vector<std::size_t> ends = occurrences(text, "-----END ");
  const std::vector<std::size_t> spaced = occurrences(text, "---- END ");
  const auto middle = static_cast<std::ptrdiff_t>(ends.size());
  ends.insert(ends.end(), spaced.begin(), spaced.end());
  std::inplace_merge(ends.begin(), ends.begin() + middle, ends.end());
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t e = 0;
  for (const std::size_t header : headers) {
    while (e < ends.size() && ends[e] <= header) ++e;
    const std::size_t to = e < ends.size() ? ends[e] : text.size();
    if (!spans.empty() && header <= spans.back().second)
      spans.back().second = std::max(spans.back().second, to);
    else
      spans.emplace_back(header, to);
  }
  return spans;
}

}  // namespace

// Where to cut `text` into at most `parts` parts: starts of parts after the
// first, each the first safe line start at or after an even share, within
// 1 MiB of it, and outside what a private key may take (a key without an
// end line takes the rest of the text).
std::vector<std::size_t> part_starts(std::string_view text, std::size_t parts) {
  constexpr std::size_t kSearch = 1u << 20;
  const std::vector<std::pair<std::size_t, std::size_t>> keys = private_key_spans(text);
  // Whether `p` lies in what a private key may take.
  const auto in_key = [&](std::size_t p) {
    const auto after =
        std::upper_bound(keys.begin(), keys.end(), p,
                         [](std::size_t at, const std::pair<std::size_t, std::size_t>& span) {
                           return at < span.first;
                         });
    return after != keys.begin() && p <= std::prev(after)->second;
  };
  std::vector<std::size_t> starts;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t want = text.size() / parts * k;
    if (!starts.empty() && want <= starts.back()) continue;
    for (std::size_t p = text.find('\n', want); p != npos && p < want + kSearch;
         p = text.find('\n', p + 1)) {
      if (!in_key(p + 1) && safe_part_start(text, p + 1)) {
        starts.push_back(p + 1);
        break;
      }
    }
  }
  return starts;
}

}  // namespace tarnix::redact::detail
