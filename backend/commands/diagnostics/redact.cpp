#include "commands/diagnostics/redact.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tarnix::commands::diagnostics {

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
std::optional<Found> quoted_key_value(std::string_view text, std::size_t v, bool escaped,
                                      bool pair) {
  const std::string quote = escaped ? "\\\"" : "\"";
  if (text.substr(v).starts_with(quote)) {
    const std::size_t content = v + quote.size();
    const std::size_t end = quoted_end(text, content, '"', escaped);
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
  if (end == v) return std::nullopt;
  return Found{v, end, quote + std::string(kMarker) + quote};
}

// The value after an unquoted key (key=value, key: value), starting at `v`.
std::optional<Found> bare_key_value(std::string_view text, std::size_t v, std::string_view key) {
  if (holds_marker(text, v)) return std::nullopt;
  if (text[v] == '"' || text[v] == '\'') {
    if (starts_bearer(text, v + 1)) return std::nullopt;
    const std::size_t end = quoted_end(text, v + 1, text[v], false);
    return Found{v + 1, end, std::string(kMarker)};
  }
  // "Bearer" and its token are the bearer rule's.
  if (starts_bearer(text, v)) return std::nullopt;
  const std::string lower_key = ascii_lower(key);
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
    end = text.find_first_of(" \t\r\n&,;\"'\\<>)]}", v);
    if (end == npos) end = text.size();
  }
  if (end == v) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// The credential value whose key ends at the separator text[sep] (':', '='
// or ','), looking no further back than `floor`; nothing when the key is not
// a credential key or the place is not a key/value pair.
std::optional<Found> credential_value_at(std::string_view text, std::size_t floor,
                                         std::size_t sep) {
  const char c = text[sep];
  std::size_t v = run_end(text, sep + 1, is_blank);
  if (v == text.size()) return std::nullopt;

  // An unquoted key right before the separator.
  std::size_t k = sep;
  while (k > floor && sep - k <= kMaxKeyLength && is_key_char(text[k - 1])) --k;
  if (k < sep) {
    if (c == ',' || sep - k > kMaxKeyLength) return std::nullopt;
    // Not a scheme ("https://") nor a path of names ("a::b").
    if (c == ':' &&
        (text.substr(sep + 1).starts_with("//") || text.substr(sep + 1).starts_with(':')))
      return std::nullopt;
    const std::string_view key = text.substr(k, sep - k);
    if (!names_credential(key)) return std::nullopt;
    return bare_key_value(text, v, key);
  }

  // A quoted key: "key" or, inside a JSON string, \"key\".
  if (c == '=') return std::nullopt;
  std::size_t close = sep;
  while (close > floor && sep - close < 8 && is_blank(text[close - 1])) --close;
  if (close == floor || text[close - 1] != '"') return std::nullopt;
  --close;
  const bool escaped = close > floor && text[close - 1] == '\\';
  const std::size_t key_end = escaped ? close - 1 : close;
  std::size_t open = key_end;
  while (open > floor && key_end - open <= kMaxKeyLength && text[open - 1] != '"' &&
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
  if (!names_credential(text.substr(open, key_end - open))) return std::nullopt;
  return quoted_key_value(text, v, escaped, c == ',');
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
                                                                std::size_t floor, std::size_t at) {
  std::size_t begin = at;
  while (begin > floor && at - begin <= kMaxLocalPartLength && is_local_part_char(text[begin - 1]))
    --begin;
  if (at - begin > kMaxLocalPartLength) return std::nullopt;
  while (begin < at && text[begin] == '.') ++begin;
  // "git@host:owner/repo" names a repository, not a person.
  if (begin == at || text.substr(begin, at - begin) == "git") return std::nullopt;
  std::size_t end = run_end(text, at + 1, is_domain_char);
  while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
  const std::string_view domain = text.substr(at + 1, end - (at + 1));
  const std::size_t dot = domain.rfind('.');
  if (dot == npos || dot == 0) return std::nullopt;
  const std::string_view top = domain.substr(dot + 1);
  if (top.size() < 2 || run_end(top, 0, is_alpha) != top.size()) return std::nullopt;
  return std::pair{begin, end};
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
    if (at > 0 && is_shape_char(text[at - 1])) continue;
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
    const auto found = email_around(text, from, at);
    if (!found) continue;
    out.append(text.substr(from, found->first - from)).append(kMarker);
    from = found->second;
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out = home && !home->empty() ? replace_all(text, *home, "<home>") : std::string(text);
  for (std::string_view prefix : kPathPrefixes) out = redact_after_prefix(out, prefix);
  out = redact_credential_values(redact_url_queries(out));
  return redact_emails(redact_token_shapes(redact_bearer_tokens(out)));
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
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (names_credential(it.key()))
        it.value() = std::string(kMarker);
      else
        redact_json_value(it.value(), home);
    }
  }
}

}  // namespace tarnix::commands::diagnostics
