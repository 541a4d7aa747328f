// Credential keys: whether a key names a credential, in any language's
// words for one, and whether the value beside it reads as one.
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

constexpr auto kLocalWordInAscii = local_words_in_ascii();

// The places in kLocalCredentialWords of the words written as several words.
constexpr std::size_t kLocalWordsOfWordsCount = [] {
  std::size_t n = 0;
  for (std::string_view word : kLocalCredentialWords) n += word.find(' ') != npos ? 1 : 0;
  return n;
}();

constexpr auto kLocalWordsOfWords = [] {
  std::array<std::size_t, kLocalWordsOfWordsCount> places{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i)
    if (kLocalCredentialWords[i].find(' ') != npos) places[n++] = i;
  return places;
}();

// Parts of every word and name a credential key is known by ("tok" of
// token, "pw" of pwd, ...): a key holding none of them (in any letter case,
// its words run together) and only ASCII names none.
// What could_name_credential() asks of each byte: 1 when a fragment may
// start with it (in either letter case), 2 when it alone answers yes (a
// blank, a byte of another script).
constexpr std::array<std::uint8_t, 256> fragment_starts() {
  std::array<std::uint8_t, 256> on{};
  for (const char c : std::string_view("tpsakcmrow")) {
    on[static_cast<unsigned char>(c)] = 1;
    on[static_cast<unsigned char>(c - 'a' + 'A')] = 1;
  }
  on[' '] = 2;
  for (int c = 0x80; c < 256; ++c) on[static_cast<std::size_t>(c)] = 2;
  return on;
}

constexpr std::array<std::uint8_t, 256> kFragmentStarts = fragment_starts();

bool is_code_key(std::string_view key);

KeyClass classify_possible_key_afresh(std::string_view key);

// classify_possible_key(), worked out.
KeyClass classify_possible_key_afresh(std::string_view key) {
  const KeyWords words = key_words(key);
  std::string squashed;
  squashed.reserve(key.size());
  bool other_script = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].starts_with("tok") && one_of(words[i], kNotCredentialWords)) continue;
    squashed.append(words[i]);
  }
  for (const char c : key) other_script |= static_cast<unsigned char>(c) >= 0x80 || c == ' ';
  for (std::string_view word : kCredentialKeyWords)
    if (squashed.find(word) != npos) return KeyClass::Strong;
  if ((other_script || key.find('_') != npos) && holds_local_credential_word(key))
    return KeyClass::Strong;
  std::size_t last = words.size();
  while (last > 1 && words.size() - last < 2 && one_of(words[last - 1], kContainerWords)) --last;
  if (last == 0) return KeyClass::None;
  const std::string_view word = words[last - 1];
  if (one_of(word, kCredentialKeyNames)) return KeyClass::Strong;
  if ((word.ends_with("pass") && !one_of(word, kPassLookAlikes)) || word.ends_with("pw"))
    return KeyClass::Strong;
  if (word == "key" || word == "keys") {
    if (last > 1 && one_of(words[last - 2], kOrdinaryKeyQualifiers)) return KeyClass::None;
    return KeyClass::Weak;
  }
  return KeyClass::None;
}

// A key whose last word is "code" (code, device_code, authCode) holds an
// authorisation code, unless its value reads as an error code.
bool is_code_key(std::string_view key) {
  return last_key_word(key) == "code";
}

// An error or status code: upper-case letters, digits, '_', '-' and '.',
// or nothing at all ("NOT_FOUND", "E_PERM", "404").
bool is_constant_like(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return is_upper(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
}

// Digits in groups of three parted by ',' after a first group of one to
// three ("210,443", "1,000,000").
bool is_grouped_digits(std::string_view value) {
  const std::size_t first = value.find(',');
  if (first == npos || first == 0 || first > 3 || !is_digits(value.substr(0, first))) return false;
  for (std::size_t at = first; at < value.size(); at += 4)
    if (value[at] != ',' || value.size() - at < 4 || !is_digits(value.substr(at + 1, 3)))
      return false;
  return true;
}

// A plain word: lower-case letters, '_', '-' and '.' (a field name, a mode),
// at most 40 of them; what a key that only says "key" holds when it holds no
// secret ("sort key: name").
bool is_plain_word(std::string_view value) {
  return !value.empty() && value.size() <= 40 &&
         std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || c == '_' || c == '-' || c == '.';
         });
}

// A value that is itself the name of a credential (a label such as
// key="DbPassword" or {"key": "SMTP_PASS", "value": ...}, whose secret is
// the value beside it): up to 64 letters (of any script), '_', '-' and '.'.
// Nothing else: a value that holds a credential word among other signs (an
// address whose query holds one) is a value, and would read differently
// once a replacement took that part.
bool is_credential_label(std::string_view value) {
  return !value.empty() && value.size() <= kMaxKeyLength &&
         std::all_of(value.begin(), value.end(),
                     [](char c) {
                       return is_alpha(c) || c == '_' || c == '-' || c == '.' ||
                              static_cast<unsigned char>(c) >= 0x80;
                     }) &&
         names_credential(value);
}

}  // namespace

KeyWords key_words(std::string_view key) {
  KeyWords out;
  out.length = key.size();
  if (key.size() <= KeyWords::kInline)
    for (std::size_t i = 0; i < key.size(); ++i) out.inline_lower[i] = lower(key[i]);
  else
    out.heap_lower = ascii_lower(key);
  std::size_t start = 0;
  const auto close = [&](std::size_t end) {
    if (end > start) out.add(start, end);
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_word_byte(c)) {
      close(i);
      start = i + 1;
    } else if (i > start && is_upper(c) &&
               (is_lower_or_digit(key[i - 1]) || (is_upper(key[i - 1]) && i + 1 < key.size() &&
                                                  key[i + 1] >= 'a' && key[i + 1] <= 'z'))) {
      close(i);
      start = i;
    }
  }
  close(key.size());
  return out;
}

// Whether `key` holds a credential word of kLocalCredentialWords.
bool holds_local_credential_word(std::string_view key) {
  // A key in ASCII can only hold the words written in ASCII.
  const bool ascii = std::none_of(key.begin(), key.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  for (std::size_t i = 0; i < kLocalCredentialWords.size(); ++i)
    if ((!ascii || kLocalWordInAscii[i]) && key.find(kLocalCredentialWords[i]) != npos) return true;
  // A word of several words with '_' or '-' in place of its blanks, as a
  // key of JSON or of a configuration writes it ("كلمة_المرور").
  if (key.find_first_of("_-") == npos) return false;
  const auto joined_at = [&](std::size_t at, std::string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char c = key[at + k];
      if (word[k] == ' ' ? c != '_' && c != '-' : c != word[k]) return false;
    }
    return true;
  };
  for (const std::size_t i : kLocalWordsOfWords) {
    if (ascii && !kLocalWordInAscii[i]) continue;
    const std::string_view word = kLocalCredentialWords[i];
    for (std::size_t at = key.find(word[0]); at != npos && at + word.size() <= key.size();
         at = key.find(word[0], at + 1))
      if (joined_at(at, word)) return true;
  }
  return false;
}

bool could_name_credential(std::string_view key) {
  if (key.size() > 96) return true;
  // A key of words in ASCII ("api key", "pass word") is read with its words
  // run together: every word and name above holds a part in them, and so
  // does every credential word of another language written in ASCII alone
  // ("mot de passe").
  if (std::memchr(key.data(), ' ', key.size()) != nullptr) {
    std::array<char, 96> joined;
    std::size_t size = 0;
    for (const char c : key) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
      if (is_alnum(c)) joined[size++] = c;
    }
    return could_name_credential(std::string_view(joined.data(), size));
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const std::uint8_t start = kFragmentStarts[static_cast<unsigned char>(c)];
    if (start == 0) continue;
    if (start == 2) return true;
    if (i + 1 >= key.size()) break;
    const char a = lower(c);
    const char b = lower(key[i + 1]);
    const char d = i + 2 < key.size() ? lower(key[i + 2]) : '\0';
    switch (a) {
      case 't':
        if (b == 'o' && d == 'k') return true;
        break;
      case 'p':
        if (b == 'w' || (b == 'a' && d == 's') || (b == 's' && d == 'k') || (b == 'r' && d == 'i'))
          return true;
        break;
      case 's':
        if ((b == 'e' && (d == 'c' || d == 's' || d == 'e' || d == 'n')) ||
            (b == 'i' && (d == 'd' || d == 'g')))
          return true;
        break;
      case 'a':
        if (b == 'u' && d == 't') return true;
        break;
      case 'k':
        if (b == 'e' && (d == 'y' || d == 'n')) return true;
        break;
      case 'c':
        if ((b == 'o' && (d == 'o' || d == 'd' || d == 'n')) || (b == 'r' && d == 'e')) return true;
        break;
      case 'm':
        if (b == 'n' && d == 'e') return true;
        break;
      case 'r':
        if (b == 'e' && d == 'c') return true;
        break;
      case 'o':
        if (b == 't' && d == 'p') return true;
        break;
      case 'w':
        if (b == 'a' && d == 'c') return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// The verdict on `key`, from the memory of recent keys when it is there.
const KeyVerdict& key_verdict(std::string_view key, KeyVerdict& scratch) {
  constexpr std::size_t kSlots = 128;
  thread_local std::array<KeyVerdict, kSlots> recent;
  KeyVerdict* slot = &scratch;
  if (key.size() <= KeyVerdict::kMaxKey) {
    std::uint32_t hash = 2166136261U;
    for (const char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    slot = &recent[(hash ^ (hash >> 15)) % kSlots];
    if (slot->size == key.size() && std::memcmp(slot->key.data(), key.data(), key.size()) == 0)
      return *slot;
    slot->size = 0xFF;  // held again only once worked out
    std::memcpy(slot->key.data(), key.data(), key.size());
  }
  slot->key_class = classify_possible_key_afresh(key);
  slot->code = is_code_key(key);
  slot->size = key.size() <= KeyVerdict::kMaxKey ? static_cast<std::uint8_t>(key.size()) : 0xFF;
  return *slot;
}

KeyClass classify_possible_key(std::string_view key) {
  KeyVerdict scratch;
  return key_verdict(key, scratch).key_class;
}

// A figure: digits with at most one decimal point ("4096", "38.5"), the
// whole part maybe in groups of thousands ("210,443", "1,250.5").
bool is_number(std::string_view value) {
  const std::size_t dot = value.find('.');
  if (value.find(',') < dot)
    return is_grouped_digits(value.substr(0, dot)) &&
           (dot == npos || is_digits(value.substr(dot + 1)));
  if (dot == npos) return is_digits(value);
  return is_digits(value.substr(0, dot)) && is_digits(value.substr(dot + 1)) &&
         value.find('.', dot + 1) == npos;
}

// The end of the reference to a variable that starts at `v`: "${NAME}",
// "$NAME" (a name in capitals, digits and '_'), and a template's
// expression "{{ name.path }}" or "${{ secrets.NAME }}" (names, dots and
// blanks, on one line); `v` when none starts there.
std::size_t reference_end(std::string_view text, std::size_t v) {
  constexpr std::size_t kMaxReference = 128;
  if (v >= text.size()) return v;
  std::size_t p = v;
  if (text[p] == '$') ++p;
  if (has_at(text, p, "{{")) {
    const std::size_t limit = std::min(text.size(), p + kMaxReference);
    const std::size_t inner = run_end(text.substr(0, limit), p + 2, [](char c) {
      return is_alnum(c) || c == '_' || c == '.' || c == '-' || c == ' ' || c == '\t';
    });
    if (inner == p + 2 || !has_at(text, inner, "}}")) return v;
    const std::string_view words = text.substr(p + 2, inner - p - 2);
    if (std::none_of(words.begin(), words.end(), is_alpha)) return v;
    return inner + 2;
  }
  if (p == v) return v;
  if (p < text.size() && text[p] == '{') {
    const std::size_t name_end =
        run_end(text, p + 1, [](char c) { return is_alnum(c) || c == '_'; });
    if (name_end == p + 1 || name_end - p > kMaxReference || name_end >= text.size() ||
        text[name_end] != '}')
      return v;
    return name_end + 1;
  }
  if (p >= text.size() || !(is_upper(text[p]) || text[p] == '_')) return v;
  const std::size_t name_end =
      run_end(text, p, [](char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; });
  if (name_end < text.size() && (is_alnum(text[name_end]))) return v;
  return name_end;
}

// Whether the value of `key` is a credential: a credential key's value,
// except a count ("max_tokens": 4096), a digest under a digest's label and
// a plain word under a key that only says "key"; and an authorisation code.
bool is_credential_value(std::string_view key, std::string_view value) {
  if (!value.empty() && (value[0] == '$' || value[0] == '{') && is_variable_reference(value))
    return false;
  const KeyClass key_class = classify_key(key);
  if (key_class == KeyClass::None) return is_code_key(key) && !is_constant_like(value);
  const KeyWords words = key_words(key);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (one_of(words[i], kCountWords) && is_number(value)) return false;
    if (one_of(words[i], kHashWords) && is_digest(value)) return false;
  }
  // A key that names where a credential is sent or read ("api_key_header",
  // "token_env") holds the name of a header or a variable there.
  if (words.size() > 1 && one_of(words[words.size() - 1], kCredentialNameWords) &&
      is_credential_label(value))
    return false;
  return !(key_class == KeyClass::Weak && (is_plain_word(value) || is_credential_label(value)));
}

}  // namespace tarnix::redact::detail
