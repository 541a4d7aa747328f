// The engine's scan: one pass over the text, left to right, asking at each
// place the recognisers whose shape can start there.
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

// Characters at which a recogniser may start outside a word: everything
// else between words (blanks, brackets, quotation marks, ...) is copied.
constexpr std::array<bool, 256> scan_triggers() {
  std::array<bool, 256> on{};
  for (const char c : std::string_view("/:=,@%-<|*\\")) on[static_cast<unsigned char>(c)] = true;
  for (int c = 0xC0; c < 256; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) on[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) on[static_cast<std::size_t>(c)] = true;
  return on;
}

constexpr std::array<bool, 256> kScanTriggers = scan_triggers();

// Keeps what a recogniser found, if anything, in `found` (empty until
// then), with no assignment of an empty answer.
[[gnu::always_inline]] inline void take(std::optional<Found>& found,
                                        std::optional<Found>&& answer) {
  if (answer) found.emplace(std::move(*answer));
}

// One pass over the text, left to right: at each place the recognisers
// whose shape can start there are asked in turn, and the first answer is
// written to the output in place of what it covers; the scan goes on after
// it. Text between replacements is copied as it is. An address's query or
// fragment is cut when the scan reaches it, so that what comes before it
// in the address (a path, a user name) is recognised first.
class Scanner {
 public:
  // With `lines` (sorted offsets of line starts), only those lines are
  // scanned; the others are copied. A quiet line (quiet_line()) has only the
  // home folder and the path prefixes taken out of it, unless `every_rule`.
  Scanner(std::string_view text, std::string_view home, bool probe,
          const std::vector<std::size_t>* lines = nullptr, bool every_rule = false)
      : text_(text), home_(home), probe_(probe), lines_(lines) {
    if (!home_.empty()) home_first_ = home_.front();
    // A home that starts with a word's character is looked for at word
    // starts alone: the quiet lines look for it at each '/'.
    quiet_lines_ = !every_rule && (home_.empty() || home_.front() == '/');
  }

  // Room for at least `bytes` of output, made before the scan writes.
  void reserve(std::size_t bytes) { reserved_ = bytes; }

  // The redacted text; in a probe, stops at the first secret.
  std::string run() {
    if (!probe_ && !dry_)
      huge_pages::reserve(out_, std::max(reserved_, text_.size() + text_.size() / 16 + 16));
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      if (lines_ && (i == 0 || text_[i - 1] == '\n') && !wanted_line(i)) {
        column_sep_ = ColumnSep::None;
        // On to the next line wanted: the lines before it are copied.
        const std::size_t next = line_index_ < lines_->size() ? (*lines_)[line_index_] : n;
        if (next >= n || text_[next - 1] == '\n') {
          i = std::min(next, n);
        } else {
          const std::size_t feed = text_.find('\n', i);
          i = feed == npos ? n : feed + 1;
        }
        cut_ = npos;
        continue;
      }
      if ((i == 0 || text_[i - 1] == '\n') && i != column_line_) {
        column_line_ = i;
        column_row(i);
      }
      if (quiet_lines_ && (i == 0 || text_[i - 1] == '\n') && i >= from_ &&
          (cut_ == npos || cut_ < i)) {
        const void* feed = std::memchr(text_.data() + i, '\n', n - i);
        const std::size_t end =
            feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text_.data()) : n;
        // A value held for a later line (hold()) is applied by the rules.
        if (held_at_ >= end && quiet_line(text_, i, end)) {
          mask_quiet_line(i, end);
          i = end < n ? end + 1 : n;
          continue;
        }
      }
      // A quiet line names no credential, so heads no such table.
      if (i == column_line_ && column_sep_ == ColumnSep::None && !column_headed_) {
        column_headed_ = true;
        column_header(i);
      }
      if (i == cut_) {
        apply(Found{cut_ + 1, cut_end_, "<redacted>", Kind::Address});
        i = from_ > i ? from_ : i + 1;
        continue;
      }
      const auto c = static_cast<unsigned char>(text_[i]);
      if (!kScanTriggers[c] && !(home_first_ && c == *home_first_)) {
        ++i;
        continue;
      }
      // Before any rule reads at or past it.
      if (i >= held_at_) {
        apply_held();
        i = std::max(i, from_);
        continue;
      }
      const bool word_char = is_alnum(static_cast<char>(c)) || c == '_';
      if (word_char && continues_word(text_, i)) {
        ++i;
        continue;
      }
      skip_ = 0;
      auto found = at(i);
      if (!found || found->begin < from_) {
        // The rest of a word starts nothing, unless this word began after
        // an escape's backslash ("\\neyJ...": the token starts after "n").
        if (word_char && !(i > 0 && text_[i - 1] == '\\') && skip_ > i) {
          i = cut_ > i && cut_ < skip_ ? cut_ : skip_;
        } else {
          ++i;
        }
        continue;
      }
      if (probe_ && found->kind == Kind::Secret) {
        secret_ = true;
        return {};
      }
      // A value a rule found on a later line than the word that led to it
      // (a here-document's body, a value announced on the line before):
      // the text between is read first, as a second scan would read it once
      // the value is masked.
      if (found->begin > i && text_.substr(i, found->begin - i).find('\n') != npos) {
        hold(std::move(*found));
        ++i;
        continue;
      }
      apply(*found);
      // A value found before the place that led to it (a table's first
      // cell, at the bar after it) leaves that place to be read again: the
      // cell after the bar may be a secret too.
      if (found->end <= i && found->end > found->begin) continue;
      i = from_ > i ? from_ : i + 1;
    }
    while (held_at_ != npos) apply_held();
    if (!probe_ && !dry_) out_.append(text_.substr(from_));
    return std::move(out_);
  }

  bool found_secret() const { return secret_; }

  // Makes run() write nothing and only note whether any replacement
  // differs from the text it replaces (changed()): when none does, its
  // output would be the text as it is.
  void dry() { dry_ = true; }
  bool changed() const { return changed_; }

  // Where the replacements stand in the output: offsets of their first and
  // last bytes.
  const std::vector<std::size_t>& marks() const { return marks_; }
  // Those of the replacements whose own lines alone are read again.
  const std::vector<std::size_t>& line_marks() const { return line_marks_; }

 private:
  // Whether the line starting at `start` is one of lines_.
  bool wanted_line(std::size_t start) {
    while (line_index_ < lines_->size() && (*lines_)[line_index_] < start) ++line_index_;
    return line_index_ < lines_->size() && (*lines_)[line_index_] == start;
  }

  // Keeps `found` to be applied when the scan reaches its start, unless a
  // replacement made before then reaches into it.
  // At the start `i` of a line: when the lines before are a header naming
  // a credential and rows parted as it is, and this line is one more row,
  // its cell under that name is held to be taken out ("Account  Password"
  // / "root     X", "name,password,host" / "svc,X,db1").
  void column_row(std::size_t i) {
    column_headed_ = false;
    if (i < from_) {
      column_sep_ = ColumnSep::None;
      column_headed_ = true;  // what a replacement ran into heads nothing
      return;
    }
    if (column_sep_ != ColumnSep::None) {
      const std::size_t end = line_end_of(text_, i);
      ColumnCells cells;
      if (split_columns(text_, i, end, column_sep_, cells) && cells.count == column_count_) {
        const auto [b, e] = cells.cells[column_index_];
        if (e > b && !holds_marker(text_, b) && !answers_yes_or_no(text_.substr(b, e - b)) &&
            is_credential_value(column_key_, text_.substr(b, e - b)))
          hold(Found{b, e, std::string(kMarker)});
        column_headed_ = true;
        return;
      }
      column_sep_ = ColumnSep::None;
    }
  }

  // At the start `i` of a line no row of a table: when the line, after its
  // log prefix, heads a table with a column naming a credential, the rows
  // after it are looked for.
  void column_header(std::size_t i) {
    const std::size_t end = line_end_of(text_, i);
    // A header is made of names and parts alone: it is the run of such
    // characters that ends the line, and the line's whole content.
    std::size_t tail = end;
    while (tail > i && (is_alpha(text_[tail - 1]) ||
                        std::string_view(" \t,;_-.").find(text_[tail - 1]) != npos ||
                        static_cast<unsigned char>(text_[tail - 1]) >= 0x80))
      --tail;
    const unsigned seps = header_seps(text_, tail, end);
    if (seps == 0) return;
    const std::size_t start = run_end(text_, tail, is_blank);
    if (tail > i && content_start_of(text_, i) != start) return;
    ColumnCells cells;
    for (const ColumnSep sep :
         {ColumnSep::Tab, ColumnSep::Comma, ColumnSep::Semicolon, ColumnSep::Blanks}) {
      if ((seps & (1U << static_cast<unsigned>(sep))) == 0) continue;
      if (!split_columns(text_, start, end, sep, cells)) continue;
      std::size_t credential = kMaxColumns;
      bool names = true;
      for (std::size_t k = 0; k < cells.count && names; ++k) {
        const auto [b, e] = cells.cells[k];
        const std::string_view cell = text_.substr(b, e - b);
        names = reads_as_column_name(cell) && std::count(cell.begin(), cell.end(), ' ') <= 2;
        if (names && credential == kMaxColumns && names_credential(cell)) credential = k;
      }
      if (!names || credential == kMaxColumns) continue;
      column_sep_ = sep;
      column_count_ = cells.count;
      column_index_ = credential;
      column_key_ = text_.substr(cells.cells[credential].first,
                                 cells.cells[credential].second - cells.cells[credential].first);
      return;
    }
  }

  void hold(Found found) {
    const auto place =
        std::upper_bound(held_.begin(), held_.end(), found.begin,
                         [](std::size_t begin, const Found& other) { return begin < other.begin; });
    held_.insert(place, std::move(found));
    held_at_ = held_.front().begin;
  }

  // Applies the first replacement held, unless one applied since reached
  // into it.
  void apply_held() {
    Found found = std::move(held_.front());
    held_.erase(held_.begin());
    held_at_ = held_.empty() ? npos : held_.front().begin;
    if (found.begin >= from_) apply(found);
  }

  // The home folder and the path prefixes taken out of the quiet line
  // [begin, end), as at() finds them at each '/', and the queries of its
  // addresses cut as run() cuts them. When the line they leave is quiet,
  // holds no folder again and each cut ends with its word at a blank or the
  // line's end, a further pass would leave it as it is: the folders and the
  // cuts do not mark it to be read again.
  void mask_quiet_line(std::size_t begin, std::size_t end) {
    const std::size_t marks_before = line_marks_.size();
    const std::size_t cuts_before = marks_.size();
    const std::size_t start = out_.size() + (begin - from_);  // where the line is written
    for (std::size_t p = begin; p < end;) {
      if (p == cut_) {
        apply(Found{cut_ + 1, cut_end_, "<redacted>", Kind::Address});
        p = from_ > p ? from_ : p + 1;
        continue;
      }
      // On to the next ':' or '/', or to the cut.
      const std::size_t stop = cut_ > p && cut_ < end ? cut_ : end;
      while (p < stop && text_[p] != ':' && text_[p] != '/') ++p;
      if (p == stop) continue;
      const char c = text_[p];
      if (c == ':' && has_at(text_, p + 1, "//")) {
        // An address without a user name (a quiet line holds no '@'): its
        // query or fragment is cut when the scan reaches it.
        static_cast<void>(address_at(p));
      } else if (c == '/') {
        if (std::optional<Found> found = folder_at(text_, p); found && found->begin >= from_) {
          apply(*found);
          p = from_ > p ? from_ : p + 1;
          continue;
        }
      }
      ++p;
    }
    const bool cut = marks_.size() != cuts_before;
    if (probe_ || dry_ || (line_marks_.size() == marks_before && !cut)) return;
    // The line as written, whole.
    out_.append(text_.substr(from_, end - from_));
    from_ = end;
    const std::string_view made(out_.data(), out_.size());
    if (!quiet_line(made, start, made.size())) return;
    for (std::size_t p = start; p < made.size(); ++p)
      if (made[p] == '/' && folder_at(made, p)) return;
    // A query or fragment cut to the end of its word is cut the same again.
    if (cut) {
      constexpr std::string_view kCut = "<redacted>";
      for (std::size_t at = made.find(kCut, start); at != npos; at = made.find(kCut, at + 1)) {
        const std::size_t after = at + kCut.size();
        if (at == start || (made[at - 1] != '?' && made[at - 1] != '#') ||
            (after < made.size() && made[after] != ' '))
          return;
      }
    }
    line_marks_.resize(marks_before);
    marks_.resize(cuts_before);
  }

  // text[begin, end) (within one line) with the home folder and the path
  // prefixes with their components replaced, left to right.
  std::string without_folders(std::size_t begin, std::size_t end) const {
    const std::string_view line = text_.substr(0, end);
    std::string made;
    made.reserve(end - begin);
    for (std::size_t p = begin; p < end;) {
      if (std::optional<Found> found = folder_at(line, p)) {
        made.append(found->replacement);
        p = found->end;
      } else {
        made.push_back(line[p++]);
      }
    }
    return made;
  }

  // The home folder or a path prefix with its component at `p`, as at()
  // asks for them.
  std::optional<Found> folder_at(std::string_view text, std::size_t p) const {
    if (!home_.empty())
      if (auto found = home_at(text, p, home_)) return found;
    if (auto found = path_prefix_at(text, p)) return found;
    return encoded_path_prefix_at(text, p);
  }

  void apply(const Found& found) {
    if (dry_) {
      changed_ =
          changed_ || text_.substr(found.begin, found.end - found.begin) != found.replacement;
    } else if (!probe_) {
      out_.append(text_.substr(from_, found.begin - from_));
      // A folder's name taken out is read again on its own line only;
      // anything else taken out also on the lines a rule may read it from.
      auto& marks = found.kind == Kind::Home || found.kind == Kind::Path ? line_marks_ : marks_;
      marks.push_back(out_.size());
      out_.append(found.replacement);
      marks.push_back(out_.size() - (found.replacement.empty() ? 0 : 1));
    }
    from_ = found.end;
    if (cut_ != npos && found.begin <= cut_ && cut_ < found.end) cut_ = npos;
  }

  std::optional<Found> at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    if (!home_.empty() && (c == home_[0] || c == '%'))
      if (auto found = home_at(t, i, home_)) return found;
    if (auto found = path_at(i)) return found;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      if (may_start_local_word(t, i)) {
        if (const std::string_view word =
                match_indexed_at(t, i, kLocalCredentialWords, kLocalCredentialIndex);
            !word.empty() && !counted_number_after(t, i + word.size())) {
          if (auto found = labelled_value(t, i + word.size(), false)) return found;
          if (auto found = local_label_alone_value(t, i, word.size())) return found;
        }
      }
      std::size_t sep_size = 0;
      if ((u == 0xEF && (has_at(t, i, "：") || has_at(t, i, "＝"))) ||
          (u == 0xE6 && has_at(t, i, "是")))
        sep_size = 3;
      // An arrow between a credential key and its value ("secret → X").
      if (u == 0xE2 && has_at(t, i, "→") && i > 0 && is_blank(t[i - 1]) && value_on_line(i + 3))
        return credential_value_at(t, from_, i, 3);
      if (sep_size == 0) return std::nullopt;
      if (auto found = labelled_pair_at(t, i, sep_size)) return found;
      if (auto found = credential_value_at(t, from_, i, sep_size)) return found;
      if (sep_size == 3 && !has_at(t, i, "是"))
        if (auto found = label_value_at(t, i, sep_size)) return found;
      if (has_at(t, i, "：")) {
        if (auto found = seed_phrase_after_label(t, i, sep_size)) return found;
        return next_line_value(t, from_, i, sep_size);
      }
      return std::nullopt;
    }
    switch (c) {
      case ':': {
        if (has_at(t, i + 1, "//")) return address_at(i);
        // ":=" and "::=" are read at their '='.
        if (has_at(t, i + 1, "=") || has_at(t, i + 1, ":=")) return std::nullopt;
        if (auto found = oracle_thin_at(t, from_, i)) return found;
        if (auto found = labelled_pair_at(t, i, 1)) return found;
        if (auto found = credential_value_at(t, from_, i, 1)) return found;
        if (auto found = label_value_at(t, i, 1)) return found;
        if (i + 1 < t.size() && t[i + 1] == ' ')
          if (auto found = seed_phrase_after_label(t, i, 1)) return found;
        return next_line_value(t, from_, i, 1);
      }
      case '=': {
        // "=>", and a comparison ("==", "===") whose other side is read as
        // the value.
        const std::size_t sep_size = has_at(t, i + 1, ">")    ? 2
                                     : has_at(t, i + 1, "==") ? 3
                                     : has_at(t, i + 1, "=")  ? 2
                                                              : 1;
        if (auto found = labelled_pair_at(t, i, sep_size)) return found;
        if (auto found = credential_value_at(t, from_, i, sep_size)) return found;
        return label_value_at(t, i, sep_size);
      }
      case ',':
        if (auto found = credential_value_at(t, from_, i, 1)) return found;
        return call_argument_value_at(t, from_, i);
      case '@': {
        if (auto range = email_around(t, from_, i, 1))
          return Found{range->first, range->second, std::string(kMarker), Kind::Email};
        return std::nullopt;
      }
      case '%': {
        if (starts_with_ci(t, i, "%40")) {
          if (auto range = email_around(t, from_, i, 3))
            return Found{range->first, range->second, std::string(kMarker), Kind::Email};
        }
        return encoded_userinfo_at(t, i);
      }
      case '-': {
        // An arrow between a credential key and its value ("signing secret
        // -> X").
        if (i > 0 && is_blank(t[i - 1]) && has_at(t, i + 1, "> ") && value_on_line(i + 2))
          return credential_value_at(t, from_, i, 2);
        if (auto found = option_value(t, i)) return found;
        return client_password_at(t, i);
      }
      case '<':
        // R's assignment: "apiSecret <- \"X\"".
        if (i > 0 && is_blank(t[i - 1]) && has_at(t, i + 1, "- ")) {
          if (auto found = credential_value_at(t, from_, i, 2)) return found;
          return std::nullopt;
        }
        if (has_at(t, i, "<<<")) return here_string_at(t, i);
        if (has_at(t, i, "<(")) return process_substitution_at(t, i);
        if (i + 1 < t.size() && t[i + 1] == '<') {
          if (auto login = ftp_logins_at(i)) return login;
          return heredoc_body_at(t, i);
        }
        return xml_value(t, i);
      case '|':
        if (auto cell = table_cell_at(i)) return cell;
        if (auto cell = barless_cell_here(i)) return cell;
        return piped_secret_at(t, i);
      case '/':
        return path_secret_at(t, i);
      case '*':
        if (i == 0 || is_blank(t[i - 1]) || opens_content(i)) return pgpass_line_at(t, i);
        return std::nullopt;
      default:
        break;
    }
    if (!(is_alnum(c) || c == '_' || c == '+')) return std::nullopt;
    return word_at(i);
  }

  // Recognisers that start a word. Sets skip_ to the end of the word's
  // letters, digits and '_', where nothing starts.
  std::optional<Found> word_at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    // The word's letters and digits up to its first '_', if any, then the
    // rest of the word.
    const std::size_t first_end = run_end(t, i, is_alnum);
    const std::size_t word_end =
        first_end < t.size() && t[first_end] == '_'
            ? run_end(t, first_end, [](char x) { return is_alnum(x) || x == '_'; })
            : first_end;
    skip_ = word_end;
    if (is_alnum(c) && !continues_word(t, i)) {
      const std::size_t letters = first_end - i;
      std::optional<Found> found;
      switch (lower(c)) {
        case 'b':
          if (letters == 6) take(found, bearer_at(t, i));
          if (letters == 5) take(found, basic_credentials_at(t, i));
          break;
        case 'p':
          if (letters == 7) take(found, private_key_at(t, i));
          if (letters == 7 && !found) take(found, putty_key_at(t, i));
          if (letters == 8) take(found, sql_password_at(t, i));
          if (letters == 8 && !found && word_end == i + 8 && has_at(t, i, "password"))
            take(found, typed_secret_at(t, i, 8));
          if ((letters == 8 || letters == 6) && !found) take(found, netrc_value(t, i));
          if ((letters == 8 || letters == 6 || letters == 4) && !found && word_end == i + letters)
            take(found, app_password_at(t, i, letters));
          break;
        case 'h':
          if (letters == 5) take(found, path_secret_at(t, i));
          break;
        case 'r':
        case 'm':
          if (letters == 11 || letters == 10) take(found, directive_value_at(t, i));
          if (letters == 8 && word_end == i + 8) take(found, seed_words_at(t, i, 8));
          break;
        case 'e':
          if (letters == 3) take(found, setting_at(t, i));
          if (letters == 3 && !found && word_end == i + 8) take(found, expect_send_at(t, i));
          break;
        case 'c':
          if (letters == 9) take(found, setting_at(t, i));
          break;
        case 's':
          if (letters == 3 || letters == 6 || letters == 22) take(found, shell_variable_at(t, i));
          if (letters == 6 && !found && word_end == i + 6 && has_at(t, i, "secret"))
            take(found, typed_secret_at(t, i, 6));
          if (letters == 4 && word_end == i + 4) take(found, expect_send_at(t, i));
          if (letters == 4 && !found && word_end == i + 4) take(found, seed_words_at(t, i, 4));
          if (letters == 2 && word_end == i + 11) take(found, sql_statement_at(i, word_end));
          break;
        case 'i':
          if (letters == 10) take(found, identified_by_at(t, i));
          if (letters == 6 && word_end == i + 6) take(found, sql_statement_at(i, word_end));
          break;
        case 'd':
          if (letters == 6) take(found, define_at(t, i));
          break;
        default:
          break;
      }
      if (!found && word_end > i + letters) take(found, spaced_directive_at(t, i, word_end));
      if (!found && word_end == i + letters) take(found, camel_quoted_setting_at(t, i, word_end));
      if (!found && word_end == i + letters && i > 0 && is_blank(t[i - 1]) &&
          ((word_end < t.size() && t[word_end] == '-') || letters == 13))
        take(found, header_setting_at(t, i));
      if (!found && word_end == i + letters) take(found, backlog_command_at(t, i, word_end));
      // A value named after it follows a blank (value_named_after_at()).
      if (!found && letters <= 6 && word_end == i + letters && i >= from_ + 2 && is_blank(t[i - 1]))
        take(found, value_named_after_at(t, from_, i));
      if (found) return found;
      if (names_argument_command(lower(c), letters))
        if (auto argument = command_argument_at(t, i)) return argument;
      if ((letters == 3 || letters == 8) && may_start_local_word(t, i))
        if (auto local = local_credential_at(t, i)) return local;
      if ((letters >= 2 ||
           (word_end < t.size() && static_cast<unsigned char>(t[word_end]) >= 0x80)) &&
          letters <= 27 && may_start_latin_label(t, i)) {
        if (auto label = latin_label_at(t, i)) return label;
        if (auto announced = announced_value_at(t, i)) return announced;
      }
      if (word_end < t.size() && (t[word_end] == ':' || t[word_end] == '.' || t[word_end] == '-') &&
          opens_pgpass_word(i))
        if (auto line = pgpass_line_at(t, i)) return line;
    }
    // Token shapes start after a character that is no part of one; the
    // shortest known shape ("xoxb-" and ten more) takes 15 characters.
    constexpr std::size_t kShortestShape = 15;
    const bool escape_before = i > 1 && t[i - 2] == '\\';
    if (i == 0 || !is_shape_char(t[i - 1]) || escape_before) {
      std::size_t shape_end = word_end;
      if (shape_end < t.size() && (t[shape_end] == '-' || t[shape_end] == '.'))
        shape_end = run_end(t, shape_end, is_shape_char);
      if (shape_end - i >= kShortestShape)
        if (const std::size_t end = token_shape_end(t, i); end != i && !labelled_id(t, i, end))
          return Found{i, end, std::string(kMarker)};
    }
    if (i >= random_scanned_ && is_alnum(c) && (i == 0 || t[i - 1] != '\\') &&
        (i == 0 || !is_random_char(t[i - 1]) || escape_before)) {
      std::size_t run = word_end;
      if (run < t.size() && (t[run] == '-' || t[run] == '+')) run = run_end(t, run, is_random_char);
      if (run - i < 20 && (run == t.size() || t[run] != '/' || run - i < 4)) return std::nullopt;
      std::size_t scanned = i;
      auto found = random_token_at(t, i, scanned);
      random_scanned_ = scanned;
      return found;
    }
    return std::nullopt;
  }

  // The secrets of an SQL statement that the word [i, word_end) opens
  // ("INSERT ...", "sp_addlogin ..."): the first, the others held.
  [[gnu::noinline]] std::optional<Found> sql_statement_at(std::size_t i, std::size_t word_end) {
    if (word_end - i == 6) return first_held(sql_insert_secrets(text_, i));
    return first_held(sql_procedure_secrets(text_, i, word_end));
  }

  // The logins of an FTP client's script whose here-document opens at the
  // "<<" at `i`: the first, the others held.
  [[gnu::noinline]] std::optional<Found> ftp_logins_at(std::size_t i) {
    return first_held(ftp_script_logins(text_, i));
  }

  // Whether something other than blanks follows `at` on its line.
  bool value_on_line(std::size_t at) const {
    const std::size_t v = run_end(text_, at, is_blank);
    return v < text_.size() && text_[v] != '\n' && text_[v] != '\r';
  }

  // The first of `found`, in order, with the others held to be applied
  // when the scan reaches them.
  std::optional<Found> first_held(std::vector<Found> found) {
    if (found.empty()) return std::nullopt;
    for (std::size_t k = 1; k < found.size(); ++k) hold(std::move(found[k]));
    return std::move(found.front());
  }

  // The start of the line `at` is on. The places asked about only grow
  // within one scan, so each byte is looked at once.
  std::size_t line_start_at(std::size_t at) {
    if (at < line_seen_) {
      line_seen_ = 0;
      line_start_ = 0;
    }
    if (const void* feed = ::memrchr(text_.data() + line_seen_, '\n', at - line_seen_))
      line_start_ = static_cast<std::size_t>(static_cast<const char*>(feed) - text_.data()) + 1;
    line_seen_ = at;
    return line_start_;
  }

  // Whether a .pgpass entry may start at the word at `at`: the word begins
  // its line's content or follows a blank, and a host name's characters and
  // a ':' before a port's digit or '*' start it.
  bool opens_pgpass_word(std::size_t at) {
    constexpr std::size_t kMaxHost = 255;
    const std::string_view reach = text_.substr(0, std::min(text_.size(), at + kMaxHost + 1));
    const std::size_t host_end =
        run_end(reach, at, [](char x) { return is_alnum(x) || x == '.' || x == '-' || x == '_'; });
    if (host_end + 1 >= text_.size() || text_[host_end] != ':') return false;
    const char port = text_[host_end + 1];
    if (!(port == '*' || (port >= '0' && port <= '9'))) return false;
    return at == 0 || is_blank(text_[at - 1]) || opens_content(at);
  }

  // Whether `at` begins its line's content: only blanks before it, or a log
  // prefix and blanks (content_start_of()).
  bool opens_content(std::size_t at) {
    if (opens_line(text_, at)) return true;
    if (!is_blank(text_[at - 1])) return false;
    const std::size_t start = line_start_at(at);
    if (at - start > 2 * kMaxLogPrefix) return false;
    if (content_line_ != start) {
      content_line_ = start;
      content_at_ = content_start_of(text_, start);
    }
    return content_at_ == at;
  }

  // A cell of a Markdown table row, at the '|' before it: its content when
  // the cell before it names a credential ("| DB_PASSWORD | X |"), or when
  // the table's header names its column ("| user | password |", a
  // delimiter row, then "| bob | X |"). A header row keeps a cell that reads
  // as a column's name.
  // A cell of a table without outer bars at the '|' `i`: its line is read
  // as such a table's body row once, and its bars counted as the scan goes.
  std::optional<Found> barless_cell_here(std::size_t i) {
    const std::size_t start = line_start_at(i);
    if (barless_line_ != start) {
      barless_line_ = start;
      barless_body_ = barless_body_row_of(text_, start);
      barless_counted_ = barless_body_ ? barless_body_->row.first : 0;
      barless_column_ = 0;
    }
    if (!barless_body_ || i < barless_body_->row.first || i >= barless_body_->row.second)
      return std::nullopt;
    for (; barless_counted_ < i; ++barless_counted_)
      if (text_[barless_counted_] == '|') ++barless_column_;
    return barless_cell_at(text_, from_, i, *barless_body_, barless_column_);
  }

  std::optional<Found> table_cell_at(std::size_t i) {
    const std::size_t start = line_start_at(i);
    if (row_line_ != start) begin_row(start);
    if (row_bar_ == npos || i < row_bar_ || row_delimiter_) return std::nullopt;
    // The column: the bars before this one in the row.
    for (std::size_t p = std::max(row_counted_, row_bar_); p < i; ++p) {
      if (text_[p] != '|') continue;
      ++row_column_;
      row_last_bar_ = p;
    }
    row_counted_ = i + 1;
    const std::size_t column = row_column_;
    const std::size_t before = row_last_bar_;
    row_column_ += 1;
    row_last_bar_ = i;
    const TableCell cell = table_cell_after(text_, i);
    if (cell.end == cell.begin || holds_marker(text_, cell.begin) ||
        cell_opens_body(text_, cell.begin, cell.end))
      return std::nullopt;
    const std::string_view content = text_.substr(cell.begin, cell.end - cell.begin);
    bool secret = false;
    if (before != npos && (row_masked_ == npos || row_masked_ + 1 != column)) {
      const TableCell key = table_cell_after(text_, before);
      const std::string_view name = text_.substr(key.begin, key.end - key.begin);
      secret = !name.empty() && name.size() <= kMaxCell && !holds_marker(text_, key.begin) &&
               names_credential(name) && is_credential_value(name, content);
      if (secret && row_header_ && reads_as_column_name(content)) secret = false;
    }
    if (!secret && !row_header_ && column < row_columns_.size() && !row_columns_[column].empty())
      secret = is_credential_value(row_columns_[column], content);
    if (!secret) return std::nullopt;
    row_masked_ = column;
    return Found{cell.begin, cell.end, std::string(kMarker)};
  }

  // Reads the row on the line that starts at `start`: where it opens,
  // whether it is a header or a delimiter row, and the names of the columns
  // whose header names a credential (from the table's header above it, at
  // most 64 rows up).
  void begin_row(std::size_t start) {
    constexpr int kMaxRowsUp = 64;
    row_line_ = start;
    row_bar_ = row_bar_of(text_, start);
    row_counted_ = 0;
    row_column_ = 0;
    row_last_bar_ = npos;
    row_masked_ = npos;
    row_header_ = false;
    row_delimiter_ = false;
    if (row_bar_ == npos) return;
    row_delimiter_ = is_delimiter_row(text_, start, row_bar_);
    if (row_delimiter_) return;
    std::size_t next = line_end_of(text_, row_bar_);
    if (next < text_.size() && text_[next] == '\r') ++next;
    if (next < text_.size()) {
      const std::size_t next_bar = row_bar_of(text_, next + 1);
      row_header_ = next_bar != npos && is_delimiter_row(text_, next + 1, next_bar) &&
                    !row_opens_body(text_, start, line_end_of(text_, row_bar_));
    }
    if (!row_header_) row_header_ = is_box_header(text_, start);
    if (row_header_) return;
    const std::size_t above = previous_line_start(text_, start);
    if (above != npos && above == table_last_row_) {
      table_last_row_ = start;
      return;  // the same table: row_columns_ stand
    }
    row_columns_.clear();
    table_last_row_ = start;
    std::size_t line = above;
    for (int up = 0; up < kMaxRowsUp && line != npos; ++up) {
      // A box table's borders stand between its rows: the header is the
      // row under its top border.
      if (is_border_line(text_, line)) {
        const std::size_t header = previous_line_start(text_, line);
        if (header == npos) return;
        const std::size_t header_bar = row_bar_of(text_, header);
        if (header_bar != npos && is_box_header(text_, header)) {
          read_header(header_bar);
          return;
        }
        line = header;
        continue;
      }
      const std::size_t bar = row_bar_of(text_, line);
      if (bar == npos) return;
      if (is_delimiter_row(text_, line, bar)) {
        const std::size_t header = previous_line_start(text_, line);
        const std::size_t header_bar = header == npos ? npos : row_bar_of(text_, header);
        if (header_bar == npos) return;
        // A delimiter row that a body above takes heads no table.
        if (row_opens_body(text_, header, line_end_of(text_, header_bar))) {
          line = header;
          continue;
        }
        read_header(header_bar);
        return;
      }
      line = previous_line_start(text_, line);
    }
  }

  // Reads the names of the columns that hold credentials from the header
  // row whose first '|' is at `header_bar` into row_columns_.
  void read_header(std::size_t header_bar) {
    // The header is read with its folders taken out, as a second pass
    // reads it: taking one out makes a name shorter and may take bars
    // with it.
    row_header_text_ = without_folders(header_bar, line_end_of(text_, header_bar));
    const std::string_view header_text = row_header_text_;
    const std::size_t end = header_text.size();
    for (std::size_t b = 0; b < end && row_columns_.size() < 64;) {
      const TableCell cell = table_cell_after(header_text, b);
      const std::string_view name = header_text.substr(cell.begin, cell.end - cell.begin);
      // A name a replacement went into (one that may have taken a bar
      // between two cells) names no column.
      const bool names = !name.empty() && name.size() <= kMaxCell && name.find(kMarker) == npos &&
                         name.find("<redacted>") == npos && classify_key(name) == KeyClass::Strong;
      row_columns_.push_back(names ? name : std::string_view());
      if (cell.close >= end) break;
      b = cell.close;
    }
  }

  static constexpr std::size_t kMaxCell = 64;

  // A path prefix and the component after it, plain or percent-encoded.
  std::optional<Found> path_at(std::size_t i) {
    const std::string_view t = text_;
    const char c = t[i];
    if (c == '/' || (c >= 'C' && c <= 'F'))
      if (auto found = path_prefix_at(t, i)) return found;
    if (c == '%' || c == '/') return encoded_path_prefix_at(t, i);
    return std::nullopt;
  }

  // An address at the "://" at `sep`: its user name and password become
  // "<redacted>"; its query or fragment is cut when the scan reaches it.
  std::optional<Found> address_at(std::size_t sep) {
    const std::string_view t = text_;
    const std::size_t start = scheme_start(t, from_, sep);
    if (start == npos) return std::nullopt;
    const bool opens = start == 0 || t[start - 1] == ' ' || t[start - 1] == '\n';
    const std::size_t word_end = word_end_from(sep);
    const std::size_t host = sep + 3;
    // A user name or password may hold '?' or '#' where it should have
    // escaped them: the last '@' before the path ends it.
    std::size_t hard_end = host;
    while (hard_end < word_end && !ends_authority(t[hard_end])) ++hard_end;
    const std::string_view reach = t.substr(host, hard_end - host);
    const std::size_t at_sign = reach.rfind('@');
    const std::size_t query = reach.find_first_of("?#", at_sign == npos ? 0 : at_sign);
    const std::size_t authority_end = query == npos ? hard_end : host + query;
    if (!probe_) {
      if (query_at_ == npos || query_at_ < authority_end) {
        query_at_ = authority_end;
        while (query_at_ < word_end && t[query_at_] != '?' && t[query_at_] != '#') ++query_at_;
      }
      const std::size_t next = t.substr(0, word_end).find("://", authority_end);
      if (query_at_ < word_end && (next == npos || next > query_at_)) {
        cut_ = query_at_;
        cut_end_ = word_end;
        if (!opens) {
          const std::size_t quote = unescaped_quote(t.substr(0, word_end), cut_ + 1);
          if (quote != npos) cut_end_ = quote;
        }
      }
    }
    if (at_sign == npos || host + at_sign > authority_end) return std::nullopt;
    const std::string_view userinfo = reach.substr(0, at_sign);
    if (holds_marker(t, host)) return std::nullopt;
    return Found{host, host + at_sign, "<redacted>",
                 userinfo.find(':') != npos ? Kind::Secret : Kind::Address};
  }

  // The end of the word that `at` is in, remembered while the scan is in
  // that word.
  std::size_t word_end_from(std::size_t at) {
    if (word_end_ != npos && at < word_end_ && at >= word_end_start_) return word_end_;
    std::size_t end = at;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '\n') ++end;
    word_end_start_ = at;
    word_end_ = end;
    return end;
  }

  std::string_view text_;
  // The line a table without outer bars was last read on, and what it read.
  std::size_t barless_line_ = npos;
  std::optional<BarlessRow> barless_body_;
  std::size_t barless_counted_ = 0;
  std::size_t barless_column_ = 0;
  std::string_view home_;
  std::optional<char> home_first_;
  bool probe_;
  bool secret_ = false;
  bool dry_ = false;
  bool changed_ = false;
  std::size_t reserved_ = 0;
  std::string out_;
  std::size_t from_ = 0;
  std::size_t cut_ = npos;
  std::size_t cut_end_ = npos;
  std::size_t query_at_ = npos;
  std::size_t word_end_ = npos;
  std::size_t word_end_start_ = 0;
  std::size_t random_scanned_ = 0;
  std::size_t skip_ = 0;
  // The line start last found and how far it was looked for.
  std::size_t line_seen_ = 0;
  std::size_t line_start_ = 0;
  // The line whose content start is known, and that start.
  std::size_t content_line_ = npos;
  std::size_t content_at_ = npos;
  // The table row being read: its line, its first '|', how far its bars
  // are counted and how many, the last bar counted, the column masked last.
  std::size_t row_line_ = npos;
  std::size_t row_bar_ = npos;
  std::size_t row_counted_ = 0;
  std::size_t row_column_ = 0;
  std::size_t row_last_bar_ = npos;
  std::size_t row_masked_ = npos;
  bool row_header_ = false;
  bool row_delimiter_ = false;
  // The header's names of the columns that hold credentials (empty for
  // the others), and the last row of the table they belong to.
  std::vector<std::string_view> row_columns_;
  // The table's header row as row_columns_ are read from.
  std::string row_header_text_;
  std::size_t table_last_row_ = npos;
  // Replacements found ahead of the scan on later lines, by their start,
  // and the first one's start (npos when none is held).
  std::vector<Found> held_;
  std::size_t held_at_ = npos;
  // The table with a credential column whose rows the lines now read are
  // (columns_line()): how its cells are parted, how many, which one.
  std::size_t column_line_ = npos;  // the line start column_row() last read
  bool column_headed_ = false;      // whether that line was read as a header
  ColumnSep column_sep_ = ColumnSep::None;
  std::size_t column_count_ = 0;
  std::size_t column_index_ = 0;
  std::string_view column_key_;
  const std::vector<std::size_t>* lines_ = nullptr;
  std::size_t line_index_ = 0;
  bool quiet_lines_ = true;
  std::vector<std::size_t> marks_;
  std::vector<std::size_t> line_marks_;
};

// The text redacted until a further pass changes nothing: a replacement can
// change what the text around it reads as (a label it took in, a line it
// made shorter), so the lines that hold one (settled lines aside), and the
// line after each, are scanned again, a few times at most. The first scan's
// output has room for `reserve` bytes.
std::string redact_until_stable(std::string_view text, std::string_view home, bool every_rule,
                                std::size_t reserve = 0) {
  constexpr int kMaxPasses = 4;
  Scanner first(text, home, false, nullptr, every_rule);
  first.reserve(reserve);
  std::string out = first.run();
  std::vector<std::size_t> marks = first.marks();
  std::vector<std::size_t> line_marks = first.line_marks();
  for (int pass = 1; pass < kMaxPasses && !(marks.empty() && line_marks.empty()); ++pass) {
    // The scan writes its marks in ascending order.
    if (!std::is_sorted(marks.begin(), marks.end())) std::sort(marks.begin(), marks.end());
    if (!every_rule) drop_settled_marks(out, marks);
    std::vector<std::size_t> lines = lines_of(out, marks);
    const std::vector<std::size_t> own = own_lines_of(out, line_marks);
    const auto middle = static_cast<std::ptrdiff_t>(lines.size());
    lines.insert(lines.end(), own.begin(), own.end());
    std::inplace_merge(lines.begin(), lines.begin() + middle, lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // Read without writing first: nearly always nothing changes.
    Scanner reread(out, home, false, &lines, every_rule);
    reread.dry();
    reread.run();
    if (!reread.changed()) break;
    Scanner again(out, home, false, &lines, every_rule);
    std::string next = again.run();
    if (next == out) break;
    marks = again.marks();
    line_marks = again.line_marks();
    out = std::move(next);
  }
  return out;
}

// One scan of `text`, in `parts` parts when that is not 0, else in as many
// as its size and the processors call for.
std::string scan_once(std::string_view text, const std::optional<std::string>& home, bool probe,
                      bool* secret, std::size_t parts, bool every_rule) {
  // Decoded until no escape is left to decode ("\\u\\u00410041" spells
  // "\\u0041" once decoded, and 'A' after that).
  std::string decoded;
  for (int round = 0; round < 8 && holds_json_escape(text); ++round) {
    std::string next = decode_json_escapes(text);
    if (next == text) break;
    decoded = std::move(next);
    text = decoded;
  }
  std::string_view home_text = home ? std::string_view(*home) : std::string_view();
  // A home that is the root alone ("/", as a system user's may be) hides no
  // one's name: masking it would take every slash out.
  if (home_text.find_first_not_of('/') == npos) home_text = {};
  if (parts == 0) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    parts = text.size() < kPartedScanFloor
                ? 1
                : std::min<std::size_t>({cores, 8, text.size() / kMinPart});
  }
  if (probe) {
    Scanner scanner(text, home_text, true, nullptr, every_rule);
    scanner.run();
    if (secret) *secret = scanner.found_secret();
    return {};
  }
  if (parts < 2) return redact_until_stable(text, home_text, every_rule);
  // A large text (a log read for the diagnostics bundle) in parts on
  // threads of their own: no rule reads across a part's start.
  std::vector<std::size_t> bounds = part_starts(text, parts);
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(text.size());
  const std::size_t count = bounds.size() - 1;
  std::vector<std::string> outs(count);
  std::vector<std::exception_ptr> errors(count);
  const auto run_part = [&](std::size_t k) {
    try {
      // The first part's output has room for the others after it.
      outs[k] = redact_until_stable(text.substr(bounds[k], bounds[k + 1] - bounds[k]), home_text,
                                    every_rule, k == 0 ? text.size() + text.size() / 16 + 16 : 0);
    } catch (...) {
      errors[k] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<std::size_t> here;  // parts no thread could be started for
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(run_part, k);
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  run_part(0);
  for (const std::size_t k : here) run_part(k);
  for (auto& thread : threads) thread.join();
  for (const auto& error : errors)
    if (error) std::rethrow_exception(error);
  std::size_t total = 0;
  for (const auto& out : outs) total += out.size();
  std::string out = std::move(outs[0]);
  out.reserve(total);
  for (std::size_t k = 1; k < count; ++k) out.append(outs[k]);
  return out;
}

}  // namespace

std::string scan(std::string_view text, const std::optional<std::string>& home, bool probe,
                 bool* secret, std::size_t parts, bool every_rule) {
  std::string out = scan_once(text, home, probe, secret, parts, every_rule);
  // A replacement may leave an escape behind that reads anew once decoded
  // ("\\\\u0041" whose first backslash was taken): decoded and scanned again.
  for (int round = 0; round < 2 && !probe && holds_json_escape(out); ++round)
    out = scan_once(out, home, false, nullptr, parts, every_rule);
  return out;
}

}  // namespace tarnix::redact::detail
