// Values after a label in any language ("Password:", "密码为", "PIN"),
// on the label's line or the line after it, and values a sentence
// announces.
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

// Whether a number and a counter of characters start at `v`: a rule for a
// password's length ("비밀번호는 8자 이상이어야 합니다", "パスワードは8文字以上"),
// not a password.
bool counted_rule_at(std::string_view text, std::size_t v) {
  const std::size_t digits = run_end(text, v, [](char c) { return c >= '0' && c <= '9'; });
  if (digits == v || digits - v > 3) return false;
  return !match_at(text, run_end(text, digits, is_blank), kCharacterCounters).empty();
}

// The value after a change verb (kChangeVerbs) at `v`: the word up to a
// blank, a line break, a quotation mark or a mark that ends a clause
// ("，", "。", "；", "、"); nothing when no such verb stands there.
std::optional<Found> changed_value(std::string_view text, std::size_t v) {
  const std::string_view verb = match_at(text, v, kChangeVerbs);
  if (verb.empty()) return std::nullopt;
  v += verb.size();
  if (has_at(text, v, "了")) v += std::string_view("了").size();
  v = run_end(text, v, is_blank);
  std::size_t end = v;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\r' && text[end] != '\n' &&
         text[end] != '"' && !has_at(text, end, "，") && !has_at(text, end, "。") &&
         !has_at(text, end, "；") && !has_at(text, end, "、") && !has_at(text, end, "）"))
    ++end;
  if (end == v || holds_marker(text, v) || counted_rule_at(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// The words of kLatinLabelWords by the pair of their first two bytes: for
// each pair, a place in `words` (0 for none), where bit k of the mask says
// whether word k starts with it.
struct LatinLabelPairs {
  static constexpr std::size_t kMaskWords = (kLatinLabelWords.size() + 63) / 64;
  std::array<std::uint8_t, 1 << 16> slot{};
  std::array<std::array<std::uint64_t, kMaskWords>, kLatinLabelWords.size() + 1> words{};
};

constexpr LatinLabelPairs latin_label_pairs() {
  LatinLabelPairs made{};
  std::size_t used = 0;
  for (std::size_t k = 0; k < kLatinLabelWords.size(); ++k) {
    const std::string_view word = kLatinLabelWords[k];
    auto& slot =
        made.slot[static_cast<unsigned char>(word[0]) << 8 | static_cast<unsigned char>(word[1])];
    if (slot == 0) slot = static_cast<std::uint8_t>(++used);
    made.words[slot][k / 64] |= std::uint64_t{1} << (k % 64);
  }
  return made;
}

constexpr LatinLabelPairs kLatinLabelPairs = latin_label_pairs();

// The place of the words of kLatinLabelWords that may start at `at` in
// kLatinLabelPairs.words (by their first two bytes, lower-cased), 0 for
// none.
std::size_t latin_label_slot(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  return kLatinLabelPairs.slot[static_cast<unsigned char>(lower(text[at])) << 8 |
                               static_cast<unsigned char>(lower(text[at + 1]))];
}

// The end of a code written in groups of digits parted by one blank ("937
// 204", "1234 5678") whose first group [begin, end) is: after the last
// group of two to four digits that follows; `end` when [begin, end) is no
// such group or none follows.
std::size_t digit_groups_end(std::string_view text, std::size_t begin, std::size_t end) {
  const auto group = [&](std::size_t b, std::size_t e) {
    return e - b >= 2 && e - b <= 4 &&
           std::all_of(text.begin() + static_cast<std::ptrdiff_t>(b),
                       text.begin() + static_cast<std::ptrdiff_t>(e),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!group(begin, end)) return end;
  for (int groups = 1; groups < 8 && end + 1 < text.size() && text[end] == ' ';) {
    const std::size_t next = run_end(text, end + 1, [](char c) { return c >= '0' && c <= '9'; });
    if (!group(end + 1, next) ||
        (next < text.size() && (is_word_byte(text[next]) || text[next] == '_' ||
                                (text[next] == '.' && next + 1 < text.size() &&
                                 text[next + 1] >= '0' && text[next + 1] <= '9'))))
      break;
    end = next;
    ++groups;
  }
  return end;
}

// Whether a label of kCodeLabelWords names a payment card's check value,
// a code of three digits ("CVV 381").
bool card_check_word(std::string_view word) {
  return word.size() >= 3 && (word.substr(0, 3) == "cvv" || word.substr(0, 3) == "cvc");
}

// A code right after a label of kCodeLabelWords and a blank, without a
// separator: a word of letters, digits and '-', or groups of digits
// (digit_groups_end()), holding `min_digits` digits or more ("Security code
// 661902", "PIN 4471", "recovery key ABCD-1234-EFGH-5678", "code 937 204").
std::optional<Found> code_after_label(std::string_view text, std::size_t after,
                                      std::ptrdiff_t min_digits) {
  const std::size_t v = run_end(text, after, is_blank);
  if (v == after || v >= text.size() || holds_marker(text, v)) return std::nullopt;
  std::size_t end = run_end(text, v, [](char c) { return is_alnum(c) || c == '-'; });
  end = digit_groups_end(text, v, end);
  if (end < text.size() && (is_word_byte(text[end]) || text[end] == '_' || text[end] == '.'))
    return std::nullopt;
  const auto digits = std::count_if(text.begin() + static_cast<std::ptrdiff_t>(v),
                                    text.begin() + static_cast<std::ptrdiff_t>(end),
                                    [](char c) { return c >= '0' && c <= '9'; });
  if (digits < min_digits) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// The value of the password word [at, after) right after it, when a
// preposition of kLabelPrepositions stands before the word ("login with pw
// X", "unlock using password X"): the next word, without a '.' or ',' that
// ends a sentence, when it holds a letter and a digit or a sign (not "with
// password reset").
std::optional<Found> password_after_preposition(std::string_view text, std::size_t at,
                                                std::size_t after, std::string_view word) {
  if (!one_of(word, kPrepositionLabels) || after >= text.size() || !is_blank(text[after]))
    return std::nullopt;
  std::size_t before = at;
  while (before > 0 && is_blank(text[before - 1])) --before;
  if (before == at) return std::nullopt;
  std::size_t start = before;
  while (start > 0 && (is_alpha(text[start - 1]) || text[start - 1] == '/')) --start;
  if (start > 0 && is_word_byte(text[start - 1])) return std::nullopt;
  if (!one_of(std::string_view(ascii_lower(text.substr(start, before - start))),
              kLabelPrepositions))
    return std::nullopt;
  const std::size_t v = run_end(text, after, is_blank);
  if (v >= text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  auto [b, e] = spaced_value(text, v);
  while (e > b && (text[e - 1] == '.' || text[e - 1] == ',')) --e;
  const std::string_view value = text.substr(b, e - b);
  if (value.size() < 4 || value.size() > 128 || holds_marker(text, b)) return std::nullopt;
  const bool letter = std::any_of(value.begin(), value.end(), is_alpha);
  const bool other = std::any_of(value.begin(), value.end(), [](char c) { return !is_alpha(c); });
  if (!letter || !other) return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

// Whether the line at `at` (its blanks skipped) is a separator line of
// three or more '-', '=', '_', '*' or '~' alone.
bool separator_line_at(std::string_view text, std::size_t at) {
  const std::size_t end = run_end(
      text, at, [](char c) { return c == '-' || c == '=' || c == '_' || c == '*' || c == '~'; });
  if (end - at < 3) return false;
  const std::size_t rest = run_end(text, end, is_blank);
  return rest >= text.size() || text[rest] == '\n' || text[rest] == '\r';
}

// The start of the line a value stands on after the line break at `p`:
// up to three blank or separator lines ("-----", "====") passed over.
std::size_t value_line_after(std::string_view text, std::size_t p) {
  std::size_t line = p + 1;
  for (int blank_lines = 0; blank_lines < 3; ++blank_lines) {
    const std::size_t first = run_end(text, line, is_blank);
    std::size_t q = separator_line_at(text, first) ? line_end_of(text, first) : first;
    if (q < text.size() && text[q] == '\r') ++q;
    if (q >= text.size() || text[q] != '\n') break;
    line = q + 1;
  }
  return line;
}

// Whether the line `line` is a heading that names a code, a recovery key
// or a wallet phrase and little else ("Backup codes", "Your one-time
// passcode", "Seed phrase"): up to four words, one of kCodeLabelWords.
bool names_code_alone(std::string_view line) {
  constexpr std::size_t kMaxHeading = 64;
  if (line.size() > kMaxHeading || line.find_first_of("=:") != npos) return false;
  std::size_t words = 0;
  for (std::size_t p = 0; p < line.size();) {
    p = run_end(line, p, is_blank);
    if (p >= line.size()) break;
    ++words;
    p = run_end(line, p, [](char c) { return !is_blank(c); });
  }
  if (words == 0 || words > 4) return false;
  const std::string lower = ascii_lower(line);
  return std::any_of(kCodeLabelWords.begin(), kCodeLabelWords.end(),
                     [&](std::string_view word) { return holds_whole_word(lower, word); });
}

// Whether the line `line` is a sentence (without a closing colon, which
// next_line_value() reads) announcing a secret on the lines after it: a
// label word of kLabelWords and an announcing word, no '=' and a blank.
// With `once_masked`, whether it may become one once what it holds is
// masked (shorter, its '=' or blanks taken out): the words alone.
// Whether the lower-cased line `lower` ends with a label word and a copula
// ("ihr neues passwort lautet", "the api key is"): its value follows on
// the next line.
bool ends_with_label_copula(std::string_view lower) {
  while (!lower.empty() && is_blank(lower.back())) lower.remove_suffix(1);
  const auto ends_with_label = [&](std::string_view head, const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
      return head.size() >= word.size() && head.substr(head.size() - word.size()) == word &&
             (head.size() == word.size() || !is_word_byte(head[head.size() - word.size() - 1]));
    });
  };
  for (std::string_view copula : kLabelCopulas) {
    if (lower.size() <= copula.size() || !lower.ends_with(copula)) continue;
    std::string_view head = lower.substr(0, lower.size() - copula.size());
    if (!is_blank(head.back())) continue;
    while (!head.empty() && is_blank(head.back())) head.remove_suffix(1);
    // Up to two short words may qualify the label ("mật khẩu của bạn là").
    for (int qualifiers = 0; qualifiers < 3 && !head.empty(); ++qualifiers) {
      if (ends_with_label(head, kLabelWords) || ends_with_label(head, kLatinLabelWords))
        return true;
      std::size_t word = head.size();
      while (word > 0 && !is_blank(head[word - 1])) --word;
      if (word == 0 || head.size() - word > 12) break;
      head = head.substr(0, word);
      while (!head.empty() && is_blank(head.back())) head.remove_suffix(1);
    }
  }
  return false;
}

// A value on its own line after a sentence that announces it
// (announces_secret()), one blank line between them allowed, when that
// line is one word-like token: no blank in it.
//   "Here is your new password\nhunter2" -> "...password\n[redacted]"
// Whether a word of kLabelWords or kCodeLabelWords may start at an index
// (label_trigram()).
constexpr TrigramTable announced_label_trigrams() {
  TrigramTable made{};
  mark_trigrams(made, kLabelWords);
  mark_trigrams(made, kCodeLabelWords);
  mark_trigrams(made, kLatinLabelWords);
  return made;
}

constexpr TrigramTable kAnnouncedLabelTrigrams = announced_label_trigrams();

constexpr auto kAnnouncedLabelIndex = first_byte_index(kAnnouncedLabels);

}  // namespace

std::optional<Found> labelled_value(std::string_view text, std::size_t v, bool needs_copula) {
  const std::size_t label_end = v;
  v = run_end(text, v, is_blank);
  if (static_cast<unsigned char>(text[std::min(v, text.size() - 1)]) >= 0x80)
    if (auto found = changed_value(text, v)) return found;
  bool joined = false;
  bool copula = false;
  bool qualified = false;
  if (const std::string_view particle = match_at(text, v, kLocalParticles); !particle.empty()) {
    v = run_end(text, v + particle.size(), is_blank);
    joined = true;
  } else {
    // The copula, right after the label or after one word that qualifies
    // it ("la chiave segreta è").
    const auto copula_end = [&](std::size_t at) -> std::size_t {
      for (std::string_view word : kLabelCopulas) {
        if (!starts_with_ci(text, at, word)) continue;
        const std::size_t after = at + word.size();
        if (after < text.size() && !is_blank(text[after]) && text[after] != ':' &&
            text[after] != '\n' && text[after] != '\r')
          continue;
        return after;
      }
      return npos;
    };
    std::size_t after = copula_end(v);
    // Up to three words that qualify it ("Mật khẩu của bạn là").
    const bool separated = !match_at(text, v, kLocalSeparators).empty();
    for (std::size_t word = v, words = 0; after == npos && !separated && words < 3; ++words) {
      const std::size_t qualifier = run_end(text, word, [](char c) {
        return is_alpha(c) || c == '\'' || static_cast<unsigned char>(c) >= 0x80;
      });
      const std::size_t next = run_end(text, qualifier, is_blank);
      if (qualifier == word || qualifier - v > 24 || next == qualifier) break;
      after = copula_end(next);
      word = next;
    }
    if (after != npos) {
      v = run_end(text, after, is_blank);
      copula = true;
    } else if ((v > label_end || has_at(text, v, "（")) &&
               match_at(text, v, kLocalSeparators).empty()) {
      // The key rules read a label right before its separator; one
      // qualified by a few words or a remark is read here.
      if (const auto sep = qualified_separator_at(text, v)) {
        v = *sep;
        qualified = true;
      }
    }
  }
  // A suffix the label's word takes in its sentence ("şifresi", "şifreniz").
  if (!copula && !qualified && !joined && v == label_end) {
    const std::size_t suffix = run_end(
        text, v, [](char c) { return is_alpha(c) || static_cast<unsigned char>(c) >= 0x80; });
    if (suffix > v && suffix - v <= 6 && suffix < text.size() && is_blank(text[suffix]))
      v = run_end(text, suffix, is_blank);
  }
  if (!copula && !qualified && !joined && v > label_end && v < text.size() &&
      match_at(text, v, kLocalSeparators).empty()) {
    // A label, a blank, maybe a few words, and a value that reads as
    // nothing but a secret ("पासवर्ड Yw9#kamal4Nsx", "using secret
    // \"fjR2!kq09Lzm\"", "a senha nova do roteador ficou Caju#8842Verde").
    if (auto found = secret_among_words(text, v, 5)) return found;
  }
  if (needs_copula && !copula && !qualified) return std::nullopt;
  if (const std::string_view sep = match_at(text, v, kLocalSeparators); !sep.empty()) {
    v = run_end(text, v + sep.size(), is_blank);
    joined = true;
  }
  if (joined) {
    const std::size_t found = text.find_first_of("\r\n\"\\", v);
    const std::size_t end = found == npos ? text.size() : found;
    if (end == v || holds_marker(text, v) || counted_rule_at(text, v)) return std::nullopt;
    if (qualified && qualified_value_kept(text.substr(v, end - v))) return std::nullopt;
    return Found{v, end, std::string(kMarker)};
  }
  if (!copula || v >= text.size() || text[v] == '\r' || text[v] == '\n') return std::nullopt;
  // French and other quotation marks ("est « X »").
  for (std::string_view quote : {"«", "»", "„", "“"})
    if (has_at(text, v, quote)) {
      v = run_end(text, v + quote.size(), is_blank);
      break;
    }
  if (v >= text.size()) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  const std::string_view word = text.substr(begin, end - begin);
  const auto plain_word = [](std::string_view w) {
    return std::all_of(w.begin(), w.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80 || c == '.' ||
             c == ',' || c == '!';
    });
  };
  // A word or two that say when or how ("is now X", "is still X"), then a
  // value that reads as nothing but a secret.
  if (plain_word(word) && begin == v) return secret_among_words(text, v, 3);
  return Found{begin, end, std::string(kMarker)};
}

// Whether a count word follows the label that ends at `after` (past blanks,
// '_' and '-': "PIN length", "토큰 한도", "password_max") and a number of
// seven digits at most is what the label then gives, after its separator:
// "PIN length: 6 digits", "토큰 한도: 8192". The number is a figure, not a
// code nor a secret.
bool counted_number_after(std::string_view text, std::size_t after) {
  std::size_t p = after;
  while (p < text.size() && p - after < 4 &&
         (is_blank(text[p]) || text[p] == '_' || text[p] == '-'))
    ++p;
  if (p == after || p >= text.size()) return false;
  std::size_t word_end = run_end(text, p, is_alpha);
  bool counts = false;
  if (word_end > p && word_end - p <= 12 &&
      (word_end == text.size() || static_cast<unsigned char>(text[word_end]) < 0x80)) {
    counts = one_of(std::string_view(ascii_lower(text.substr(p, word_end - p))), kCountWords);
  }
  for (std::size_t k = 0; !counts && k < kLocalCountWords.size(); ++k) {
    if (has_at(text, p, kLocalCountWords[k])) {
      counts = true;
      word_end = p + kLocalCountWords[k].size();
    }
  }
  if (!counts) return false;
  // The separator and the blanks around it, then the number.
  std::size_t v = run_end(text, word_end, is_blank);
  if (has_at(text, v, "：") || has_at(text, v, "＝")) {
    v += 3;
  } else if (v < text.size() && (text[v] == ':' || text[v] == '=')) {
    ++v;
  }
  v = run_end(text, v, is_blank);
  const std::size_t digits_end = run_end(text, v, [](char c) { return c >= '0' && c <= '9'; });
  return digits_end > v && digits_end - v <= 7 &&
         (digits_end == text.size() || !(is_alpha(text[digits_end]) || text[digits_end] == '_'));
}

// A value after a label of kLatinLabelWords (any letter case, a word of its
// own) and a copula, a separator or both (labelled_value()): "Das Passwort
// ist: X", "la contraseña es X", "Schlüssel: X". A label that is a
// credential key as well needs the copula: the key rules read it otherwise.
// The words are tried in their order.
std::optional<Found> latin_label_at(std::string_view text, std::size_t at) {
  const std::size_t slot = latin_label_slot(text, at);
  if (slot == 0) return std::nullopt;
  for (std::size_t part = 0; part < LatinLabelPairs::kMaskWords; ++part) {
    for (std::uint64_t mask = kLatinLabelPairs.words[slot][part]; mask != 0; mask &= mask - 1) {
      const std::string_view word =
          kLatinLabelWords[part * 64 + static_cast<std::size_t>(std::countr_zero(mask))];
      if (!starts_with_ci(text, at, word)) continue;
      const std::size_t after = at + word.size();
      if (after < text.size() && (is_alnum(text[after]) || text[after] == '_' ||
                                  static_cast<unsigned char>(text[after]) >= 0x80))
        continue;
      if (counted_number_after(text, after)) continue;
      const bool code = one_of(word, kCodeLabelWords);
      if (auto found = labelled_value(text, after, !code && names_credential(word))) {
        // A code in groups of digits ("is 937 204").
        if (code) found->end = digit_groups_end(text, found->begin, found->end);
        // A code of four characters or more ("pin: 3" is a count); a card's
        // check value has three.
        if (code && std::count_if(text.begin() + static_cast<std::ptrdiff_t>(found->begin),
                                  text.begin() + static_cast<std::ptrdiff_t>(found->end),
                                  is_alnum) < (card_check_word(word) ? 3 : 4))
          return std::nullopt;
        return found;
      }
      if (code)
        if (auto found = code_after_label(text, after, card_check_word(word) ? 3 : 4)) return found;
      if (auto found = password_after_preposition(text, at, after, word)) return found;
    }
  }
  return std::nullopt;
}

bool trigram_marked(const TrigramTable& table, std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return false;
  const std::size_t hash = label_trigram(static_cast<unsigned char>(lower(text[at])),
                                         static_cast<unsigned char>(lower(text[at + 1])),
                                         static_cast<unsigned char>(lower(text[at + 2])));
  return ((table[hash / 64] >> (hash % 64)) & 1U) != 0;
}

// Whether `word` stands in `lower` as a word of its own at least once.
bool holds_whole_word(std::string_view lower, std::string_view word) {
  for (std::size_t at = lower.find(word); at != npos; at = lower.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !is_word_byte(lower[at - 1])) &&
        (after >= lower.size() || !is_word_byte(lower[after])))
      return true;
  }
  return false;
}

// Whether the label `label` (a line's text before its closing colon) names
// a secret.
bool label_names_secret(std::string_view label) {
  const std::string lower = ascii_lower(label);
  for (std::string_view word : kLabelWords)
    if (lower.find(word) != npos) return true;
  for (std::string_view word : kCodeLabelWords)
    if (holds_whole_word(lower, word)) return true;
  // The label words of other languages, as words of their own or as the
  // last part of a compound ("Zugangsschlüssel", "Datenbank-Kennwort"), not
  // as its first ("Schlüsselbund").
  for (std::string_view word : kLatinLabelWords)
    for (std::size_t at = lower.find(word); at != npos; at = lower.find(word, at + 1)) {
      const std::size_t after = at + word.size();
      if (after >= lower.size() || !is_word_byte(lower[after])) return true;
    }
  return holds_local_credential_word(label);
}

// A value on the line after a credential word of kLocalCredentialWords at
// `at` (`word_size` bytes long) that ends its line, a few characters at
// most before it on that line ("パスワード", "新しいパスワード", "סיסמה"),
// blank and separator lines between them allowed: that line's text, when
// it is one word of printable ASCII (not a sentence of the label's script).
std::optional<Found> local_label_alone_value(std::string_view text, std::size_t at,
                                             std::size_t word_size) {
  std::size_t p = run_end(text, at + word_size, is_blank);
  if (p < text.size() && text[p] == '\r') ++p;
  if (p >= text.size() || text[p] != '\n') return std::nullopt;
  constexpr std::size_t kMaxBefore = 30;
  const std::size_t floor = at > 320 ? at - 320 : 0;  // a log prefix and the label
  const std::size_t start = line_start_of(text, floor, at);
  if (start == floor && floor > 0 && text[floor - 1] != '\n') return std::nullopt;
  const std::size_t content = std::min(content_start_of(text, start), at);
  const std::string_view before = text.substr(content, at - content);
  // A replacement may have made the label's line shorter, or taken out
  // what kept its value's line from reading as a value: a line that holds
  // one is read as it was.
  const auto holds_replacement = [](std::string_view part) {
    return part.find(kMarker) != npos || part.find("<redacted>") != npos;
  };
  if (before.size() > kMaxBefore || before.find_first_of(":=|\"'") != npos ||
      before.find("：") != npos || holds_replacement(before))
    return std::nullopt;
  const std::size_t line = value_line_after(text, p);
  const std::size_t begin = content_start_of(text, line);
  std::size_t end = line_end_of(text, begin);
  while (end > begin && is_blank(text[end - 1])) --end;
  if (end == begin || end - begin > 128 || holds_replacement(text.substr(begin, end - begin)))
    return std::nullopt;
  if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                  text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
                    const auto u = static_cast<unsigned char>(c);
                    return u <= 0x20 || u >= 0x7F;
                  }))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A value on the line after a label that names a secret and ends its line
// with a colon ("Password:", "Your API key is:", "新密码如下："), blank lines
// between them allowed: that line's text. A label about recovery codes
// takes the lines of one word each that follow.
std::optional<Found> next_line_value(std::string_view text, std::size_t floor, std::size_t sep,
                                     std::size_t sep_size) {
  constexpr std::size_t kMaxLabel = 120;
  std::size_t p = run_end(text, sep + sep_size, is_blank);
  if (p < text.size() && text[p] == '\r') ++p;
  if (p >= text.size() || text[p] != '\n') return std::nullopt;
  // The label is only read: it may lie before `floor`.
  static_cast<void>(floor);
  const std::size_t reach = sep > kMaxLabel ? sep - kMaxLabel : 0;
  const std::size_t start = after_last_marker(text, line_start_of(text, reach, sep), sep);
  if (!label_names_secret(text.substr(start, sep - start))) return std::nullopt;
  // A block of code opens after its header's colon ("def check_password(x):"),
  // in a log's record as well.
  {
    const std::string_view label = text.substr(start, sep - start);
    for (std::string_view keyword : {"def ", "function "})
      for (std::size_t at = label.find(keyword); at != npos; at = label.find(keyword, at + 1))
        if (at == 0 || !is_word_byte(label[at - 1])) return std::nullopt;
    const std::size_t word = run_end(text, content_start_of(text, start), is_blank);
    for (std::string_view keyword :
         {"class ", "if ", "elif ", "while ", "for ", "with ", "except "})
      if (word < sep && has_at(text, word, keyword)) return std::nullopt;
  }
  const std::size_t line = value_line_after(text, p);
  const std::size_t begin = content_start_of(text, line);
  std::size_t end = line_end_of(text, begin);
  if (end == begin || holds_marker(text, begin)) return std::nullopt;
  // A table's delimiter row is no value, and masked it would no longer make
  // the row above it the table's header.
  if (text[begin] == '|' && is_delimiter_row(text, line, begin)) return std::nullopt;
  const std::string lower_label = ascii_lower(text.substr(start, sep - start));
  if (lower_label.find("code") != npos) {
    // Further codes, one a line.
    for (int lines = 0; lines < 32; ++lines) {
      std::size_t q = end;
      if (q < text.size() && text[q] == '\r') ++q;
      if (q >= text.size() || text[q] != '\n') break;
      const std::size_t next = run_end(text, q + 1, is_blank);
      const std::size_t next_end = line_end_of(text, next);
      const std::string_view code = text.substr(next, next_end - next);
      if (code.empty() || code.find(' ') != npos || code.size() > 64) break;
      end = next_end;
    }
  }
  return Found{begin, end, std::string(kMarker)};
}

bool announces_secret(std::string_view line, bool once_masked) {
  constexpr std::size_t kMaxSentence = 160;
  // Neither a heading (names_code_alone() takes no '=') nor a sentence.
  if (!once_masked && (line.size() > kMaxSentence || line.find('=') != npos)) return false;
  if (names_code_alone(line)) return true;
  if (!once_masked && line.find(' ') == npos) return false;
  const std::string lower = ascii_lower(line);
  const auto holds_any = [&](const auto& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return holds_whole_word(lower, word); });
  };
  if (ends_with_label_copula(lower)) return true;
  const bool code = holds_any(kCodeLabelWords);
  if (!code && !holds_any(kLabelWords)) return false;
  // Masking what it holds may leave a heading.
  if (once_masked && code) return true;
  return holds_any(kAnnouncingWords);
}

std::optional<Found> announced_value_at(std::string_view text, std::size_t at) {
  if (!trigram_marked(kAnnouncedLabelTrigrams, text, at)) return std::nullopt;
  const auto label_at = [&](std::string_view word) {
    const std::size_t after = at + word.size();
    return starts_with_ci(text, at, word) && (after >= text.size() || !is_word_byte(text[after]));
  };
  // Only the words that start with the byte at `at`, lower-cased.
  const auto first = static_cast<unsigned char>(lower(text[at]));
  bool labelled = false;
  for (std::size_t k = kAnnouncedLabelIndex.first[first];
       k < kAnnouncedLabelIndex.first[first + 1] && !labelled; ++k)
    labelled = label_at(kAnnouncedLabels[kAnnouncedLabelIndex.order[k]]);
  if (!labelled) return std::nullopt;
  // The whole line, as safe_part_start() reads it: none that starts further
  // back.
  const std::size_t floor = at > 160 ? at - 160 : 0;
  const std::size_t start = line_start_of(text, floor, at);
  if (start == floor && floor > 0 && text[floor - 1] != '\n') return std::nullopt;
  const std::size_t end = line_end_of(text.substr(0, std::min(text.size(), at + 160)), at);
  if (end >= text.size() || (text[end] != '\n' && text[end] != '\r')) return std::nullopt;
  std::size_t last = end;
  while (last > start && is_blank(text[last - 1])) --last;
  if (last == start || text[last - 1] == ':' || has_at(text, last >= 3 ? last - 3 : last, "："))
    return std::nullopt;
  // A log line's prefix is no part of it.
  const std::size_t words =
      after_last_marker(text, std::min(content_start_of(text, start), last), last);
  const std::string_view announcing = text.substr(words, last - words);
  if (!announces_secret(announcing)) return std::nullopt;
  const bool heading = names_code_alone(announcing);
  // After "the password is" at a line's end, a plain word on the next line
  // is the sentence going on ("the password is\nrequired").
  const bool by_copula = ends_with_label_copula(ascii_lower(announcing));
  std::size_t line = end;
  for (int lines = 0; lines < 3; ++lines) {
    if (line < text.size() && text[line] == '\r') ++line;
    if (line >= text.size() || text[line] != '\n') return std::nullopt;
    const std::size_t first = run_end(text, line + 1, is_blank);
    if (first < text.size() && text[first] != '\r' && text[first] != '\n' &&
        !separator_line_at(text, first)) {
      std::size_t value_end = line_end_of(text, first);
      while (value_end > first && is_blank(text[value_end - 1])) --value_end;
      const std::string_view value = text.substr(first, value_end - first);
      // A line masked in part may have lost the blanks that kept it.
      if (value.find(kMarker) != npos || value.find("<redacted>") != npos ||
          std::none_of(value.begin(), value.end(), is_alnum))
        return std::nullopt;
      // Under a heading, a code holds digits, or a wallet phrase is twelve
      // words or more.
      const bool digits =
          std::any_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
      const auto words = std::count(value.begin(), value.end(), ' ') + 1;
      if (value.find_first_of(" \t") != npos ? !(heading && words >= 12 && !digits)
                                             : heading && !digits)
        return std::nullopt;
      if (by_copula && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '.' || c == ',' || c == '!';
          }))
        return std::nullopt;
      return Found{first, value_end, std::string(kMarker)};
    }
    line = line_end_of(text, line + 1);
  }
  return std::nullopt;
}

}  // namespace tarnix::redact::detail
