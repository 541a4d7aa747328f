// The detector's rules as the engine and the families of rules see each
// other: the value types a recogniser answers with, the tables they share,
// and each recogniser a file of another family or the engine asks. A
// recogniser is a function of the text and a place in it; it answers the
// span to take out and its replacement, or nothing. Redaction's engine
// (scan.cpp, stable.cpp, parts.cpp, quiet.cpp) asks them at each place a
// shape can start; the word lists they read are in words.h.
#pragma once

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
#include "redact/redact.h"
#include "redact/text.h"
#include "redact/words.h"
#include "util/huge_pages.h"

namespace tarnix::redact::detail {

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '-' || c == '.'; }
} is_scheme_char;

// The start of the scheme name before the "://" at `sep`: the letters,
// digits, '+', '-' and '.' before it, from the first letter on, no further
// back than `floor`; npos when there is no such name.
inline std::size_t scheme_start(std::string_view word, std::size_t floor, std::size_t sep) {
  std::size_t start = sep;
  while (start > floor && sep - start < kMaxSchemeLength && is_scheme_char(word[start - 1]))
    --start;
  while (start < sep && !is_alpha(word[start])) ++start;
  return start < sep ? start : npos;
}

std::size_t unescaped_quote(std::string_view word, std::size_t from);

// The words of a key, lower-cased into one buffer: words are split at
// characters other than letters and digits (bytes of other scripts stay in
// their word), before an upper-case letter that follows a lower-case letter
// or a digit, and before the last upper-case letter of a run that a
// lower-case letter follows ("APIKey" -> "api", "key").
struct KeyWords {
  // Keys of up to kInline bytes (nearly all) are held without allocating
  // (and without clearing: only what add() and key_words() wrote is read).
  static constexpr std::size_t kInline = 96;
  std::array<char, kInline> inline_lower;
  std::string heap_lower;
  std::size_t length = 0;
  std::array<std::pair<std::uint16_t, std::uint16_t>, kInline / 2> inline_spans;
  std::vector<std::pair<std::size_t, std::size_t>> heap_spans;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  std::string_view lowered() const {
    return length <= kInline ? std::string_view(inline_lower.data(), length)
                             : std::string_view(heap_lower);
  }
  std::string_view operator[](std::size_t i) const {
    const std::string_view lower = lowered();
    if (!heap_spans.empty())
      return lower.substr(heap_spans[i].first, heap_spans[i].second - heap_spans[i].first);
    return lower.substr(inline_spans[i].first, inline_spans[i].second - inline_spans[i].first);
  }
  void add(std::size_t begin, std::size_t end) {
    if (length <= kInline)
      inline_spans[count] = {static_cast<std::uint16_t>(begin), static_cast<std::uint16_t>(end)};
    else
      heap_spans.emplace_back(begin, end);
    ++count;
  }
};

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || static_cast<unsigned char>(c) >= 0x80; }
} is_word_byte;

KeyWords key_words(std::string_view key);

// The last word of `key` (key_words()), or "" when it has none.
inline std::string last_key_word(std::string_view key) {
  const KeyWords words = key_words(key);
  return words.size() == 0 ? std::string() : std::string(words[words.size() - 1]);
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Which words of kLocalCredentialWords are written in ASCII alone.
constexpr std::array<bool, kLocalCredentialWords.size()> local_words_in_ascii() {
  std::array<bool, kLocalCredentialWords.size()> ascii{};
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i) {
    ascii[i] = true;
    for (const char c : kLocalCredentialWords[i])
      if (static_cast<unsigned char>(c) >= 0x80) ascii[i] = false;
  }
  return ascii;
}

bool holds_local_credential_word(std::string_view key);

bool could_name_credential(std::string_view key);

enum class KeyClass { None, Weak, Strong };

KeyClass classify_possible_key(std::string_view key);

inline KeyClass classify_key(std::string_view key) {
  if (!could_name_credential(key)) return KeyClass::None;
  return classify_possible_key(key);
}

// What classify_possible_key() and is_code_key() answer for a key, kept for
// the next time the same key is asked about on this thread: a text names
// the same few keys over and over.
struct KeyVerdict {
  static constexpr std::size_t kMaxKey = 40;
  std::array<char, kMaxKey> key;
  std::uint8_t size = 0xFF;  // none held
  KeyClass key_class = KeyClass::None;
  bool code = false;
};

const KeyVerdict& key_verdict(std::string_view key, KeyVerdict& scratch);

inline bool is_digits(std::string_view value) {
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_number(std::string_view value);

constexpr struct {
  bool operator()(char c) const {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
} is_hex;

// A digest as diagnostics show one: 32 or more hexadecimal digits, after an
// optional algorithm label ("sha256:", "sha512-").
inline bool is_digest(std::string_view value) {
  if (const std::size_t sep = value.find_first_of(":-"); sep != npos && sep <= 8)
    value.remove_prefix(sep + 1);
  return value.size() >= 32 && std::all_of(value.begin(), value.end(), is_hex);
}

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }
} is_key_char;

// Whether a key may hold a credential, before its value is known.
inline bool may_name_credential(std::string_view key) {
  if (!could_name_credential(key)) return false;
  KeyVerdict scratch;
  const KeyVerdict& verdict = key_verdict(key, scratch);
  return verdict.key_class != KeyClass::None || verdict.code;
}

std::size_t reference_end(std::string_view text, std::size_t v);

// Whether `value` is wholly a reference to a variable (reference_end()).
inline bool is_variable_reference(std::string_view value) {
  return !value.empty() && (value[0] == '$' || value[0] == '{') &&
         reference_end(value, 0) == value.size();
}

bool is_credential_value(std::string_view key, std::string_view value);

constexpr struct {
  bool operator()(char c) const { return c == ' ' || c == '\t'; }
} is_blank;

// A credential value found in free text: text[begin, end) becomes
// `replacement`.
// What a replacement takes out: the home folder, another user's folder, an
// e-mail address, the query or user name of an address, or a secret.
enum class Kind { Home, Path, Email, Address, Secret };

struct Found {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
  Kind kind = Kind::Secret;
};

std::size_t quoted_end(std::string_view text, std::size_t from, char quote, bool escaped);

inline bool holds_marker(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with(kMarker) || has_at(text, at, "<redacted>");
}

// The start of the unquoted key that ends at `end` (a run of key
// characters), no further back than `floor`; `end` when there is none.
inline std::size_t key_start(std::string_view text, std::size_t floor, std::size_t end) {
  std::size_t k = end;
  while (k > floor && end - k <= kMaxKeyLength && is_key_char(text[k - 1])) --k;
  return k;
}

std::optional<Found> call_argument_value_at(std::string_view text, std::size_t floor,
                                            std::size_t sep);

std::optional<Found> credential_value_at(std::string_view text, std::size_t floor, std::size_t sep,
                                         std::size_t sep_size);

constexpr struct {
  bool operator()(char c) const {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  }
} is_token_char;

std::size_t bearer_separator_end(std::string_view text, std::size_t at);

constexpr struct {
  bool operator()(char c) const { return has_class(c, kShapeClass); }
} is_shape_char;

constexpr struct {
  bool operator()(char c) const { return has_class(c, kBase64UrlClass); }
} is_base64url;

std::size_t token_shape_end(std::string_view text, std::size_t at);

std::optional<std::pair<std::size_t, std::size_t>> email_around(std::string_view text,
                                                                std::size_t floor, std::size_t at,
                                                                std::size_t at_size);

bool is_basic_credentials(std::string_view token);

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
} is_base64_char;

std::size_t private_key_header_end(std::string_view text, std::size_t at);

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '+' || c == '/' || c == '='; }
} is_base64_line_char;

// The first of `list` that `text` holds at `at`, or "".
template <std::size_t N>
std::string_view match_at(std::string_view text, std::size_t at,
                          const std::array<std::string_view, N>& list) {
  if (at + 1 >= text.size()) {
    for (std::string_view item : list)
      if (text.substr(at).starts_with(item)) return item;
    return {};
  }
  for (std::string_view item : list)
    if (item.size() > 1 && item[0] == text[at] && item[1] == text[at + 1] &&
        text.substr(at).starts_with(item))
      return item;
  for (std::string_view item : list)
    if (item.size() == 1 && item[0] == text[at]) return item;
  return {};
}

// The places of the words of a list by their first byte, each byte's words
// in the list's order: words[order[first[b]] .. order[first[b + 1] - 1]]
// start with byte b.
template <std::size_t N>
struct FirstByteIndex {
  std::array<std::uint16_t, N> order{};
  std::array<std::uint16_t, 257> first{};
};

template <std::size_t N>
constexpr FirstByteIndex<N> first_byte_index(const std::array<std::string_view, N>& list) {
  FirstByteIndex<N> made{};
  std::size_t n = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    made.first[b] = static_cast<std::uint16_t>(n);
    for (std::size_t k = 0; k < N; ++k)
      if (!list[k].empty() && static_cast<unsigned char>(list[k][0]) == b)
        made.order[n++] = static_cast<std::uint16_t>(k);
  }
  made.first[256] = static_cast<std::uint16_t>(n);
  return made;
}

// match_at() over a list of non-empty words with its FirstByteIndex: only
// the words that start with the byte at `at` are compared.
template <std::size_t N>
std::string_view match_indexed_at(std::string_view text, std::size_t at,
                                  const std::array<std::string_view, N>& list,
                                  const FirstByteIndex<N>& index) {
  if (at + 1 >= text.size()) return match_at(text, at, list);
  const auto b = static_cast<unsigned char>(text[at]);
  const std::size_t from = index.first[b];
  const std::size_t to = index.first[b + 1];
  for (std::size_t k = from; k < to; ++k) {
    const std::string_view item = list[index.order[k]];
    if (item.size() > 1 && item[1] == text[at + 1] && text.substr(at).starts_with(item))
      return item;
  }
  for (std::size_t k = from; k < to; ++k)
    if (list[index.order[k]].size() == 1) return list[index.order[k]];
  return {};
}

constexpr auto kLocalCredentialIndex = first_byte_index(kLocalCredentialWords);

std::string decode_json_escapes(std::string_view text);

std::size_t encoded_match_end(std::string_view text, std::size_t at, std::string_view literal);

// The value of a word after a blank at `v`: a quoted one's content, or the
// word up to a blank, a line break or a quotation mark.
inline std::pair<std::size_t, std::size_t> spaced_value(std::string_view text, std::size_t v) {
  if (text[v] == '"' || text[v] == '\'') return {v + 1, quoted_end(text, v + 1, text[v], false)};
  std::size_t end = v;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
         text[end] != '"' && text[end] != '\'' && text[end] != ';')
    ++end;
  return {v, end};
}

std::optional<Found> option_value(std::string_view text, std::size_t at);

std::optional<Found> heredoc_body_at(std::string_view text, std::size_t at,
                                     bool once_masked = false, bool opener_only = false);

std::optional<Found> netrc_value(std::string_view text, std::size_t at);

std::size_t credential_element_content(std::string_view text, std::size_t at,
                                       bool over_replaced = false);

std::optional<Found> xml_value(std::string_view text, std::size_t at);

// "Basic" and the base64 user:password after it, without a header name.
inline std::optional<Found> basic_credentials_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "basic")) return std::nullopt;
  const std::size_t token = run_end(text, at + 5, is_blank);
  if (token == at + 5) return std::nullopt;
  const std::size_t end = run_end(text, token, is_base64_char);
  if (!is_basic_credentials(text.substr(token, end - token))) return std::nullopt;
  return Found{token, end, std::string(kMarker)};
}

std::optional<Found> bearer_at(std::string_view text, std::size_t at);

// The body of a private key in its text container, from its header line
// (whose "PRIVATE KEY" starts at `at`) up to its end line ("-----END ",
// "---- END ") or, without one, to the end of the text.
inline std::optional<Found> private_key_at(std::string_view text, std::size_t at) {
  if (!has_at(text, at, "PRIVATE KEY")) return std::nullopt;
  const std::size_t body = private_key_header_end(text, at);
  if (body == npos || holds_marker(text, body)) return std::nullopt;
  std::size_t end = std::min(text.find("-----END ", body), text.find("---- END ", body));
  if (end == npos) end = text.size();
  return Found{body, end, std::string(kMarker)};
}

std::optional<Found> putty_key_at(std::string_view text, std::size_t at);

std::optional<Found> path_secret_at(std::string_view text, std::size_t at);

// Whether only blanks stand before `at` on its line.
inline bool opens_line(std::string_view text, std::size_t at) {
  while (at > 0 && is_blank(text[at - 1])) --at;
  return at == 0 || text[at - 1] == '\n';
}

// The start of the line `at` is on, no further back than `floor`.
inline std::size_t line_start_of(std::string_view text, std::size_t floor, std::size_t at) {
  if (at <= floor) return at;
  const void* feed = ::memrchr(text.data() + floor, '\n', at - floor);
  return feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1 : floor;
}

std::size_t line_end_of(std::string_view text, std::size_t from);

// Where the words of a line that a rule reads from `start` to `at` begin:
// after the last replacement among them, if any. What a replacement took
// out may have joined lines, and a rule must not read a joined line
// differently the second time.
inline std::size_t after_last_marker(std::string_view text, std::size_t start, std::size_t at) {
  const std::size_t marker = text.substr(start, at - start).rfind(kMarker);
  return marker == npos ? start : start + marker + kMarker.size();
}

bool program_before(std::string_view text, std::size_t at, std::string_view name);

std::optional<Found> client_password_at(std::string_view text, std::size_t at);

// Whether a word of `letters` letters and digits from the first letter
// `first` (lower-cased) may name a command command_argument_at() reads:
// htpasswd, rabbitmqctl, net, mysqladmin, mc, sqlplus, schtasks, ConvertTo-.
constexpr bool names_argument_command(char first, std::size_t letters) {
  switch (first) {
    case 'h':
      return letters == 8;
    case 'r':
      return letters == 11;
    case 'n':
      return letters == 3;
    case 'm':
      return letters == 10 || letters == 2;
    case 's':
      return letters == 7 || letters == 8;
    case 'c':
      return letters == 9;
    default:
      return false;
  }
}

std::size_t command_start_before(std::string_view text, std::size_t at);

std::optional<Found> piped_secret_at(std::string_view text, std::size_t at);

std::optional<Found> here_string_at(std::string_view text, std::size_t at);

std::optional<Found> process_substitution_at(std::string_view text, std::size_t at);

std::optional<Found> command_argument_at(std::string_view text, std::size_t at);

std::optional<Found> encoded_userinfo_at(std::string_view text, std::size_t at);

bool reads_as_secret(std::string_view value);

std::optional<Found> secret_among_words(std::string_view text, std::size_t v, int limit);

std::optional<std::size_t> qualified_separator_at(std::string_view text, std::size_t v);

bool qualified_value_kept(std::string_view value);

std::optional<Found> labelled_value(std::string_view text, std::size_t v, bool needs_copula);

bool counted_number_after(std::string_view text, std::size_t after);

// A value after a credential word of kLocalCredentialWords, followed by a
// separator (':', '=', '：', '＝'), a particle ("是", "は", "는", ...), a
// copula ("это", "—", ...) or some of them (labelled_value()).
//   "密码: 天王盖地虎" -> "密码: [redacted]";  "密码是abc" -> "密码是[redacted]"
//   "Пароль — Qw3rty" -> "Пароль — [redacted]"
inline std::optional<Found> local_credential_at(std::string_view text, std::size_t at) {
  const std::string_view word =
      match_indexed_at(text, at, kLocalCredentialWords, kLocalCredentialIndex);
  if (word.empty() || counted_number_after(text, at + word.size())) return std::nullopt;
  return labelled_value(text, at + word.size(), false);
}

std::optional<Found> latin_label_at(std::string_view text, std::size_t at);

// The first three bytes of a word, lower-cased, hashed into 16 bits: a
// word of a list can start at `at` only where its hash is marked. A word of
// two bytes ("pw") is marked with each ASCII byte that ends a word after it.
// The marks are bits, 8 KiB a table, so that a table stays in the nearest
// cache while a long text is read.
using TrigramTable = std::array<std::uint64_t, (1 << 16) / 64>;

constexpr std::size_t label_trigram(unsigned char a, unsigned char b, unsigned char c) {
  return ((static_cast<std::size_t>(a) * 131 + b) * 131 + c) & 0xFFFF;
}

constexpr void mark_trigram(TrigramTable& made, std::size_t hash) {
  made[hash / 64] |= std::uint64_t{1} << (hash % 64);
}

template <std::size_t N>
constexpr void mark_trigrams(TrigramTable& made, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    const auto a = static_cast<unsigned char>(word[0]);
    const auto b = static_cast<unsigned char>(word[1]);
    if (word.size() > 2) {
      mark_trigram(made, label_trigram(a, b, static_cast<unsigned char>(word[2])));
      continue;
    }
    for (int c = 0; c < 0x80; ++c)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
        mark_trigram(made, label_trigram(a, b, static_cast<unsigned char>(c)));
  }
}

constexpr TrigramTable latin_label_trigrams() {
  TrigramTable made{};
  mark_trigrams(made, kLatinLabelWords);
  return made;
}

constexpr TrigramTable kLatinLabelTrigrams = latin_label_trigrams();

bool trigram_marked(const TrigramTable& table, std::string_view text, std::size_t at);

// Whether a word of kLatinLabelWords may start at `at`.
inline bool may_start_latin_label(std::string_view text, std::size_t at) {
  return trigram_marked(kLatinLabelTrigrams, text, at);
}

std::size_t content_start_of(std::string_view text, std::size_t start);

bool is_delimiter_row(std::string_view text, std::size_t start, std::size_t at);

bool holds_whole_word(std::string_view lower, std::string_view word);

bool label_names_secret(std::string_view label);

std::optional<Found> local_label_alone_value(std::string_view text, std::size_t at,
                                             std::size_t word_size);

// Whether the line `line` ends (blanks aside) with a credential word of
// kLocalCredentialWords, whose value local_label_alone_value() reads on
// the next line.
inline bool ends_with_local_word(std::string_view line) {
  while (!line.empty() && (is_blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
  return std::any_of(kLocalCredentialWords.begin(), kLocalCredentialWords.end(),
                     [&](std::string_view word) { return line.ends_with(word); });
}

std::optional<Found> next_line_value(std::string_view text, std::size_t floor, std::size_t sep,
                                     std::size_t sep_size);

bool announces_secret(std::string_view line, bool once_masked = false);

std::optional<Found> announced_value_at(std::string_view text, std::size_t at);

std::optional<Found> pgpass_line_at(std::string_view text, std::size_t at);

// A quoted or bare value at `v` on its line: a quoted one's content, else
// the word.
inline std::optional<Found> word_value(std::string_view text, std::size_t v) {
  if (v >= text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

std::optional<Found> directive_value_at(std::string_view text, std::size_t at);

bool looks_random_value(std::string_view value);

std::optional<Found> spaced_directive_at(std::string_view text, std::size_t k, std::size_t key_end);

[[gnu::noinline]] std::optional<Found> header_setting_at(std::string_view text, std::size_t k);

// A setting of Gradle's and Kotlin's build scripts and of other DSLs: a
// camel-case key that names a credential, a blank and a quoted value
// ("storePassword 'X'", "keyPassword \"X\""), at the key [k, key_end) that
// opens its line's words or follows a blank.
[[gnu::always_inline]] inline std::optional<Found> camel_quoted_setting_at(std::string_view text,
                                                                           std::size_t k,
                                                                           std::size_t key_end) {
  if (k > 0 && !is_blank(text[k - 1]) && text[k - 1] != '\n' && text[k - 1] != '\r')
    return std::nullopt;
  if (key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || (text[v] != '"' && text[v] != '\'')) return std::nullopt;
  bool camel = false;
  for (std::size_t i = k + 1; i < key_end && !camel; ++i)
    camel = is_upper(text[i]) && is_lower_or_digit(text[i - 1]);
  if (!camel) return std::nullopt;
  const std::string_view key = text.substr(k, key_end - k);
  if (!names_credential(key)) return std::nullopt;
  const std::size_t end = quoted_end(text, v + 1, text[v], false);
  if (end == v + 1 || end == text.size() || text[end] != text[v] || holds_marker(text, v + 1) ||
      !is_credential_value(key, text.substr(v + 1, end - (v + 1))))
    return std::nullopt;
  return Found{v + 1, end, std::string(kMarker)};
}

std::optional<Found> typed_secret_at(std::string_view text, std::size_t at, std::size_t word);

std::optional<Found> app_password_at(std::string_view text, std::size_t at, std::size_t word);

std::size_t seed_words_end(std::string_view text, std::size_t v);

std::vector<Found> ftp_script_logins(std::string_view text, std::size_t at);

std::optional<Found> seed_words_at(std::string_view text, std::size_t at, std::size_t word);

std::optional<Found> backlog_command_at(std::string_view text, std::size_t k, std::size_t word_end);

std::optional<Found> spaced_setting_at(std::string_view text, std::size_t k);

inline std::optional<Found> setting_at(std::string_view text, std::size_t at) {
  if (has_at(text, at, "ENV ")) return spaced_setting_at(text, run_end(text, at + 4, is_blank));
  if (starts_with_ci(text, at, "configure set ")) {
    const std::size_t key = run_end(text, at + 14, is_blank);
    return spaced_setting_at(text, key);
  }
  return std::nullopt;
}

std::optional<Found> shell_variable_at(std::string_view text, std::size_t at);

std::optional<Found> identified_by_at(std::string_view text, std::size_t at);

std::optional<Found> sql_literal_at(std::string_view text, std::size_t at);

// The literal given to SQL's password function at `at` (after blanks):
// "PASSWORD('X')" and "OLD_PASSWORD('X')".
inline std::optional<Found> sql_password_call_at(std::string_view text, std::size_t at) {
  at = run_end(text, at, is_blank);
  if (starts_with_ci(text, at, "old_")) at += 4;
  if (!starts_with_ci(text, at, "password")) return std::nullopt;
  const std::size_t open = run_end(text, at + 8, is_blank);
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  return sql_literal_at(text, open + 1);
}

std::optional<Found> sql_password_at(std::string_view text, std::size_t at);

std::vector<Found> sql_insert_secrets(std::string_view text, std::size_t at);

std::vector<Found> sql_procedure_secrets(std::string_view text, std::size_t at,
                                         std::size_t name_end);

std::optional<Found> define_at(std::string_view text, std::size_t at);

std::optional<Found> oracle_thin_at(std::string_view text, std::size_t floor, std::size_t sep);

// Longest log prefix read before a line's content.
constexpr std::size_t kMaxLogPrefix = 160;

// Whether the row on the line that starts at `start` (ending at `end`)
// opens a body that runs on over the lines after it: a private key's
// ("-----BEGIN ... PRIVATE KEY-----") or a here-document's that feeds a
// credential. The body takes a delimiter row under it, so the row heads
// no table: read as a header, its cells would be kept on the first pass
// and masked on the next, once the body's replacement took the delimiter.
inline bool row_opens_body(std::string_view text, std::size_t start, std::size_t end) {
  const std::string_view line = text.substr(start, end - start);
  for (std::size_t k = line.find("PRIVATE KEY"); k != npos; k = line.find("PRIVATE KEY", k + 1))
    if (auto body = private_key_at(text, start + k); body && body->end > end) return true;
  for (std::size_t k = line.find("<<"); k != npos; k = line.find("<<", k + 2))
    if (auto body = heredoc_body_at(text, start + k); body && body->end > end) return true;
  return false;
}

// Whether [begin, end), a table cell's content, opens a body on the lines
// after it: a private key's header line, or a here-document's "<<" whose
// command names a credential. The body's rule masks what follows; the cell
// masked would take the opener and leave the body in clear. Read the same
// once the body is masked.
inline bool cell_opens_body(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view cell = text.substr(begin, end - begin);
  for (std::size_t k = cell.find("PRIVATE KEY"); k != npos; k = cell.find("PRIVATE KEY", k + 1))
    if (private_key_header_end(text, begin + k) != npos) return true;
  for (std::size_t k = cell.find("<<"); k != npos; k = cell.find("<<", k + 2))
    if (heredoc_body_at(text, begin + k, false, true)) return true;
  return false;
}

// The content of the cell that starts after the '|' at `bar`, without the
// blanks and the code or emphasis marks around it: [begin, end), and where
// the cell closes (its '|', or the line's end when none closes it).
struct TableCell {
  std::size_t begin;
  std::size_t end;
  std::size_t close;
};

TableCell table_cell_after(std::string_view text, std::size_t bar);

// Whether a cell reads as a column's name: up to 32 letters, blanks, '_',
// '-' and '.', no digits ("Notes", "Last used").
inline bool reads_as_column_name(std::string_view cell) {
  if (cell.empty() || cell.size() > 32) return false;
  for (const char c : cell)
    if (!(is_alpha(c) || is_blank(c) || c == '_' || c == '-' || c == '.' ||
          static_cast<unsigned char>(c) >= 0x80))
      return false;
  return true;
}

// How the cells of a table without bars are parted: a tab, a comma, a
// semicolon, or a run of two blanks or more (columns aligned by blanks).
enum class ColumnSep : std::uint8_t { None, Tab, Comma, Semicolon, Blanks };

constexpr std::size_t kMaxColumns = 16;

// The cells of the line [begin, end) parted by `sep`, their blanks trimmed.
struct ColumnCells {
  std::array<std::pair<std::size_t, std::size_t>, kMaxColumns> cells{};
  std::size_t count = 0;
};

bool split_columns(std::string_view text, std::size_t begin, std::size_t end, ColumnSep sep,
                   ColumnCells& out);

// Whether a cell only says whether something is there ("yes", "false",
// "-"), as under a column "password set".
inline bool answers_yes_or_no(std::string_view cell) {
  constexpr auto kAnswers = std::to_array<std::string_view>(
      {"yes", "no", "y", "n", "true", "false", "-", "none", "null", "n/a", "set", "unset"});
  const std::string lower = ascii_lower(cell);
  return std::find(kAnswers.begin(), kAnswers.end(), std::string_view(lower)) != kAnswers.end();
}

unsigned header_seps(std::string_view text, std::size_t begin, std::size_t end);

// The start of the line before the one that starts at `start`, or npos.
inline std::size_t previous_line_start(std::string_view text, std::size_t start) {
  if (start == 0) return npos;
  std::size_t p = start - 1;
  if (p > 0 && text[p - 1] == '\r') --p;
  return line_start_of(text, 0, p);
}

std::size_t row_bar_of(std::string_view text, std::size_t start);

bool is_border_line(std::string_view text, std::size_t start);

bool is_box_header(std::string_view text, std::size_t start);

// A body row of a Markdown table written without outer bars ("Username |
// Password", "-------- | --------", "admin | X"): the row's content and its
// header's.
struct BarlessRow {
  std::pair<std::size_t, std::size_t> row;
  std::pair<std::size_t, std::size_t> names;
};

std::optional<BarlessRow> barless_body_row_of(std::string_view text, std::size_t start);

std::optional<Found> barless_cell_at(std::string_view text, std::size_t floor, std::size_t bar,
                                     const BarlessRow& body, std::size_t column);

// Whether the text of a pattern an expect script waits for asks for a
// secret: it holds a label of kLatinLabelWords (the short ones as words of
// their own) or of kLocalCredentialWords, or "assw", what a glob such as
// "*assword:" keeps of "password" whatever its first letter's case.
inline bool prompt_asks_secret(std::string_view pattern) {
  const std::string lower = ascii_lower(pattern);
  if (lower.find("assw") != npos) return true;
  for (const std::string_view word : kLatinLabelWords)
    if (word.size() <= 4 ? holds_whole_word(lower, word) : lower.find(word) != npos) return true;
  return holds_local_credential_word(pattern);
}

std::optional<Found> expect_send_at(std::string_view text, std::size_t at);

constexpr struct {
  bool operator()(char c) const { return has_class(c, kRandomClass); }
} is_random_char;

bool randomish_piece(std::string_view piece);

inline bool is_uuid(std::string_view run) {
  if (run.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? run[i] != '-' : !is_hex(run[i])) return false;
  }
  return true;
}

// A trace context header's value: version, trace id, span id and flags in
// hexadecimal digits ("00-<32>-<16>-01").
inline bool is_trace_context(std::string_view run) {
  if (run.size() != 55) return false;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const bool dash = i == 2 || i == 35 || i == 52;
    if (dash ? run[i] != '-' : !is_hex(run[i])) return false;
  }
  return true;
}

// Whether a key's words label a trace or span id ("trace_id", "spanId",
// "parent_span_id", "traceparent"): ids that tie records of one request
// together, no secret.
inline bool labels_trace_id(const KeyWords& words) {
  const std::size_t n = words.size();
  if (n == 0) return false;
  const std::string_view last = words[n - 1];
  if (last == "traceparent" || last == "traceid" || last == "spanid") return true;
  return last == "id" && n >= 2 && (words[n - 2] == "trace" || words[n - 2] == "span");
}

// Whether the run at `begin` is a digest with its label: the label before
// it on its line (its key's last word, separated by blanks, ':', '=', '"'
// or '\''), or its own prefix ("sha512-..."); or a trace or span id under
// its label.
// Whether `label` is a digest's algorithm written with '-' or '_' inside
// ("SHA-256", "sha_512", "SHA-1").
inline bool names_algorithm(std::string_view label) {
  if (label.size() > 12) return false;
  std::string squashed;
  for (const char c : label)
    if (c != '-' && c != '_') squashed.push_back(lower(c));
  return squashed.size() < label.size() && one_of(std::string_view(squashed), kDigestLabels);
}

bool is_known_id(std::string_view value);

bool labelled_id(std::string_view text, std::size_t begin, std::size_t end);

// Prefixes of ids the service and the app give requests: no secret.
inline bool is_request_id(std::string_view run) {
  return run.starts_with("req_");
}

std::optional<Found> random_token_at(std::string_view text, std::size_t at, std::size_t& scanned);

std::pair<std::size_t, std::size_t> label_value_span(std::string_view text, std::size_t v);

// The label before the separator at `sep`: the run of letters, digits,
// '_', '-', '.' and bytes of other scripts that ends there (blanks and a
// closing quotation mark passed over), and up to three words before it on
// its line. [begin, end) of the label, with `last` the start of its last
// run; begin == end when no word stands before the separator.
struct LabelSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t last = 0;
};

LabelSpan label_before(std::string_view text, std::size_t sep);

std::optional<Found> seed_phrase_after_label(std::string_view text, std::size_t sep,
                                             std::size_t sep_size);

bool is_pair_label(std::string_view text, const LabelSpan& label);

std::optional<Found> credential_pair_at(std::string_view text, std::size_t v);

bool opens_label_value(std::string_view text, std::size_t sep, std::size_t sep_size);

std::optional<Found> label_value_at(std::string_view text, std::size_t sep, std::size_t sep_size);

// A user name and password pair after a label of kPairLabelWords and the
// separator of `sep_size` bytes at `sep` (credential_pair_at()), read
// before the key rules, which would take the user name alone.
inline std::optional<Found> labelled_pair_at(std::string_view text, std::size_t sep,
                                             std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return std::nullopt;
  auto pair = credential_pair_at(text, sep + sep_size);
  if (!pair || !is_pair_label(text, label_before(text, sep))) return std::nullopt;
  return pair;
}

// Whether label_value_at() or labelled_pair_at() may take something at the
// separator at `sep`,
// whatever the label before it: what quiet_line() asks.
inline bool may_hold_label_value(std::string_view text, std::size_t sep, std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return false;
  const auto [begin, end] = label_value_span(text, sep + sep_size);
  if (looks_random_value(text.substr(begin, end - begin))) return true;
  return credential_pair_at(text, sep + sep_size).has_value() &&
         is_pair_label(text, label_before(text, sep));
}

[[gnu::noinline]] std::optional<Found> value_named_after_at(std::string_view text,
                                                            std::size_t floor, std::size_t at);

// The home rule at `at`: `home`, as written or with any of its bytes
// percent-encoded.
inline std::optional<Found> home_at(std::string_view text, std::size_t at, std::string_view home) {
  const std::size_t end = encoded_match_end(text, at, home);
  if (end == npos) return std::nullopt;
  return Found{at, end, "<home>", Kind::Home};
}

std::optional<Found> path_prefix_at(std::string_view text, std::size_t at);

std::optional<Found> encoded_path_prefix_at(std::string_view text, std::size_t at);

// Whether `c` may continue a word: a token, a key or a name.
[[gnu::always_inline]] inline bool continues_word(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  const char c = text[at - 1];
  // A letter right after a backslash ends an escape ("\\n" inside a JSON
  // string), not a word.
  if (at > 1 && text[at - 2] == '\\' && is_alpha(c)) return false;
  return is_alnum(c) || c == '_';
}

// First bytes of the words of kLocalCredentialWords, and their first two.
constexpr std::array<bool, 256> local_word_starts() {
  std::array<bool, 256> starts{};
  for (std::string_view word : kLocalCredentialWords)
    starts[static_cast<unsigned char>(word[0])] = true;
  return starts;
}

constexpr std::array<bool, 256> kLocalWordStarts = local_word_starts();

const std::vector<bool>& local_word_pairs();

// Whether a word of kLocalCredentialWords may start at `at`.
inline bool may_start_local_word(std::string_view text, std::size_t at) {
  if (!kLocalWordStarts[static_cast<unsigned char>(text[at])] || at + 1 >= text.size())
    return false;
  return local_word_pairs()[static_cast<unsigned char>(text[at]) << 8 |
                            static_cast<unsigned char>(text[at + 1])];
}

// Characters that end an address's authority for address_at(): '/', '"',
// '\\', '<', '>', tab and carriage return.
constexpr std::array<bool, 256> authority_ends() {
  std::array<bool, 256> on{};
  for (const char c : std::string_view("/\"\\<>\t\r")) on[static_cast<unsigned char>(c)] = true;
  return on;
}

constexpr std::array<bool, 256> kAuthorityEnds = authority_ends();

inline bool ends_authority(char c) {
  return kAuthorityEnds[static_cast<unsigned char>(c)];
}

bool quiet_line(std::string_view text, std::size_t begin, std::size_t end);

std::vector<std::size_t> lines_of(std::string_view text, const std::vector<std::size_t>& marks);

std::vector<std::size_t> own_lines_of(std::string_view text, const std::vector<std::size_t>& marks);

void drop_settled_marks(std::string_view out, std::vector<std::size_t>& marks);

// Whether the text holds a JSON escape that the rules should see decoded.
inline bool holds_json_escape(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != npos && at + 1 < text.size();
       at = text.find('\\', at + 2)) {
    if (text[at + 1] == 'u' || text[at + 1] == '/') return true;
  }
  return false;
}

// Texts from this size on are scanned in parts side by side.
constexpr std::size_t kPartedScanFloor = 4u << 20;

constexpr std::size_t kMinPart = 2u << 20;

std::vector<std::size_t> part_starts(std::string_view text, std::size_t parts);

std::string scan(std::string_view text, const std::optional<std::string>& home, bool probe,
                 bool* secret, std::size_t parts = 0, bool every_rule = false);

}  // namespace tarnix::redact::detail
