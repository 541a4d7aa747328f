#include "util/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

namespace tarnix::redact {

namespace {

constexpr std::string_view kMarker = "[redacted]";

// Longest key a key/value rule looks back over, and longest scheme name.
constexpr std::size_t kMaxKeyLength = 64;
constexpr std::size_t kMaxSchemeLength = 32;
// Longest local part of an e-mail address.
constexpr std::size_t kMaxLocalPartLength = 64;

constexpr std::size_t npos = std::string_view::npos;

bool is_alpha(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_alnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (lower(text[at + i]) != word[i]) return false;
  return true;
}

// The end of the run of characters satisfying `pred` that starts at `from`.
template <class Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
  while (from < text.size() && pred(text[from])) ++from;
  return from;
}

// ---- Web addresses ----

bool is_scheme_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// The start of the scheme name before the "://" at `sep`: the letters,
// digits, '+', '-' and '.' before it, from the first letter on, no further
// back than `floor`; npos when there is no such name.
std::size_t scheme_start(std::string_view word, std::size_t floor, std::size_t sep) {
  std::size_t start = sep;
  while (start > floor && sep - start < kMaxSchemeLength && is_scheme_char(word[start - 1]))
    --start;
  while (start < sep && !is_alpha(word[start])) ++start;
  return start < sep ? start : npos;
}

// The first '"' at or after `from` that no backslash escapes; npos if none.
std::size_t unescaped_quote(std::string_view word, std::size_t from) {
  for (std::size_t i = from; i < word.size(); ++i) {
    if (word[i] == '\\')
      ++i;
    else if (word[i] == '"')
      return i;
  }
  return npos;
}

// One word of redact_url_queries(). Every search moves forward through the
// word (the next "?" or "#" is remembered until an address passes it), so
// the work stays linear in the word's length.
std::string redact_url_word(std::string_view word) {
  std::string out;
  std::size_t pos = 0;
  std::size_t cut = 0;
  bool cut_known = false;
  std::size_t sep = word.find("://");
  while (sep != npos) {
    const std::size_t start = scheme_start(word, pos, sep);
    if (start == npos) {
      sep = word.find("://", sep + 1);
      continue;
    }
    const std::size_t host = sep + 3;
    out.append(word.substr(pos, host - pos));
    // A user name or password may hold '?' or '#' where it should have
    // escaped them: the last '@' before the path ends it.
    std::size_t hard_end = word.find_first_of("/\"\\<>\t\r", host);
    if (hard_end == npos) hard_end = word.size();
    const std::string_view reach = word.substr(host, hard_end - host);
    const std::size_t at_sign = reach.rfind('@');
    const std::size_t query = reach.find_first_of("?#", at_sign == npos ? 0 : at_sign);
    const std::size_t authority_end = query == npos ? hard_end : host + query;
    const std::string_view authority = word.substr(host, authority_end - host);
    if (const std::size_t at = authority.rfind('@'); at != npos)
      out.append("<redacted>").append(authority.substr(at));
    else
      out.append(authority);
    if (!cut_known || cut < authority_end) {
      cut = word.find_first_of("?#", authority_end);
      if (cut == npos) cut = word.size();
      cut_known = true;
    }
    const std::size_t next = word.find("://", authority_end);
    if (cut == word.size() || (next != npos && next < cut)) {
      pos = authority_end;
      sep = next;
      continue;
    }
    out.append(word.substr(authority_end, cut - authority_end));
    out.push_back(word[cut]);
    out.append("<redacted>");
    // An address that opens the word takes the whole rest of it; one inside
    // a word (quoted, say) ends at the closing quotation mark.
    const std::size_t end = start == 0 ? npos : unescaped_quote(word, cut + 1);
    if (end == npos) return out;
    pos = end;
    sep = word.find("://", end);
  }
  out.append(word.substr(pos));
  return out;
}

// ---- Credential keys ----

// The words of `key`, lower-cased: words are split at characters other
// than letters and digits, before an upper-case letter that follows a
// lower-case letter or a digit, and before the last upper-case letter of a
// run that a lower-case letter follows ("APIKey" -> "api", "key").
std::vector<std::string> key_words(std::string_view key) {
  std::vector<std::string> words;
  std::size_t start = 0;
  const auto close = [&](std::size_t end) {
    if (end > start) words.push_back(ascii_lower(key.substr(start, end - start)));
  };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_alnum(c)) {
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
  return words;
}

// The last word of `key` (key_words()), or "" when it has none.
std::string last_key_word(std::string_view key) {
  auto words = key_words(key);
  return words.empty() ? std::string() : std::move(words.back());
}

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Words that say how a credential is written down, after the word naming it
// ("client-key-data", "password_b64").
constexpr std::array<std::string_view, 20> kContainerWords = {
    "data",      "value",     "val",       "b64",   "base64", "hex",     "str",
    "string",    "text",      "raw",       "bytes", "enc",    "pem",     "der",
    "encrypted", "plaintext", "cleartext", "plain", "blob",   "material"};
// Words that make a key a count or a limit: its number is no secret
// ("max_tokens", "token_count").
constexpr std::array<std::string_view, 22> kCountWords = {
    "tokens", "count",   "counts", "len",    "length", "size",     "limit",  "limits",
    "max",    "min",     "num",    "number", "total",  "ttl",      "expiry", "expires",
    "age",    "timeout", "index",  "idx",    "used",   "remaining"};
// Words that make a key a digest's label ("content_hash", "token_sha256").
constexpr std::array<std::string_view, 12> kHashWords = {"hash", "hashes", "digest", "checksum",
                                                         "sha1", "sha256", "sha384", "sha512",
                                                         "md5",  "blake3", "etag",   "fingerprint"};
// Words before "key" that make it an ordinary key: of a sort, a table, a
// map, a shortcut.
constexpr std::array<std::string_view, 26> kOrdinaryKeyQualifiers = {
    "sort",  "primary",   "foreign", "shortcut",  "hot",        "cache",  "map",
    "dict",  "partition", "row",     "column",    "index",      "lookup", "group",
    "i18n",  "message",   "route",   "unique",    "react",      "object", "state",
    "store", "event",     "setting", "composite", "idempotency"};
// English words that end in "pass" without naming one.
constexpr std::array<std::string_view, 7> kPassLookAlikes = {
    "bypass", "compass", "surpass", "overpass", "underpass", "trespass", "encompass"};

enum class KeyClass { None, Weak, Strong };

// How surely `key` names a credential: Strong for the words of
// kCredentialKeyWords anywhere in it and for a last word (container words
// aside) of kCredentialKeyNames or one ending in "pass" or "pw"; Weak for a
// last word "key" or "keys" (not a sort key, a cache key, ...), whose value
// is judged by its form; None otherwise.
KeyClass classify_key(std::string_view key) {
  std::string squashed;
  squashed.reserve(key.size());
  for (const char c : key)
    if (c != '_' && c != '-' && c != '.' && c != ' ') squashed.push_back(lower(c));
  for (std::string_view word : kCredentialKeyWords)
    if (squashed.find(word) != npos) return KeyClass::Strong;
  const std::vector<std::string> words = key_words(key);
  std::size_t last = words.size();
  while (last > 1 && words.size() - last < 2 && one_of(words[last - 1], kContainerWords)) --last;
  if (last == 0) return KeyClass::None;
  const std::string& word = words[last - 1];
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

bool is_digits(std::string_view value) {
  return !value.empty() &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A digest as diagnostics show one: 32 or more hexadecimal digits, after an
// optional algorithm label ("sha256:", "sha512-").
bool is_digest(std::string_view value) {
  if (const std::size_t sep = value.find_first_of(":-"); sep != npos && sep <= 8)
    value.remove_prefix(sep + 1);
  return value.size() >= 32 && std::all_of(value.begin(), value.end(), is_hex);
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

bool is_key_char(char c) {
  return is_alnum(c) || c == '_' || c == '-' || c == '.';
}

// A value that is itself the name of a credential (a label such as
// key="DbPassword" or {"key": "SMTP_PASS", "value": ...}, whose secret is
// the value beside it): up to 64 letters, '_', '-' and '.'.
bool is_credential_label(std::string_view value) {
  return !value.empty() && value.size() <= kMaxKeyLength &&
         std::all_of(value.begin(), value.end(),
                     [](char c) { return is_key_char(c) && !(c >= '0' && c <= '9'); }) &&
         names_credential(value);
}

// Whether a key may hold a credential, before its value is known.
bool may_name_credential(std::string_view key) {
  return names_credential(key) || is_code_key(key);
}

// Whether the value of `key` is a credential: a credential key's value,
// except a count ("max_tokens": 4096), a digest under a digest's label and
// a plain word under a key that only says "key"; and an authorisation code.
bool is_credential_value(std::string_view key, std::string_view value) {
  const KeyClass key_class = classify_key(key);
  if (key_class == KeyClass::None) return is_code_key(key) && !is_constant_like(value);
  const std::string last = last_key_word(key);
  if (one_of(last, kCountWords) && is_digits(value)) return false;
  if (one_of(last, kHashWords) && is_digest(value)) return false;
  return !(key_class == KeyClass::Weak && (is_plain_word(value) || is_credential_label(value)));
}

// ---- Key/value pairs in free text ----

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A credential value found in free text: text[begin, end) becomes
// `replacement`.
struct Found {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
};

// The end of the JSON-like bracketed value that opens at `open`: after the
// bracket that closes it, or at the end of the line when none does. Quoted
// parts are skipped; `escaped` reads \" as the quotation mark.
std::size_t bracket_end(std::string_view text, std::size_t open, bool escaped) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i;
    if (c == '\\') {
      if (escaped && i + 1 < text.size() && text[i + 1] == '"') in_string = !in_string;
      ++i;
      continue;
    }
    if (in_string) {
      if (c == '"' && !escaped) in_string = false;
      continue;
    }
    if (c == '"' && !escaped) {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

// The end of the quoted text whose content starts at `from`: the closing
// quotation mark `quote` (\" when `escaped`), or the end of the line.
std::size_t quoted_end(std::string_view text, std::size_t from, char quote, bool escaped) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i;
    if (c == '\\') {
      if (escaped && i + 1 < text.size() && text[i + 1] == quote) return i;
      ++i;
      continue;
    }
    if (c == quote && !escaped) return i;
  }
  return text.size();
}

// The word "bearer" (any letter case) at `at`, not followed by a letter or
// digit.
bool starts_bearer(std::string_view text, std::size_t at) {
  return starts_with_ci(text, at, "bearer") && (at + 6 == text.size() || !is_alnum(text[at + 6]));
}

bool holds_marker(std::string_view text, std::size_t at) {
  return text.substr(at).starts_with(kMarker) || text.substr(at).starts_with("<redacted>");
}

// The value after a quoted key ("key": value, \"key\": value, or the second
// element of a ["key", "value"] pair when `pair`), starting at `v`.
std::optional<Found> quoted_key_value(std::string_view text, std::size_t v, bool escaped, bool pair,
                                      std::string_view key) {
  const std::string quote = escaped ? "\\\"" : "\"";
  if (text.substr(v).starts_with(quote)) {
    const std::size_t content = v + quote.size();
    const std::size_t end = quoted_end(text, content, '"', escaped);
    if (!is_credential_value(key, text.substr(content, end - content))) return std::nullopt;
    return Found{content, end, std::string(kMarker)};
  }
  if (pair || holds_marker(text, v)) return std::nullopt;
  std::size_t end;
  if (text[v] == '{' || text[v] == '[') {
    end = bracket_end(text, v, escaped);
  } else {
    end = v;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
           text[end] != '\\' && !std::isspace(static_cast<unsigned char>(text[end])))
      ++end;
  }
  if (end == v || !is_credential_value(key, text.substr(v, end - v))) return std::nullopt;
  return Found{v, end, quote + std::string(kMarker) + quote};
}

// Whether a password's value may run over several words: a key naming a
// password or pass phrase.
bool holds_phrase(std::string_view lower_key) {
  return lower_key.find("pass") != npos || lower_key.find("pwd") != npos;
}

// Whether the word at `at` opens a new key/value pair ("user:", "k=v").
bool opens_pair(std::string_view text, std::size_t at) {
  const std::size_t end = run_end(text, at, is_key_char);
  return end > at && end < text.size() && (text[end] == '=' || text[end] == ':');
}

// The end of the line that `from` is on: its line feed or carriage return,
// or the escape \n or \r written in JSON text.
std::size_t line_end_or_escape(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return i;
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) return i;
  }
  return text.size();
}

// Whether the place `at` lies inside a quoted string that opened on its line
// (an odd number of unescaped '"' between the line's start, or 4 KiB back,
// and `at`).
bool inside_quotes(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 4096;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  std::size_t start = at;
  while (start > floor && text[start - 1] != '\n') --start;
  bool inside = false;
  for (std::size_t i = start; i < at; ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      inside = !inside;
  }
  return inside;
}

// A value written on the lines after its key (YAML): the key's line ends
// after the separator, or after a block indicator ('|' or '>' with its
// modifiers), and the value is the following lines indented deeper than the
// key's line (blank lines among them kept).
//   "password: >\n  hunter2\nuser: bob" -> "password: >\n  [redacted]\nuser: bob"
std::optional<Found> folded_value(std::string_view text, std::size_t k, std::size_t v,
                                  std::string_view key) {
  std::size_t i = v;
  if (i < text.size() && (text[i] == '|' || text[i] == '>')) {
    ++i;
    while (i < text.size() &&
           (text[i] == '+' || text[i] == '-' || (text[i] >= '1' && text[i] <= '9')))
      ++i;
    i = run_end(text, i, is_blank);
  }
  if (i < text.size() && text[i] == '\r') ++i;
  if (i >= text.size() || text[i] != '\n') return std::nullopt;
  std::size_t line_start = k;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  const std::size_t indent = run_end(text, line_start, is_blank) - line_start;
  std::size_t begin = npos;
  std::size_t end = npos;
  std::size_t first_line_end = npos;
  for (std::size_t p = i + 1; p < text.size();) {
    std::size_t le = text.find('\n', p);
    if (le == npos) le = text.size();
    const std::size_t first = run_end(text, p, is_blank);
    const std::size_t content_end = le > p && text[le - 1] == '\r' ? le - 1 : le;
    if (first >= content_end) {
      p = le + 1;
      continue;
    }
    if (first - p <= indent) break;
    if (begin == npos) {
      begin = first;
      first_line_end = content_end;
    }
    end = content_end;
    p = le + 1;
  }
  if (begin == npos || holds_marker(text, begin)) return std::nullopt;
  if (!is_credential_value(key, text.substr(begin, first_line_end - begin))) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

bool is_scheme_word_char(char c) {
  return is_alnum(c) || c == '-' || c == '_';
}

// The value after an unquoted key (key=value, key: value), starting at `v`.
std::optional<Found> bare_key_value(std::string_view text, std::size_t v, std::string_view key) {
  const auto k = static_cast<std::size_t>(key.data() - text.data());
  if (holds_marker(text, v)) return std::nullopt;
  // A block indicator is no value: the lines after it are.
  if (text[v] == '|' || text[v] == '>') {
    const std::size_t after = run_end(text, v + 1, [](char c) {
      return c == '+' || c == '-' || (c >= '1' && c <= '9') || is_blank(c);
    });
    if (after == text.size() || text[after] == '\r' || text[after] == '\n')
      return folded_value(text, k, v, key);
  }
  if (auto folded = folded_value(text, k, v, key)) return folded;
  if (text[v] == '"' || text[v] == '\'') {
    if (starts_bearer(text, v + 1)) return std::nullopt;
    const std::size_t end = quoted_end(text, v + 1, text[v], false);
    if (!is_credential_value(key, text.substr(v + 1, end - (v + 1)))) return std::nullopt;
    return Found{v + 1, end, std::string(kMarker)};
  }
  // "Bearer" and its token are the bearer rule's.
  if (starts_bearer(text, v)) return std::nullopt;
  const std::string lower_key = ascii_lower(key);
  constexpr std::string_view kValueStops = " \t\r\n&,;\"'\\<>)]}";
  std::size_t end;
  if (lower_key.find("cookie") != npos || lower_key.find("authorization") != npos) {
    // A header value: after the scheme word of an authorization of any
    // scheme ("Basic ...", "Digest ...", "AWS4-HMAC-SHA256 ..."), the rest
    // of the line, or of the quoted string the header is written in.
    if (lower_key.find("authorization") != npos) {
      const std::size_t word_end = run_end(text, v, is_scheme_word_char);
      if (word_end > v && word_end < text.size() && is_blank(text[word_end]))
        v = run_end(text, word_end, is_blank);
      if (v == text.size() || holds_marker(text, v)) return std::nullopt;
    }
    if (k > 0 && text[k - 1] == '\'') {
      end = quoted_end(text, v, '\'', false);
    } else if (inside_quotes(text, k)) {
      end = quoted_end(text, v, '"', false);
      end = std::min(end, line_end_or_escape(text, v));
    } else {
      end = line_end_or_escape(text, v);
      // A header folded over lines that begin with a blank.
      for (;;) {
        std::size_t next = end;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next >= text.size() || text[next] != '\n' || next + 1 == text.size() ||
            !is_blank(text[next + 1]))
          break;
        const std::size_t content = run_end(text, next + 1, is_blank);
        if (content == text.size() || text[content] == '\r' || text[content] == '\n') break;
        end = line_end_or_escape(text, content);
      }
    }
  } else {
    end = text.find_first_of(kValueStops, v);
    if (end == npos) end = text.size();
    // A pass phrase written without quotation marks: the words after the
    // first one belong to it, up to the next key/value pair or the line's
    // end.
    if (holds_phrase(lower_key)) {
      while (end < text.size() && is_blank(text[end])) {
        const std::size_t next = run_end(text, end, is_blank);
        if (next == text.size() || kValueStops.find(text[next]) != npos || opens_pair(text, next))
          break;
        end = text.find_first_of(kValueStops, next);
        if (end == npos) end = text.size();
      }
    }
  }
  if (end == v || !is_credential_value(key, text.substr(v, end - v))) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// The start of the unquoted key that ends at `end` (a run of key
// characters), no further back than `floor`; `end` when there is none.
std::size_t key_start(std::string_view text, std::size_t floor, std::size_t end) {
  std::size_t k = end;
  while (k > floor && end - k <= kMaxKeyLength && is_key_char(text[k - 1])) --k;
  return k;
}

// The credential key's name inside the object the quoted key "value" at
// `open` belongs to: the "name" (or "key", "header") member of
// {"name":"X-Api-Key","value":...} (a header as HTTP archives write it);
// empty when there is none.
std::string_view named_header(std::string_view text, std::size_t floor, std::size_t open,
                              bool escaped) {
  constexpr std::size_t kReach = 256;
  std::size_t brace = open;
  while (brace > floor && open - brace < kReach && text[brace - 1] != '{' &&
         text[brace - 1] != '}' && text[brace - 1] != '\n')
    --brace;
  if (brace == floor || text[brace - 1] != '{') return {};
  const std::string quote = escaped ? "\\\"" : "\"";
  const std::string_view object = text.substr(brace, open - brace);
  std::size_t name = npos;
  std::size_t label_size = 0;
  for (std::string_view label : {"name", "key", "header"}) {
    name = object.find(quote + std::string(label) + quote);
    label_size = label.size();
    if (name != npos) break;
  }
  if (name == npos) return {};
  std::size_t at = name + label_size + 2 * quote.size();
  at = run_end(object, at, is_blank);
  if (at == object.size() || object[at] != ':') return {};
  at = run_end(object, at + 1, is_blank);
  if (!object.substr(at).starts_with(quote)) return {};
  at += quote.size();
  const std::size_t end = object.find(quote, at);
  if (end == npos) return {};
  return object.substr(at, end - at);
}

// The members of a JSON web key that hold its private part.
constexpr std::array<std::string_view, 8> kJwkPrivateMembers = {"d",  "p",  "q", "dp",
                                                                "dq", "qi", "k", "oth"};

// Whether the quoted key at `open` is a private member of a JSON web key:
// one of kJwkPrivateMembers on a line that names a key type ("kty") before
// it, no further back than 4 KiB.
bool is_jwk_private_member(std::string_view text, std::size_t open, std::string_view key) {
  if (!one_of(key, kJwkPrivateMembers)) return false;
  constexpr std::size_t kReach = 4096;
  const std::size_t floor = open > kReach ? open - kReach : 0;
  const std::string_view before = text.substr(floor, open - floor);
  const std::size_t kty = before.rfind("kty");
  return kty != npos && before.substr(kty).find('\n') == npos;
}

// The credential value whose key ends at the separator that starts at
// text[sep] and is `sep_size` bytes long (':', '=', ',', or the full-width
// '：', '＝' and '是' after an unquoted key), looking no further back than
// `floor`; nothing when the key is not a credential key or the place is not
// a key/value pair.
std::optional<Found> credential_value_at(std::string_view text, std::size_t floor, std::size_t sep,
                                         std::size_t sep_size) {
  const char c = sep_size == 1 ? text[sep] : '=';
  std::size_t v = run_end(text, sep + sep_size, is_blank);
  if (v == text.size()) return std::nullopt;

  // An unquoted key before the separator, blanks allowed between them
  // ("aws_secret_access_key = ...").
  std::size_t key_end = sep;
  if (c != ',')
    while (key_end > floor && sep - key_end < 8 && is_blank(text[key_end - 1])) --key_end;
  std::size_t k = key_start(text, floor, key_end);
  if (k < key_end) {
    if (c == ',' || key_end - k > kMaxKeyLength) return std::nullopt;
    // Not a scheme ("https://") nor a path of names ("a::b").
    if (c == ':' &&
        (text.substr(sep + 1).starts_with("//") || text.substr(sep + 1).starts_with(':')))
      return std::nullopt;
    std::string_view key = text.substr(k, key_end - k);
    // A key of two words ("api key: ...", "sort key: ...").
    if ((!may_name_credential(key) || classify_key(key) == KeyClass::Weak) && k > floor + 1 &&
        text[k - 1] == ' ') {
      const std::size_t first = key_start(text, floor, k - 1);
      if (first < k - 1 && !may_name_credential(text.substr(first, k - 1 - first)))
        key = text.substr(first, key_end - first);
    }
    if (!may_name_credential(key)) return std::nullopt;
    return bare_key_value(text, v, key);
  }

  // A quoted key: "key" or, inside a JSON string, \"key\".
  if (c == '=' || key_end != sep) return std::nullopt;
  std::size_t close = sep;
  while (close > floor && sep - close < 8 && is_blank(text[close - 1])) --close;
  if (close == floor || text[close - 1] != '"') return std::nullopt;
  --close;
  const bool escaped = close > floor && text[close - 1] == '\\';
  const std::size_t quoted_end_at = escaped ? close - 1 : close;
  std::size_t open = quoted_end_at;
  while (open > floor && quoted_end_at - open <= kMaxKeyLength && text[open - 1] != '"' &&
         text[open - 1] != '\\')
    --open;
  if (open == floor || text[open - 1] != '"') return std::nullopt;
  std::size_t before = open - 1;  // the opening quotation mark
  if (escaped) {
    if (before == floor || text[before - 1] != '\\') return std::nullopt;
    --before;
  }
  if (c == ',') {
    // Only the first element of a two-element array is a header name.
    const std::size_t quote = before;
    while (before > floor && quote - before < 8 && is_blank(text[before - 1])) --before;
    if (before == floor || text[before - 1] != '[') return std::nullopt;
  }
  std::string_view key = text.substr(open, quoted_end_at - open);
  if (c == ':' && ascii_lower(key) == "value" && !may_name_credential(key)) {
    const std::string_view header = named_header(text, floor, before, escaped);
    if (!header.empty() && names_credential(header)) key = header;
  }
  if (c == ':' && is_jwk_private_member(text, open, key)) key = "private_key";
  if (!may_name_credential(key)) return std::nullopt;
  return quoted_key_value(text, v, escaped, c == ',', key);
}

// ---- Bearer tokens ----

bool is_token_char(char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

// The end of the separators after "bearer" that start at `at`: blanks, line
// breaks, colons, "%20", no-break spaces and the escapes \n \r \t.
std::size_t bearer_separator_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n' || rest[0] == ':')
      at += 1;
    else if (rest.starts_with("%20") || rest.starts_with("\xC2\xA0") || rest.starts_with("\\n") ||
             rest.starts_with("\\r") || rest.starts_with("\\t"))
      at += rest[0] == '%' ? 3 : 2;
    else
      break;
  }
  return at;
}

// ---- Token shapes ----

bool is_shape_char(char c) {
  return is_alnum(c) || c == '_' || c == '-' || c == '.';
}
bool is_base64url(char c) {
  return is_alnum(c) || c == '_' || c == '-';
}
bool is_upper_or_digit(char c) {
  return is_upper(c) || (c >= '0' && c <= '9');
}

// The end of the line break (a line feed, a carriage return and line feed,
// or the escape \n or \r\n of JSON text) and the indentation after it that
// start at `at`; `at` when there is no line break there.
std::size_t line_break_end(std::string_view text, std::size_t at) {
  std::size_t p = at;
  if (p < text.size() && text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') {
    ++p;
  } else {
    p = at;
    if (text.substr(p).starts_with("\\r")) p += 2;
    if (!text.substr(p).starts_with("\\n")) return at;
    p += 2;
  }
  return run_end(text, p, is_blank);
}

// The end of the base64url run that starts at `from`, followed over at most
// kMaxBreaks line breaks onto lines that go on with base64url characters
// (a token wrapped by a log's line width).
std::size_t wrapped_run_end(std::string_view text, std::size_t from, bool to_line_end) {
  constexpr int kMaxBreaks = 8;
  std::size_t end = run_end(text, from, is_base64url);
  for (int breaks = 0; breaks < kMaxBreaks && end > from; ++breaks) {
    const std::size_t next = line_break_end(text, end);
    if (next == end || next == text.size() || !is_base64url(text[next])) break;
    const std::size_t next_end = run_end(text, next, is_base64url);
    // A signature goes on only over a line that holds nothing else.
    if (to_line_end && line_break_end(text, next_end) == next_end && next_end != text.size()) break;
    end = next_end;
  }
  return end;
}

// The end of a JSON web token starting at `at` ("eyJ", base64url text, '.',
// 8 or more base64url characters, and the optional '.' and signature; the
// first two parts 8 characters or more), its parts and dots possibly split
// over lines; `at` when none starts there.
std::size_t jwt_end(std::string_view text, std::size_t at) {
  const std::size_t header_end = wrapped_run_end(text, at, false);
  if (header_end - at < 8) return at;
  std::size_t dot = line_break_end(text, header_end);
  if (dot == text.size() || text[dot] != '.') return at;
  const std::size_t payload = line_break_end(text, dot + 1);
  const std::size_t payload_end = wrapped_run_end(text, payload, false);
  if (payload_end - payload < 8) return at;
  dot = line_break_end(text, payload_end);
  if (dot == text.size() || text[dot] != '.') return payload_end;
  const std::size_t signature = line_break_end(text, dot + 1);
  if (signature == text.size() || !is_base64url(text[signature])) return dot + 1;
  return wrapped_run_end(text, signature, true);
}

// The last words of prefixes that label a digest, not a secret
// ("sha256-...", "md5_...").
constexpr std::array<std::string_view, 13> kDigestPrefixes = {
    "sha1",    "sha224", "sha256", "sha384", "sha512", "md5",   "blake2b",
    "blake2s", "blake3", "hash",   "digest", "crc32",  "commit"};

// Whether `body` reads as random: 16 or more letters and digits with both
// letters and digits (or, without digits, a quarter or more upper-case
// letters among lower-case ones, unlike a camelCase name) and a Shannon
// entropy of 3 bits per character or more.
bool is_high_entropy(std::string_view body) {
  if (body.size() < 16) return false;
  std::array<int, 256> counts{};
  std::size_t digits = 0;
  std::size_t uppers = 0;
  std::size_t lowers = 0;
  for (const char c : body) {
    ++counts[static_cast<unsigned char>(c)];
    if (c >= '0' && c <= '9')
      ++digits;
    else if (is_upper(c))
      ++uppers;
    else
      ++lowers;
  }
  if (digits == body.size() || uppers + lowers < 2) return false;
  if (digits == 0 && (lowers == 0 || uppers * 4 < body.size())) return false;
  double entropy = 0;
  const auto n = static_cast<double>(body.size());
  for (const int count : counts) {
    if (count == 0) continue;
    const double p = count / n;
    entropy -= p * std::log2(p);
  }
  return entropy >= 3.0;
}

// The end of a prefixed token starting at `at`: a short prefix (one to four
// words of letters and digits, the first starting with a letter, 24
// characters at most, not a digest's label), a separator ('_', '-' or '.'),
// and a run of letters and digits that is_high_entropy(); the token runs on
// to the end of its word (letters, digits, '_', '-', '.', and trailing
// '='). "pk_live_...", "dop_v1_...", "AGE-SECRET-KEY-1...". `at` when none
// starts there.
std::size_t prefixed_token_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxPrefix = 24;
  constexpr int kMaxPrefixWords = 4;
  // A letter after a backslash ends an escape ("\\n"), it starts no word.
  if (at >= text.size() || !is_alpha(text[at]) || (at > 0 && text[at - 1] == '\\')) return at;
  std::size_t word = at;
  for (int words = 0; words < kMaxPrefixWords; ++words) {
    const std::size_t word_end = run_end(text, word, is_alnum);
    if (word_end - at > kMaxPrefix || word_end == text.size()) return at;
    const char sep = text[word_end];
    if (sep != '_' && sep != '-' && sep != '.') return at;
    const std::string last = ascii_lower(text.substr(word, word_end - word));
    const std::size_t body = word_end + 1;
    const std::size_t body_end = run_end(text, body, is_alnum);
    if (one_of(last, kDigestPrefixes)) return at;
    if (is_high_entropy(text.substr(body, body_end - body))) {
      std::size_t end = run_end(text, body_end, is_shape_char);
      while (end > body_end && text[end - 1] == '.') --end;
      return run_end(text, end, [](char c) { return c == '='; });
    }
    if (body_end == body) return at;
    word = body;
  }
  return at;
}

// The end of a secret of a known shape starting at `at`, or `at` when none
// starts there.
std::size_t token_shape_end(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const auto boundary = [&](std::size_t end) {
    return end == text.size() || !is_shape_char(text[end]);
  };
  if (rest.starts_with("sk-")) {
    const std::size_t end = run_end(text, at + 3, is_base64url);
    std::size_t digits = 0;
    for (std::size_t i = at + 3; i < end; ++i) digits += text[i] >= '0' && text[i] <= '9' ? 1 : 0;
    if (end - (at + 3) >= 20 && digits >= 2) return end;
  } else if (rest.starts_with("github_pat_")) {
    const std::size_t end = run_end(text, at + 11, [](char c) { return is_alnum(c) || c == '_'; });
    if (end - (at + 11) >= 20) return end;
  } else if (rest.size() > 4 && rest.starts_with("gh") &&
             std::string_view("pousr").find(rest[2]) != npos && rest[3] == '_') {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 20) return end;
  } else if (rest.starts_with("AKIA") || rest.starts_with("ASIA")) {
    const std::size_t end = run_end(text, at + 4, is_upper_or_digit);
    if (end - (at + 4) == 16 && boundary(end)) return end;
  } else if (rest.size() > 5 && rest.starts_with("xox") &&
             std::string_view("abposr").find(rest[3]) != npos && rest[4] == '-') {
    // Slack tokens: xoxb-, xoxp-, ...
    const std::size_t end = run_end(text, at + 5, is_base64url);
    if (end - (at + 5) >= 10) return end;
  } else if (rest.starts_with("sk_live_") || rest.starts_with("sk_test_") ||
             rest.starts_with("rk_live_") || rest.starts_with("rk_test_")) {
    const std::size_t end = run_end(text, at + 8, is_alnum);
    if (end - (at + 8) >= 16) return end;
  } else if (rest.starts_with("AIza")) {
    const std::size_t end = run_end(text, at + 4, is_base64url);
    if (end - (at + 4) >= 30) return end;
  } else if (rest.starts_with("glpat-")) {
    const std::size_t end = run_end(text, at + 6, is_base64url);
    if (end - (at + 6) >= 20) return end;
  } else if (rest.starts_with("npm_")) {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 30) return end;
  } else if (rest.starts_with("hf_")) {
    const std::size_t end = run_end(text, at + 3, is_alnum);
    if (end - (at + 3) >= 30) return end;
  } else if (rest.starts_with("SG.")) {
    // SendGrid: SG.<id>.<secret>
    const std::size_t id_end = run_end(text, at + 3, is_base64url);
    if (id_end - (at + 3) < 16 || id_end == text.size() || text[id_end] != '.') return at;
    const std::size_t end = run_end(text, id_end + 1, is_base64url);
    if (end - (id_end + 1) >= 16) return end;
  } else if (rest.starts_with("eyJ")) {
    if (const std::size_t end = jwt_end(text, at); end != at) return end;
  }
  return prefixed_token_end(text, at);
}

// ---- E-mail addresses ----

bool is_local_part_char(char c) {
  return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool is_domain_char(char c) {
  return is_alnum(c) || c == '.' || c == '-';
}

// The extent of the e-mail address around the '@' at `at`, no further back
// than `floor`; nothing when it is not one. The domain needs a dot and a
// top-level label of two letters or more.
std::optional<std::pair<std::size_t, std::size_t>> email_around(std::string_view text,
                                                                std::size_t floor, std::size_t at,
                                                                std::size_t at_size) {
  std::size_t begin = at;
  while (begin > floor && at - begin <= kMaxLocalPartLength && is_local_part_char(text[begin - 1]))
    --begin;
  if (at - begin > kMaxLocalPartLength) return std::nullopt;
  while (begin < at && text[begin] == '.') ++begin;
  // "git@host:owner/repo" names a repository, not a person.
  if (begin == at || text.substr(begin, at - begin) == "git") return std::nullopt;
  std::size_t end = run_end(text, at + at_size, is_domain_char);
  while (end > at + at_size && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  const std::string_view domain = text.substr(at + at_size, end - (at + at_size));
  const std::size_t dot = domain.rfind('.');
  if (dot == npos || dot == 0) return std::nullopt;
  const std::string_view top = domain.substr(dot + 1);
  if (top.size() < 2 || run_end(top, 0, is_alpha) != top.size()) return std::nullopt;
  return std::pair{begin, end};
}

// ---- Secrets a key or a shape alone does not show ----

// Whether `token` is standard base64 whose bytes hold a ':' (the user:password
// of a Basic authorization).
bool is_basic_credentials(std::string_view token) {
  if (token.size() < 8 || token.size() % 4 != 0) return false;
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : token) {
    int value;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == '=')
      break;
    else
      return false;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes.find(':') != npos;
}

bool is_base64_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=';
}

// "Basic" and the base64 user:password after it, without a header name.
std::string redact_basic_credentials(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("asic"); at != npos; at = text.find("asic", at + 1)) {
    if (at == 0 || (text[at - 1] != 'B' && text[at - 1] != 'b')) continue;
    const std::size_t word = at - 1;
    if (word < from || (word > 0 && is_alnum(text[word - 1]))) continue;
    const std::size_t token = run_end(text, at + 4, is_blank);
    if (token == at + 4) continue;
    const std::size_t end = run_end(text, token, is_base64_char);
    if (!is_basic_credentials(text.substr(token, end - token))) continue;
    out.append(text.substr(from, token - from)).append(kMarker);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

// The end of a private key's header line whose "PRIVATE KEY" starts at
// `at`: "-----BEGIN ... PRIVATE KEY-----" (PEM, PKCS #8, OpenSSH),
// "-----BEGIN PGP PRIVATE KEY BLOCK-----", "---- BEGIN SSH2 ENCRYPTED PRIVATE
// KEY ----": "BEGIN" and four or more dashes before it on its line, dashes
// after it. npos when `at` opens no such line.
std::size_t private_key_header_end(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 48;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::string_view before = text.substr(floor, at - floor);
  const std::size_t begin = before.rfind("BEGIN");
  if (begin == npos || before.substr(begin).find_first_of("\n-") != npos) return npos;
  std::size_t dashes = floor + begin;
  if (dashes > 0 && text[dashes - 1] == ' ') --dashes;
  if (dashes < 4 || text.substr(dashes - 4, 4) != "----") return npos;
  std::size_t end = at + std::string_view("PRIVATE KEY").size();
  if (text.substr(end).starts_with(" BLOCK")) end += 6;
  end = run_end(text, end, is_blank);
  const std::size_t after = run_end(text, end, [](char c) { return c == '-'; });
  return after - end >= 4 ? after : npos;
}

// The bodies of private keys in their text containers, up to their end line
// ("-----END ", "---- END ") or, without one, to the end of the text.
std::string redact_private_keys(std::string_view text) {
  constexpr std::string_view kLabel = "PRIVATE KEY";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kLabel); at != npos; at = text.find(kLabel, at + 1)) {
    if (at < from) continue;
    const std::size_t body = private_key_header_end(text, at);
    if (body == npos || holds_marker(text, body)) continue;
    std::size_t end = text.find("-----END ", body);
    end = std::min(end, text.find("---- END ", body));
    if (end == npos) end = text.size();
    out.append(text.substr(from, body - from)).append(kMarker);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

bool is_base64_line_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=';
}

// The private part of a PuTTY key file: the lines of base64 after
// "Private-Lines: N", and the value of the "Private-MAC:" or "Private-Hash:"
// line after them. Lines end at a line feed or at the escape \n.
std::string redact_putty_keys(std::string_view text) {
  constexpr std::string_view kLines = "Private-Lines:";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kLines); at != npos;
       at = text.find(kLines, std::max(at + 1, from))) {
    std::size_t p = run_end(text, at + kLines.size(), is_blank);
    p = run_end(text, p, [](char c) { return c >= '0' && c <= '9'; });
    const auto skip_break = [&](std::size_t q) {
      if (q < text.size() && text[q] == '\r') ++q;
      if (q < text.size() && text[q] == '\n') return q + 1;
      if (text.substr(q).starts_with("\\r")) q += 2;
      if (text.substr(q).starts_with("\\n")) return q + 2;
      return npos;
    };
    std::size_t body = skip_break(p);
    if (body == npos || holds_marker(text, body)) continue;
    std::size_t end = body;
    for (std::size_t line = body;;) {
      const std::size_t line_end = run_end(text, line, is_base64_line_char);
      if (line_end == line) break;
      end = line_end;
      const std::size_t next = skip_break(line_end);
      if (next == npos) break;
      line = next;
    }
    if (end == body) continue;
    // The message authentication code follows on the next line.
    if (const std::size_t next = skip_break(end); next != npos) {
      for (std::string_view mac : {"Private-MAC:", "Private-Hash:"}) {
        if (!text.substr(next).starts_with(mac)) continue;
        const std::size_t value = run_end(text, next + mac.size(), is_blank);
        out.append(text.substr(from, body - from)).append(kMarker);
        out.append(text.substr(end, value - end));
        from = value;
        body = value;
        end = run_end(text, value, is_alnum);
        break;
      }
    }
    out.append(text.substr(from, body - from)).append(kMarker);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// Secrets carried in an address's path: Slack's incoming webhooks
// (hooks.slack.com/services/T../B../secret) and Telegram's bot tokens
// (/bot123456:ABC...).
std::string redact_path_secrets(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  constexpr std::string_view kSlack = "hooks.slack.com/services/";
  for (std::size_t at = text.find(kSlack); at != npos; at = text.find(kSlack, from)) {
    const std::size_t secret = at + kSlack.size();
    const std::size_t end =
        run_end(text, secret, [](char c) { return is_base64url(c) || c == '/'; });
    out.append(text.substr(from, secret - from));
    if (end > secret && !holds_marker(text, secret)) out.append(kMarker);
    from = end;
  }
  out.append(text.substr(from));
  std::string result;
  from = 0;
  const std::string_view with_slack = out;
  for (std::size_t at = with_slack.find("/bot"); at != npos; at = with_slack.find("/bot", at + 1)) {
    if (at < from) continue;
    const std::size_t id = at + 4;
    const std::size_t colon = run_end(with_slack, id, [](char c) { return c >= '0' && c <= '9'; });
    if (colon == id || colon == with_slack.size() || with_slack[colon] != ':') continue;
    const std::size_t end = run_end(with_slack, colon + 1, is_base64url);
    if (end - (colon + 1) < 30) continue;
    result.append(with_slack.substr(from, id - from)).append(kMarker);
    from = end;
  }
  result.append(with_slack.substr(from));
  return result;
}

// A password given on a command line to a client that takes it after "-p":
// MySQL and MariaDB clients ("-pSECRET", attached), sshpass ("-p SECRET" or
// "-pSECRET").
std::string redact_client_passwords(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t line_end = text.find('\n', line);
    if (line_end == npos) line_end = text.size();
    const std::string_view content = text.substr(line, line_end - line);
    std::size_t client = npos;
    bool spaced = false;
    if (const std::size_t at = content.find("sshpass"); at != npos) {
      client = at;
      spaced = true;
    } else if (const std::size_t my = content.find("mysql"); my != npos) {
      client = my;
    } else if (const std::size_t maria = content.find("mariadb"); maria != npos) {
      client = maria;
    }
    if (client != npos) {
      for (std::size_t at = text.find(" -p", line + client); at != npos && at < line_end;
           at = text.find(" -p", at + 1)) {
        std::size_t value = at + 3;
        if (spaced) value = run_end(text, value, is_blank);
        const std::size_t end = text.find_first_of(" \t\r\n\"'", value);
        const std::size_t stop = std::min(end == npos ? text.size() : end, line_end);
        if (stop == value || value < from || holds_marker(text, value)) continue;
        if (value < text.size() && text[value] == '-') continue;
        out.append(text.substr(from, value - from)).append(kMarker);
        from = stop;
        at = stop - 1;
      }
    }
    line = line_end + 1;
  }
  out.append(text.substr(from));
  return out;
}

// The user name and password of a percent-encoded address
// ("https%3A%2F%2Fuser%3Apass%40host").
std::string redact_encoded_userinfo(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  const auto find_ci = [&](std::string_view needle, std::size_t start) {
    for (std::size_t at = text.find('%', start); at != npos; at = text.find('%', at + 1))
      if (starts_with_ci(text, at, needle)) return at;
    return npos;
  };
  for (std::size_t sep = find_ci("%3a%2f%2f", 0); sep != npos; sep = find_ci("%3a%2f%2f", from)) {
    const std::size_t host = sep + 9;
    std::size_t end = host;
    std::size_t last_at = npos;
    while (end < text.size()) {
      const char c = text[end];
      if (c == '/' || c == '?' || c == '&' || c == '#' || c == '"' || c == '\\' ||
          std::isspace(static_cast<unsigned char>(c)) || starts_with_ci(text, end, "%2f") ||
          starts_with_ci(text, end, "%3f"))
        break;
      if (starts_with_ci(text, end, "%40")) last_at = end;
      ++end;
    }
    out.append(text.substr(from, host - from));
    if (last_at != npos && !holds_marker(text, host)) {
      out.append("<redacted>");
      from = last_at;
    } else {
      from = host;
    }
  }
  out.append(text.substr(from));
  return out;
}

// Credential words of the interface's languages (simplified and
// traditional Chinese, Japanese, Korean) and the separators and particles
// that may follow them.
constexpr std::array<std::string_view, 43> kLocalCredentialWords = {
    "密码",         "密碼",         "密钥",     "密鑰",     "秘钥",         "秘鑰",     "密匙",
    "口令",         "令牌",         "授权码",   "授權碼",   "凭据",         "憑據",     "凭证",
    "憑證",         "私钥",         "私鑰",     "验证码",   "驗證碼",       "访问令牌", "存取權杖",
    "パスワード",   "暗証番号",     "秘密鍵",   "トークン", "シークレット", "認証情報", "資格情報",
    "パスフレーズ", "アクセスキー", "認証キー", "APIキー",  "비밀번호",     "패스워드", "암호",
    "토큰",         "비밀키",       "비밀 키",  "시크릿",   "인증키",       "인증 키",  "액세스 키",
    "API 키"};
constexpr std::array<std::string_view, 9> kLocalParticles = {"是", "为", "為", "は", "が",
                                                             "은", "는", "이", "가"};
constexpr std::array<std::string_view, 4> kLocalSeparators = {":", "=", "：", "＝"};

// The first of `list` that `text` holds at `at`, or "".
template <std::size_t N>
std::string_view match_at(std::string_view text, std::size_t at,
                          const std::array<std::string_view, N>& list) {
  for (std::string_view item : list)
    if (text.substr(at).starts_with(item)) return item;
  return {};
}

// Values after credential words of the interface's languages, followed by a
// separator (':', '=', '：', '＝'), a particle ("是", "は", "는", ...) or
// both: the rest of the line up to a '"' or '\'.
//   "密码: 天王盖地虎" -> "密码: [redacted]";  "密码是abc" -> "密码是[redacted]"
std::string redact_local_credentials(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0xE0 && lead != 'A') continue;
    const std::string_view word = match_at(text, at, kLocalCredentialWords);
    if (word.empty()) continue;
    std::size_t v = run_end(text, at + word.size(), is_blank);
    bool joined = false;
    if (const std::string_view particle = match_at(text, v, kLocalParticles); !particle.empty()) {
      v = run_end(text, v + particle.size(), is_blank);
      joined = true;
    }
    if (const std::string_view sep = match_at(text, v, kLocalSeparators); !sep.empty()) {
      v = run_end(text, v + sep.size(), is_blank);
      joined = true;
    }
    if (!joined) continue;
    const std::size_t found = text.find_first_of("\r\n\"\\", v);
    const std::size_t end = found == npos ? text.size() : found;
    if (end == v || holds_marker(text, v)) continue;
    out.append(text.substr(from, v - from)).append(kMarker);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

// JSON escapes in free text decoded, so that the rules below see what they
// spell: \uXXXX (a surrogate pair as one character) becomes the character,
// \/ becomes '/'. Escapes of control characters, '"' and '\' stay, and so
// does an escaped backslash with what follows it.
//   "tok\u0065n=x" -> "token=x"
std::string decode_json_escapes(std::string_view text) {
  if (text.find('\\') == npos) return std::string(text);
  const auto hex4 = [&](std::size_t at) -> long {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      if (!is_hex(c)) return -1;
      value = value * 16 + (c <= '9' ? c - '0' : (lower(c) - 'a' + 10));
    }
    return value;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out.append("\\\\");
      ++i;
    } else if (next == '/') {
      out.push_back('/');
      ++i;
    } else if (next == 'u') {
      long cp = hex4(i + 2);
      std::size_t used = 6;
      if (cp >= 0xD800 && cp <= 0xDBFF && text.substr(i + 6).starts_with("\\u")) {
        const long low = hex4(i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      if (cp < 0x20 || cp == '"' || cp == '\\' || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out.push_back(c);
        continue;
      }
      const auto u = static_cast<unsigned long>(cp);
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
      i += used - 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The end of `literal` written at `at` with any of its bytes percent-encoded
// ("%2F" for '/', either letter case); npos when it is not there.
std::size_t encoded_match_end(std::string_view text, std::size_t at, std::string_view literal) {
  std::size_t i = at;
  for (const char b : literal) {
    if (i < text.size() && text[i] == b) {
      ++i;
    } else if (i + 2 < text.size() && text[i] == '%' && is_hex(text[i + 1]) &&
               is_hex(text[i + 2])) {
      const auto digit = [](char h) { return h <= '9' ? h - '0' : lower(h) - 'a' + 10; };
      if (digit(text[i + 1]) * 16 + digit(text[i + 2]) != static_cast<unsigned char>(b))
        return npos;
      i += 3;
    } else {
      return npos;
    }
  }
  return i;
}

// The home rule: every occurrence of `home`, as written or with any of its
// bytes percent-encoded, becomes "<home>".
std::string redact_home(std::string_view text, const std::string& home) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  const char first = home[0];
  const char stops[] = {first, '%', '\0'};
  for (std::size_t at = text.find_first_of(std::string_view(stops, first == '%' ? 1 : 2));
       at != npos; at = text.find_first_of(std::string_view(stops, first == '%' ? 1 : 2), at + 1)) {
    const std::size_t end = encoded_match_end(text, at, home);
    if (end == npos) continue;
    out.append(text.substr(from, at - from)).append("<home>");
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

// The path prefixes' rule for percent-encoded paths ("%2Fhome%2Fbob%2Fx" ->
// "<path>%2Fx"): each kPathPrefixes entry with '/' separators written with
// one or more of its bytes encoded and the component after it become
// "<path>", followed by the separator as written ('/' or "%2F"). A component without
// a separator after it (before a blank, a quotation mark, '&', '?', '#' or
// the end) is left as it is.
std::string redact_encoded_path_prefixes(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find('%'); at != npos; at = text.find('%', at + 1)) {
    if (at < from) continue;
    std::size_t component = npos;
    for (std::string_view prefix : kPathPrefixes) {
      if (prefix.find('\\') != npos) continue;
      if (const std::size_t end = encoded_match_end(text, at, prefix); end != npos) {
        component = end;
        break;
      }
    }
    if (component == npos) continue;
    std::size_t end = component;
    std::size_t sep_size = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (c == '/') {
        sep_size = 1;
        break;
      }
      if (c == '%' && starts_with_ci(text, end, "%2f")) {
        sep_size = 3;
        break;
      }
      if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '&' ||
          c == '?' || c == '#' || c == '\\')
        break;
    }
    if (sep_size == 0) {
      at = end == 0 ? 0 : end - 1;
      continue;
    }
    out.append(text.substr(from, at - from)).append("<path>");
    from = end;
    at = end + sep_size - 1;
  }
  out.append(text.substr(from));
  return out;
}

// ---- Values after a blank: command-line options, .netrc, XML ----

bool opens_word(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char c = text[at - 1];
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '(' ||
         c == '[' || c == '`';
}

// Last words of an option that names where a secret is, not the secret.
constexpr std::array<std::string_view, 12> kSecretSourceWords = {
    "stdin",  "file", "path", "env",    "cmd",  "command",
    "prompt", "dir",  "fd",   "helper", "type", "mode"};

// The blanks after an option, a line continuation ("\" and a line break)
// among them; `at` when there are none.
std::size_t option_gap_end(std::string_view text, std::size_t at) {
  std::size_t p = run_end(text, at, is_blank);
  if (p < text.size() && text[p] == '\\') {
    std::size_t q = p + 1;
    if (q < text.size() && text[q] == '\r') ++q;
    if (q < text.size() && text[q] == '\n') p = run_end(text, q + 1, is_blank);
  }
  return p;
}

// The value of a word after a blank at `v`: a quoted one's content, or the
// word up to a blank, a line break or a quotation mark.
std::pair<std::size_t, std::size_t> spaced_value(std::string_view text, std::size_t v) {
  if (text[v] == '"' || text[v] == '\'') return {v + 1, quoted_end(text, v + 1, text[v], false)};
  std::size_t end = v;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
         text[end] != '"' && text[end] != '\'' && text[end] != ';')
    ++end;
  return {v, end};
}

// A command-line option naming a credential and its value after a blank
// ("--password X", "--token 'X'", "--api-key \\\n X"), or curl's user and
// password ("-u user:pass", "--user user:pass"), at the '-' at `at`.
std::optional<Found> option_value(std::string_view text, std::size_t at) {
  if (!opens_word(text, at)) return std::nullopt;
  const std::size_t name = run_end(text, at, [](char c) { return c == '-'; });
  if (name - at > 2) return std::nullopt;
  const std::size_t name_end = run_end(text, name, is_key_char);
  if (name_end == name) return std::nullopt;
  const std::string_view option = text.substr(name, name_end - name);
  const bool user = (name - at == 1 && option == "u") || (name - at == 2 && option == "user");
  if (!user) {
    if (option.size() < 2 || !names_credential(option)) return std::nullopt;
    if (one_of(last_key_word(option), kSecretSourceWords)) return std::nullopt;
  }
  const std::size_t v = option_gap_end(text, name_end);
  if (v == name_end || v == text.size()) return std::nullopt;
  if (std::string_view("-<>|&;\r\n").find(text[v]) != npos || holds_marker(text, v))
    return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin) return std::nullopt;
  const std::string_view value = text.substr(begin, end - begin);
  if (user ? value.find(':') == npos : !is_credential_value(option, value)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A .netrc entry's password: "password X" or "passwd X" after "machine",
// "login" or "default" in the 256 characters before it.
std::optional<Found> netrc_value(std::string_view text, std::size_t at) {
  if (!opens_word(text, at)) return std::nullopt;
  const std::size_t word_end = run_end(text, at, is_alpha);
  const std::string word = ascii_lower(text.substr(at, word_end - at));
  if (word != "password" && word != "passwd") return std::nullopt;
  const std::size_t v = run_end(text, word_end, is_blank);
  if (v == word_end || v == text.size() || std::isspace(static_cast<unsigned char>(text[v])) ||
      holds_marker(text, v))
    return std::nullopt;
  constexpr std::size_t kReach = 256;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::string lower_before = ascii_lower(text.substr(floor, at - floor));
  bool entry = false;
  for (std::string_view token : {"machine ", "login ", "default "})
    if (lower_before.find(token) != npos) entry = true;
  if (!entry) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// An XML element or attribute holding a credential, at the '<' at `at`:
// the content of an element whose name names one ("<password>X</password>",
// "<ns:apiKey>X</ns:apiKey>"), and the value="..." of an element whose
// key="..." or name="..." names one (<add key="DbPassword" value="X"/>).
std::optional<Found> xml_value(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxTag = 1024;
  const std::size_t name = at + 1;
  std::size_t name_end = run_end(text, name, [](char c) { return is_key_char(c) || c == ':'; });
  if (name_end == name || name_end == text.size()) return std::nullopt;
  std::string_view tag = text.substr(name, name_end - name);
  if (const std::size_t colon = tag.rfind(':'); colon != npos) tag.remove_prefix(colon + 1);
  std::size_t close = name_end;
  while (close < text.size() && close - at < kMaxTag && text[close] != '>' && text[close] != '<' &&
         text[close] != '\n')
    ++close;
  if (close == text.size() || text[close] != '>') return std::nullopt;
  const std::string_view attributes = text.substr(name_end, close - name_end);
  // key="..." value="..."
  for (std::string_view label : {"key=\"", "name=\""}) {
    const std::size_t label_at = attributes.find(label);
    if (label_at == npos) continue;
    const std::size_t key_begin = label_at + label.size();
    const std::size_t key_end = attributes.find('"', key_begin);
    if (key_end == npos || !names_credential(attributes.substr(key_begin, key_end - key_begin)))
      continue;
    const std::size_t value_at = attributes.find("value=\"");
    if (value_at == npos) continue;
    const std::size_t begin = name_end + value_at + 7;
    const std::size_t end = text.find('"', begin);
    if (end == npos || end > close || end == begin || holds_marker(text, begin)) continue;
    return Found{begin, end, std::string(kMarker)};
  }
  if (text[close - 1] == '/' || !names_credential(tag)) return std::nullopt;
  const std::size_t begin = close + 1;
  std::size_t end = text.find('<', begin);
  if (end == npos) end = text.size();
  if (end == begin || holds_marker(text, begin) ||
      !is_credential_value(tag, text.substr(begin, end - begin)))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// Values that follow their name after a blank or inside markup:
// option_value(), netrc_value() and xml_value().
std::string redact_spaced_values(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    std::optional<Found> found;
    if (c == '-')
      found = option_value(text, at);
    else if (c == 'p' || c == 'P')
      found = netrc_value(text, at);
    else if (c == '<')
      found = xml_value(text, at);
    else
      continue;
    if (!found) continue;
    out.append(text.substr(from, found->begin - from)).append(found->replacement);
    from = found->end;
    at = from == 0 ? 0 : from - 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

bool names_credential(std::string_view key) {
  return classify_key(key) != KeyClass::None;
}

std::string redact_after_prefix(std::string_view text, std::string_view prefix) {
  const char separator = prefix.find('\\') != npos ? '\\' : '/';
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t at = rest.find(prefix);
    if (at == npos) break;
    out.append(rest.substr(0, at));
    const std::string_view after = rest.substr(at + prefix.size());
    const std::size_t end = after.find(separator);
    if (end == npos) {
      out.append(rest.substr(at));
      return out;
    }
    out.append("<path>").push_back(separator);
    rest = after.substr(end + 1);
  }
  out.append(rest);
  return out;
}

std::string redact_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    const bool has_feed = line_end != npos;
    if (!has_feed) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t word_start = 0;
    for (;;) {
      const std::size_t space = line.find(' ', word_start);
      const std::size_t word_end = space == npos ? line.size() : space;
      out.append(redact_url_word(line.substr(word_start, word_end - word_start)));
      if (space == npos) break;
      out.push_back(' ');
      word_start = space + 1;
    }
    if (has_feed) out.push_back('\n');
    line_start = line_end + 1;
  }
  return out;
}

std::string redact_credential_values(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::size_t sep_size = 1;
    if (c == '\xEF' && (text.substr(i).starts_with("：") || text.substr(i).starts_with("＝")))
      sep_size = 3;
    else if (c == '\xE6' && text.substr(i).starts_with("是"))
      sep_size = 3;
    else if (c != ':' && c != '=' && c != ',')
      continue;
    const auto found = credential_value_at(text, from, i, sep_size);
    if (!found) continue;
    out.append(text.substr(from, found->begin - from)).append(found->replacement);
    from = found->end;
    i = from == 0 ? 0 : from - 1;
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_bearer_tokens(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at + 6 <= text.size(); ++at) {
    if ((text[at] != 'b' && text[at] != 'B') || !starts_with_ci(text, at, "bearer")) continue;
    if (at > 0 && is_alnum(text[at - 1])) continue;
    const std::size_t token = bearer_separator_end(text, at + 6);
    if (token == at + 6) continue;
    std::size_t end = run_end(text, token, is_token_char);
    if (end == token) continue;
    end = run_end(text, end, [](char c) { return c == '='; });
    out.append(text.substr(from, token - from)).append(kMarker);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_token_shapes(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A letter right after a backslash ends an escape ("\\n" inside a JSON
    // string), not a word.
    if (at > 0 && is_shape_char(text[at - 1]) && !(at > 1 && text[at - 2] == '\\')) continue;
    const std::size_t end = token_shape_end(text, at);
    if (end == at) continue;
    out.append(text.substr(from, at - from)).append(kMarker);
    from = end;
    at = end - 1;
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_emails(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find('@'); at != npos; at = text.find('@', std::max(at + 1, from))) {
    const auto found = email_around(text, from, at, 1);
    if (!found) continue;
    out.append(text.substr(from, found->first - from)).append(kMarker);
    from = found->second;
  }
  out.append(text.substr(from));
  // Percent-encoded addresses: "alice%40example.com".
  std::string result;
  const std::string_view first = out;
  from = 0;
  for (std::size_t at = first.find("%40"); at != npos;
       at = first.find("%40", std::max(at + 1, from))) {
    const auto found = email_around(first, from, at, 3);
    if (!found) continue;
    result.append(first.substr(from, found->first - from)).append(kMarker);
    from = found->second;
  }
  result.append(first.substr(from));
  return result;
}

std::string redact_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out = decode_json_escapes(text);
  if (home && !home->empty()) out = redact_home(out, *home);
  out = redact_putty_keys(redact_private_keys(out));
  for (std::string_view prefix : kPathPrefixes) out = redact_after_prefix(out, prefix);
  if (out.find('%') != npos) out = redact_encoded_path_prefixes(out);
  out = redact_path_secrets(redact_encoded_userinfo(redact_url_queries(out)));
  out = redact_local_credentials(redact_client_passwords(redact_credential_values(out)));
  out = redact_spaced_values(out);
  out = redact_basic_credentials(redact_bearer_tokens(out));
  return redact_emails(redact_token_shapes(out));
}

void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_array()) {
    // A header given as a [name, value] pair.
    if (value.size() == 2 && value[0].is_string() &&
        names_credential(value[0].get_ref<const std::string&>())) {
      value[1] = std::string(kMarker);
      return;
    }
    for (auto& item : value) redact_json_value(item, home);
  } else if (value.is_object()) {
    // A header written as {"name": "X-Api-Key", "value": ...} (or with
    // "key" or "header" for "name", in any letter case).
    bool named_credential = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string label = ascii_lower(it.key());
      if ((label == "name" || label == "key" || label == "header") && it.value().is_string() &&
          names_credential(it.value().get_ref<const std::string&>()))
        named_credential = true;
    }
    // A JSON web key: its private members.
    const bool jwk = value.contains("kty");
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string scalar = it.value().is_string()
                                     ? it.value().get<std::string>()
                                     : (it.value().is_number() ? it.value().dump() : std::string());
      const KeyClass key_class = classify_key(it.key());
      const bool credential =
          key_class == KeyClass::Strong
              ? it.value().is_structured() || is_credential_value(it.key(), scalar)
              : it.value().is_string() && is_credential_value(it.key(), scalar);
      const std::string label = ascii_lower(it.key());
      if (credential || (named_credential && (label == "value" || label == "val")) ||
          (jwk && one_of(it.key(), kJwkPrivateMembers)))
        it.value() = std::string(kMarker);
      else
        redact_json_value(it.value(), home);
    }
  }
}

bool contains_secret(std::string_view text) {
  const std::string decoded = decode_json_escapes(text);
  std::string out = redact_putty_keys(redact_private_keys(decoded));
  out = redact_local_credentials(redact_client_passwords(redact_credential_values(out)));
  out = redact_spaced_values(out);
  out = redact_basic_credentials(redact_bearer_tokens(out));
  return redact_token_shapes(out) != decoded;
}

}  // namespace tarnix::redact
