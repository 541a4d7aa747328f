#include "util/redact.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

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

std::string replace_all(std::string_view text, std::string_view needle, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(needle, from)) != npos;) {
    out.append(text.substr(from, at - from)).append(with);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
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
    std::size_t authority_end = word.find_first_of("/?#\"\\<>\t\r", host);
    if (authority_end == npos) authority_end = word.size();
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

// The last word of `key`: words are split at characters other than letters
// and digits, before an upper-case letter that follows a lower-case letter
// or a digit, and before the last upper-case letter of a run that a
// lower-case letter follows ("APIKey" -> "API", "Key").
std::string last_key_word(std::string_view key) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (!is_alnum(c)) {
      start = i + 1;
    } else if (i > start && is_upper(c) &&
               (is_lower_or_digit(key[i - 1]) || (is_upper(key[i - 1]) && i + 1 < key.size() &&
                                                  key[i + 1] >= 'a' && key[i + 1] <= 'z'))) {
      start = i;
    }
  }
  return ascii_lower(key.substr(std::min(start, key.size())));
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

// Whether a key may hold a credential, before its value is known.
bool may_name_credential(std::string_view key) {
  return names_credential(key) || is_code_key(key);
}

// Whether the value of `key` is a credential: a credential key's value,
// except a count of tokens ("max_tokens": 4096), and an authorisation code.
bool is_credential_value(std::string_view key, std::string_view value) {
  if (names_credential(key)) return !(last_key_word(key) == "tokens" && is_digits(value));
  return is_code_key(key) && !is_constant_like(value);
}

// ---- Key/value pairs in free text ----

bool is_key_char(char c) {
  return is_alnum(c) || c == '_' || c == '-' || c == '.';
}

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

// The value after an unquoted key (key=value, key: value), starting at `v`.
std::optional<Found> bare_key_value(std::string_view text, std::size_t v, std::string_view key) {
  if (holds_marker(text, v)) return std::nullopt;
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
    // A header value: the rest of the line, after the scheme word of an
    // authorization ("Basic ...").
    if (lower_key.find("authorization") != npos) {
      const std::size_t word_end = run_end(text, v, is_alpha);
      if (word_end > v && word_end < text.size() && is_blank(text[word_end]))
        v = run_end(text, word_end, is_blank);
    }
    end = text.find_first_of("\r\n\"\\", v);
    if (end == npos) end = text.size();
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
// `open` belongs to: the "name" member of {"name":"X-Api-Key","value":...}
// (a header as HTTP archives write it); empty when there is none.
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
  const std::size_t name = object.find(quote + "name" + quote);
  if (name == npos) return {};
  std::size_t at = name + 4 + 2 * quote.size();
  at = run_end(object, at, is_blank);
  if (at == object.size() || object[at] != ':') return {};
  at = run_end(object, at + 1, is_blank);
  if (!object.substr(at).starts_with(quote)) return {};
  at += quote.size();
  const std::size_t end = object.find(quote, at);
  if (end == npos) return {};
  return object.substr(at, end - at);
}

// The credential value whose key ends at the separator text[sep] (':', '='
// or ','), looking no further back than `floor`; nothing when the key is not
// a credential key or the place is not a key/value pair.
std::optional<Found> credential_value_at(std::string_view text, std::size_t floor,
                                         std::size_t sep) {
  const char c = text[sep];
  std::size_t v = run_end(text, sep + 1, is_blank);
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
    // A key of two words ("api key: ...").
    if (!may_name_credential(key) && k > floor + 1 && text[k - 1] == ' ') {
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
    // A JSON web token: header.payload, and the signature when present.
    const std::size_t header_end = run_end(text, at, is_base64url);
    if (header_end - at < 8 || header_end == text.size() || text[header_end] != '.') return at;
    const std::size_t payload_end = run_end(text, header_end + 1, is_base64url);
    if (payload_end - (header_end + 1) < 8) return at;
    if (payload_end < text.size() && text[payload_end] == '.')
      return run_end(text, payload_end + 1, is_base64url);
    return payload_end;
  }
  return at;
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

// The bodies of private keys in PEM form ("-----BEGIN RSA PRIVATE KEY-----",
// "-----BEGIN OPENSSH PRIVATE KEY-----"), up to their end line or, without
// one, to the end of the text.
std::string redact_private_keys(std::string_view text) {
  constexpr std::string_view kBegin = "PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END ";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(kBegin); at != npos; at = text.find(kBegin, from)) {
    const std::size_t body = at + kBegin.size();
    const std::size_t line = text.rfind("-----BEGIN ", at);
    if (line == npos || line < from || text.substr(line, at - line).find('\n') != npos) {
      out.append(text.substr(from, body - from));
      from = body;
      continue;
    }
    std::size_t end = text.find(kEnd, body);
    if (end == npos) end = text.size();
    out.append(text.substr(from, body - from));
    out.append(kMarker);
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

// A password given to a MySQL client as "-pSECRET" on its command line.
std::string redact_mysql_passwords(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t line = 0; line < text.size();) {
    std::size_t line_end = text.find('\n', line);
    if (line_end == npos) line_end = text.size();
    const std::size_t client = text.substr(line, line_end - line).find("mysql");
    if (client != npos) {
      for (std::size_t at = text.find(" -p", line + client); at != npos && at < line_end;
           at = text.find(" -p", at + 1)) {
        const std::size_t value = at + 3;
        const std::size_t end = text.find_first_of(" \t\r\n\"'", value);
        const std::size_t stop = std::min(end == npos ? text.size() : end, line_end);
        if (stop == value || holds_marker(text, value)) continue;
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

// Values after Chinese credential words: "密码: ...", "密钥：...".
std::string redact_cjk_credentials(std::string_view text) {
  constexpr std::array<std::string_view, 4> kWords = {"密码", "密钥", "口令", "令牌"};
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t after = npos;
    for (std::string_view word : kWords)
      if (text.substr(at).starts_with(word)) after = at + word.size();
    if (after == npos) continue;
    std::size_t v = run_end(text, after, is_blank);
    if (text.substr(v).starts_with("："))
      v += std::string_view("：").size();
    else if (v < text.size() && (text[v] == ':' || text[v] == '='))
      ++v;
    else
      continue;
    v = run_end(text, v, is_blank);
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

}  // namespace

bool names_credential(std::string_view key) {
  std::string squashed;
  squashed.reserve(key.size());
  for (const char c : key)
    if (c != '_' && c != '-' && c != '.' && c != ' ') squashed.push_back(lower(c));
  for (std::string_view word : kCredentialKeyWords)
    if (squashed.find(word) != npos) return true;
  const std::string last = last_key_word(key);
  for (std::string_view name : kCredentialKeyNames)
    if (last == name) return true;
  return false;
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
    if (c != ':' && c != '=' && c != ',') continue;
    const auto found = credential_value_at(text, from, i);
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
  std::string out = home && !home->empty() ? replace_all(text, *home, "<home>") : std::string(text);
  out = redact_private_keys(out);
  for (std::string_view prefix : kPathPrefixes) out = redact_after_prefix(out, prefix);
  out = redact_path_secrets(redact_encoded_userinfo(redact_url_queries(out)));
  out = redact_cjk_credentials(redact_mysql_passwords(redact_credential_values(out)));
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
    // A header written as {"name": "X-Api-Key", "value": ...}.
    const auto name = value.find("name");
    const bool named_credential = name != value.end() && name->is_string() &&
                                  names_credential(name->get_ref<const std::string&>());
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string scalar = it.value().is_string()
                                     ? it.value().get<std::string>()
                                     : (it.value().is_number() ? it.value().dump() : std::string());
      const bool credential =
          names_credential(it.key())
              ? it.value().is_structured() || is_credential_value(it.key(), scalar)
              : it.value().is_string() && is_credential_value(it.key(), scalar);
      if (credential || (named_credential && it.key() == "value"))
        it.value() = std::string(kMarker);
      else
        redact_json_value(it.value(), home);
    }
  }
}

}  // namespace tarnix::redact
