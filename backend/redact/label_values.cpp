// Values that read as random after any label, user name and password
// pairs, recovery phrases, and values named as secrets after them.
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

// Whether `value` is a span of time written with units ("1h23m45s",
// "250ms", "1.5s").
bool is_duration(std::string_view value) {
  std::size_t p = 0;
  bool any = false;
  while (p < value.size()) {
    const std::size_t digits =
        run_end(value, p, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (digits == p) return false;
    const std::size_t unit = run_end(value, digits, [](char c) { return c >= 'a' && c <= 'z'; });
    const std::string_view word = value.substr(digits, unit - digits);
    if (word != "ns" && word != "us" && word != "ms" && word != "s" && word != "m" && word != "h" &&
        word != "d" && word != "w" && word != "y" && word != "min" && word != "sec")
      return false;
    any = true;
    p = unit;
  }
  return any;
}

// Whether the label [begin, end) names a credential in any language the
// rules know.
bool label_holds_credential_word(std::string_view label) {
  if (label.empty()) return false;
  if (names_credential(label)) return true;
  for (std::size_t p = 0; p < label.size();) {
    const std::size_t q = run_end(label, p, [](char c) { return !is_blank(c); });
    if (q > p && names_credential(label.substr(p, q - p))) return true;
    p = run_end(label, q, is_blank);
  }
  return holds_local_credential_word(label) || label_names_secret(label);
}

}  // namespace

// The value after a label's separator, from `v` on (blanks skipped), as
// label_value_at() reads it: inside quotation marks when it opens with one
// (closed on its line), else up to a blank or a mark that ends a value,
// without a '.', ',', ';' or ':' that ends it. [begin, end), or an empty
// span when there is none.
std::pair<std::size_t, std::size_t> label_value_span(std::string_view text, std::size_t v) {
  v = run_end(text, v, is_blank);
  if (v >= text.size()) return {v, v};
  if (text[v] == '"' || text[v] == '\'') {
    const std::size_t end = text.find_first_of(text[v] == '"' ? "\"\r\n" : "'\r\n", v + 1);
    if (end == npos || text[end] != text[v]) return {v, v};
    return {v + 1, end};
  }
  std::size_t end = text.find_first_of(" \t\r\n\"'<>()[]{},;`|", v);
  if (end == npos) end = text.size();
  while (end > v && (text[end - 1] == '.' || text[end - 1] == ':')) --end;
  return {v, end};
}

// Whether `value` is an id of a known kind, optionally after a prefix of
// lower-case letters and '_' or '-' ("up_01HZX...", "i-0abc12def3456"):
// a UUID, a ULID (26 of Crockford's base-32 upper-case characters, its
// time first), hexadecimal digits after a prefix, or a request id.
bool is_known_id(std::string_view value) {
  if (is_uuid(value) || is_request_id(value)) return true;
  std::size_t p = run_end(value, 0, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  const bool prefixed =
      p > 0 && p <= 16 && p < value.size() && (value[p - 1] == '_' || value[p] == '-');
  if (prefixed && value[p] == '-') ++p;
  if (!prefixed) p = 0;
  const std::string_view body = value.substr(p);
  if (is_uuid(body)) return true;
  if (body.size() == 26 && body[0] >= '0' && body[0] <= '7' &&
      std::all_of(body.begin(), body.end(), [](char c) {
        return (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z' && c != 'I' && c != 'L' && c != 'O' && c != 'U');
      }))
    return true;
  return prefixed && body.size() >= 8 && std::all_of(body.begin(), body.end(), is_hex);
}

// Whether `value`, read after a label, looks drawn at random rather than
// written as a figure: 8 to 128 printable ASCII characters, letters and
// digits both, whose classes (digit, upper-case, lower-case; a capital
// opening a word aside) change three times or more within a run of eight
// letters and digits or more, or five times in all ("Xy7kLm2q",
// "Tr0ub4dor&3"); not a version, a date, a duration, a path, an address,
// an e-mail address, a variable, a hexadecimal number, a pair of its own
// (holding ':' or '='), nor an id of a known kind (is_known_id()).
bool looks_random_value(std::string_view value) {
  if (value.size() < 8 || value.size() > 128) return false;
  const char first = value.front();
  if (first == '/' || first == '~' || first == '.' || first == '$' || first == '%' ||
      first == '-' || first == '#' || first == '&' || first == '*')
    return false;
  std::size_t digits = 0;
  std::size_t letters = 0;
  std::size_t changes = 0;
  bool run_random = false;
  std::size_t run = 0;
  std::size_t run_changes = 0;
  int last = -1;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u >= 0x7F || c == '@' || c == '\\') return false;
    if (!is_alnum(c)) {
      last = -1;
      run = 0;
      run_changes = 0;
      continue;
    }
    const int cls = (c >= '0' && c <= '9') ? 0 : (is_upper(c) ? 1 : 2);
    (cls == 0 ? digits : letters) += 1;
    if (last >= 0 && cls != last && !(last == 1 && cls == 2)) {
      ++changes;
      ++run_changes;
    }
    last = cls;
    ++run;
    run_random |= run >= 8 && run_changes >= 3;
  }
  if (digits == 0 || letters < 2 || !(run_random || changes >= 5)) return false;
  if (value.find("://") != npos || is_known_id(value)) return false;
  // A pair of its own ("hash=...", "id:..."): its separator is read for
  // itself. A '=' may only pad the end.
  if (value.find(':') != npos) return false;
  if (const std::size_t eq = value.find('=');
      eq != npos && value.find_first_not_of('=', eq) != npos)
    return false;
  // Percent-encoded text is the address rules'.
  for (std::size_t pct = value.find('%'); pct != npos; pct = value.find('%', pct + 1))
    if (pct + 2 < value.size() && is_hex(value[pct + 1]) && is_hex(value[pct + 2])) return false;
  // A version ("v2.14.0-rc1"), a date or a time ("2026-12-31T10:00:00Z").
  std::size_t p = first == 'v' || first == 'V' ? 1 : 0;
  const std::size_t lead = run_end(value, p, [](char c) { return c >= '0' && c <= '9'; });
  if (lead > p && lead < value.size() && (value[lead] == '.' || value[lead] == '-') &&
      lead + 1 < value.size() && value[lead + 1] >= '0' && value[lead + 1] <= '9')
    return false;
  if (is_duration(value)) return false;
  // A hexadecimal number ("0x7ffd4a3b").
  return !(value.starts_with("0x") || value.starts_with("0X"));
}

LabelSpan label_before(std::string_view text, std::size_t sep) {
  constexpr std::size_t kMaxLabel = 64;
  const auto label_byte = [](char c) {
    return is_alnum(c) || c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  };
  std::size_t end = sep;
  while (end > 0 && sep - end < 4 && is_blank(text[end - 1])) --end;
  if (end > 0 && (text[end - 1] == '"' || text[end - 1] == '\'')) --end;
  LabelSpan label{end, end, end};
  std::size_t p = end;
  for (int words = 0; words < 4; ++words) {
    std::size_t q = p;
    while (q > 0 && end - q < kMaxLabel && label_byte(text[q - 1])) --q;
    if (q == p) break;
    if (words == 0) label.last = q;
    label.begin = q;
    p = q;
    while (p > 0 && is_blank(text[p - 1])) --p;
    if (p == q || p == 0) break;
  }
  return label;
}

// A wallet's recovery phrase (seed_words_end()) after the separator of
// `sep_size` bytes at `sep` whose label names restore or recovery words or
// a phrase, in any language ("wallet restore words: ...", "復元フレーズ：...").
std::optional<Found> seed_phrase_after_label(std::string_view text, std::size_t sep,
                                             std::size_t sep_size) {
  const std::size_t v = run_end(text, sep + sep_size, is_blank);
  // Twelve words take 35 characters or more, lower-case letters and blanks.
  constexpr std::size_t kShortest = 12 * 2 + 11;
  if (v + kShortest > text.size()) return std::nullopt;
  for (std::size_t p = v; p < v + kShortest; ++p)
    if (!((text[p] >= 'a' && text[p] <= 'z') || text[p] == ' ')) return std::nullopt;
  const LabelSpan label = label_before(text, sep);
  if (label.begin == label.end) return std::nullopt;
  const std::string lower = ascii_lower(text.substr(label.begin, label.end - label.begin));
  if (std::none_of(kRestoreLabelWords.begin(), kRestoreLabelWords.end(),
                   [&](std::string_view word) { return lower.find(word) != npos; }))
    return std::nullopt;
  const std::size_t end = seed_words_end(text, v);
  if (end == v) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// Whether the last run of a label is a word of kPairLabelWords or ends in
// one of kPairLabelLocalWords.
bool is_pair_label(std::string_view text, const LabelSpan& label) {
  if (label.begin == label.end) return false;
  const std::string last = ascii_lower(text.substr(label.last, label.end - label.last));
  if (one_of(std::string_view(last), kPairLabelWords)) return true;
  const std::string_view whole = text.substr(label.begin, label.end - label.begin);
  return std::any_of(kPairLabelLocalWords.begin(), kPairLabelLocalWords.end(),
                     [&](std::string_view word) { return whole.ends_with(word); });
}

// A user name and its password written as a pair after a label that heads
// them, at `v`: "admin / X", "bob@example.com / X", "admin/X". Both are
// taken: [begin, end) from the user name to the password's end.
std::optional<Found> credential_pair_at(std::string_view text, std::size_t v) {
  v = run_end(text, v, is_blank);
  if (v >= text.size() || holds_marker(text, v)) return std::nullopt;
  const auto user_char = [](char c) {
    return !is_blank(c) && c != '/' && c != '\r' && c != '\n' && c != '"' && c != '\'';
  };
  const std::size_t user_end = run_end(text, v, user_char);
  if (user_end == v || user_end - v > 128) return std::nullopt;
  std::size_t slash = run_end(text, user_end, is_blank);
  if (slash >= text.size() || text[slash] != '/') return std::nullopt;
  const std::size_t pw = run_end(text, slash + 1, is_blank);
  if (pw >= text.size() || text[pw] == '\r' || text[pw] == '\n' || text[pw] == '/' ||
      (slash > user_end) != (pw > slash + 1))
    return std::nullopt;
  const std::size_t end = run_end(text, pw, [](char c) {
    return !is_blank(c) && c != '\r' && c != '\n' && c != '"' && c != '\'';
  });
  // A password of four characters or more ("bob / 2 attempts" is none).
  if (end - pw < 4 || holds_marker(text, pw)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// Whether a value may follow the separator of `sep_size` bytes at `sep`
// for label_value_at(): ':' before a blank, '=' or "=>", the full-width
// ones.
bool opens_label_value(std::string_view text, std::size_t sep, std::size_t sep_size) {
  const std::size_t after = sep + sep_size;
  if (after >= text.size()) return false;
  if (sep_size == 1 && text[sep] == ':') return is_blank(text[after]);
  return true;
}

// A value after any short label and a separator, whatever the label's
// language (label_before()), that looks random (looks_random_value()),
// unless the label's last word says it is a figure of a kind
// (kFigureLabelWords: an id, a version, a digest, ...) and names no
// credential, or it is hexadecimal digits under a digest's label.
//   "Mật khẩu: Xy7kLm2q" -> "Mật khẩu: [redacted]"
//   "upload id: up_01HZX..." -> unchanged
std::optional<Found> label_value_at(std::string_view text, std::size_t sep, std::size_t sep_size) {
  if (!opens_label_value(text, sep, sep_size)) return std::nullopt;
  const auto [begin, end] = label_value_span(text, sep + sep_size);
  // A value that a replacement follows at once was longer before it, and
  // read so on the first pass.
  if (end == begin || holds_marker(text, begin) || (end < text.size() && holds_marker(text, end)))
    return std::nullopt;
  const std::string_view value = text.substr(begin, end - begin);
  if (!looks_random_value(value)) return std::nullopt;
  const LabelSpan label = label_before(text, sep);
  if (label.begin == label.end) return std::nullopt;
  const KeyWords words = key_words(text.substr(label.last, label.end - label.last));
  if (words.size() > 0) {
    const std::string_view last = words[words.size() - 1];
    if ((one_of(last, kDigestLabels) || one_of(last, kHashWords) ||
         names_algorithm(text.substr(label.last, label.end - label.last))) &&
        std::all_of(value.begin(), value.end(), is_hex))
      return std::nullopt;
    if ((one_of(last, kFigureLabelWords) || one_of(last, kDigestLabels)) &&
        !label_holds_credential_word(text.substr(label.begin, label.end - label.begin)))
      return std::nullopt;
  }
  // Hexadecimal digits under a label that names a digest of something
  // ("SHA-256 checksum of skill archive = <hex>") and no credential.
  if (std::all_of(value.begin(), value.end(), is_hex)) {
    const std::string_view phrase = text.substr(label.begin, label.end - label.begin);
    const KeyWords all = key_words(phrase);
    bool digest = false;
    for (std::size_t i = 0; i < all.size(); ++i) digest = digest || one_of(all[i], kHashWords);
    if (digest && !label_holds_credential_word(phrase)) return std::nullopt;
  }
  return Found{begin, end, std::string(kMarker)};
}

// A value that reads as random (looks_random_value()) named as a secret
// after it, at the word at `at` that joins them: "X is my password",
// "use X as the passphrase", "X ist das Passwort". The value is the word
// right before, quoted or not, no further back than `floor`; up to three
// articles or possessives may stand before the label.
[[gnu::noinline]] std::optional<Found> value_named_after_at(std::string_view text,
                                                            std::size_t floor, std::size_t at) {
  constexpr std::size_t kMaxValue = 128;
  if (at < floor + 2 || !is_blank(text[at - 1])) return std::nullopt;
  const std::size_t word_end = run_end(text, at, is_alpha);
  if (word_end - at > 6 || (word_end < text.size() && is_word_byte(text[word_end])))
    return std::nullopt;
  // Words whose size and first letter no copula has are passed at once.
  static constexpr auto kJoiningStarts = [] {
    std::array<std::uint8_t, 256> made{};
    const auto mark = [&](std::string_view word) {
      if (word.size() <= 6 && word.front() >= 'a' && word.front() <= 'z') {
        made[static_cast<unsigned char>(word.front())] |= std::uint8_t(1U << word.size());
        made[static_cast<unsigned char>(word.front() - 'a' + 'A')] |=
            std::uint8_t(1U << word.size());
      }
    };
    for (std::string_view word : kLabelCopulas) mark(word);
    mark("as");
    return made;
  }();
  if ((kJoiningStarts[static_cast<unsigned char>(text[at])] & (1U << (word_end - at))) == 0)
    return std::nullopt;
  // The word in lower case, then matched against the copulas written in
  // letters.
  std::array<char, 6> buffer{};
  for (std::size_t k = at; k < word_end; ++k) buffer[k - at] = lower(text[k]);
  const std::string_view word(buffer.data(), word_end - at);
  if (word != "as" &&
      std::find(kLabelCopulas.begin(), kLabelCopulas.end(), word) == kLabelCopulas.end())
    return std::nullopt;
  // The value: the word before the blanks before `at`.
  std::size_t end = at;
  while (end > floor && is_blank(text[end - 1])) --end;
  std::size_t begin = end;
  if (begin > floor &&
      (text[begin - 1] == '"' || text[begin - 1] == '\'' || text[begin - 1] == '`')) {
    const char quote = text[begin - 1];
    end = begin - 1;
    begin = end;
    while (begin > floor && end - begin <= kMaxValue && text[begin - 1] != quote &&
           text[begin - 1] != '\n')
      --begin;
    if (begin == floor || text[begin - 1] != quote) return std::nullopt;
  } else {
    const auto space = [](char c) { return is_blank(c) || c == '\n' || c == '\r'; };
    while (begin > floor && end - begin <= kMaxValue && !space(text[begin - 1])) --begin;
    if (begin > floor && !space(text[begin - 1])) return std::nullopt;
  }
  if (end - begin < 8 || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)))
    return std::nullopt;
  // The label: after blanks, up to three small words, then a label word.
  std::size_t p = run_end(text, word_end, is_blank);
  if (p == word_end) return std::nullopt;
  const std::size_t line_end = std::min(line_end_of(text, p), p + 96);
  const std::string lower = ascii_lower(text.substr(p, line_end - p));
  std::size_t q = 0;
  for (int words = 0; words <= 3; ++words) {
    const auto holds_label = [&](const auto& list) {
      return std::any_of(list.begin(), list.end(), [&](std::string_view label) {
        const std::size_t after = q + label.size();
        return std::string_view(lower).substr(q).starts_with(label) &&
               (after == lower.size() || !is_word_byte(lower[after]));
      });
    };
    if (holds_label(kLatinLabelWords) || holds_label(kLabelWords))
      return Found{begin, end, std::string(kMarker)};
    const std::size_t small_end = run_end(lower, q, is_alpha);
    if (small_end == q || small_end == lower.size() || !is_blank(lower[small_end]) ||
        !one_of(std::string_view(lower).substr(q, small_end - q), kLabelDeterminers))
      return std::nullopt;
    q = run_end(lower, small_end, is_blank);
  }
  return std::nullopt;
}

}  // namespace tarnix::redact::detail
