// Key/value pairs in free text (key=value, key: value, JSON members,
// headers, calls) and values after a blank (command-line options, .netrc,
// XML elements and attributes).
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

// The word "bearer" (any letter case) at `at`, not followed by a letter or
// digit.
bool starts_bearer(std::string_view text, std::size_t at) {
  return starts_with_ci(text, at, "bearer") && (at + 6 == text.size() || !is_alnum(text[at + 6]));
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
  for (std::string_view word : {"pass", "pwd", "mnemonic", "seed", "phrase", "recovery", "codes"})
    if (lower_key.find(word) != npos) return true;
  return false;
}

// Whether the word at `at` opens a new key/value pair ("user:", "k=v").
bool opens_pair(std::string_view text, std::size_t at) {
  const std::size_t end = run_end(text, at, is_key_char);
  return end > at && end < text.size() && (text[end] == '=' || text[end] == ':');
}

// The end of the line that `from` is on: its line feed or carriage return,
// or the escape \n or \r written in JSON text. Escapes are read from
// `from` on, two characters each: an escaped backslash before an 'n'
// (\\n in the JSON source: a backslash, then the letter) ends no line.
std::size_t line_end_or_escape(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return i;
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n' || text[i + 1] == 'r') return i;
      if (text[i + 1] != '\n' && text[i + 1] != '\r') ++i;
    }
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

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '-' || c == '_'; }
} is_scheme_word_char;

// The value after an unquoted key (key=value, key: value), starting at `v`.
// The size of the prefix of a Python string literal that starts at `v`
// (b, r, u, f and their pairs rb, br, fr, rf, of either case) when a
// quotation mark follows it, or of an SQL one (N'...' of national
// characters, PostgreSQL's E'...' with escapes); 0 otherwise.
std::size_t string_prefix_size(std::string_view text, std::size_t v) {
  if (v + 1 < text.size() && text[v + 1] == '\'' &&
      ((text[v] | 0x20) == 'n' || (text[v] | 0x20) == 'e'))
    return 1;
  const auto prefix = [](char c) {
    c = static_cast<char>(c | 0x20);
    return c == 'b' || c == 'r' || c == 'u' || c == 'f';
  };
  std::size_t at = v;
  while (at < text.size() && at - v < 2 && prefix(text[at])) ++at;
  if (at == v || at == text.size() || (text[at] != '\'' && text[at] != '"')) return 0;
  if (at - v == 2) {
    const char a = static_cast<char>(text[v] | 0x20);
    const char b = static_cast<char>(text[v + 1] | 0x20);
    if (!(a == 'r' || b == 'r') || a == b || a == 'u' || b == 'u') return 0;
  }
  return at - v;
}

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
  // A value on the lines after is folded_value()'s or none.
  if (text[v] == '\r' || text[v] == '\n') return std::nullopt;
  // A Python string's prefix (b'...', rb"...", f"..."): the string is the
  // value.
  v += string_prefix_size(text, v);
  // A reference to a variable names the value, unless it gives a default
  // ("${DB_PASSWORD:-X}"): the default is the value then.
  if (k >= 2 && has_at(text, k - 2, "${") && (text[v] == '-' || text[v] == '=')) {
    const std::size_t d = v + 1;
    std::size_t close = d;
    while (close < text.size() && text[close] != '}' && text[close] != '\n' && text[close] != '\r')
      ++close;
    if (close == text.size() || text[close] != '}' || close == d || holds_marker(text, d) ||
        is_variable_reference(text.substr(d, close - d)) ||
        !is_credential_value(key, text.substr(d, close - d)))
      return std::nullopt;
    return Found{d, close, std::string(kMarker)};
  }
  if (text[v] == '$' || text[v] == '{') {
    if (const std::size_t ref = reference_end(text, v); ref != v) {
      if (ref == text.size() || is_blank(text[ref]) ||
          std::string_view("\r\n&,;\"'\\<>)]}#").find(text[ref]) != npos)
        return std::nullopt;
    } else if (has_at(text, v, "${")) {
      const std::size_t name_end =
          run_end(text, v + 2, [](char c) { return is_alnum(c) || c == '_'; });
      std::size_t d = name_end;
      if (d < text.size() && text[d] == ':') ++d;
      if (name_end > v + 2 && d < text.size() && (text[d] == '-' || text[d] == '=')) {
        ++d;
        std::size_t close = d;
        while (close < text.size() && text[close] != '}' && text[close] != '\n' &&
               text[close] != '\r')
          ++close;
        if (close == text.size() || text[close] != '}' || close == d || holds_marker(text, d) ||
            is_variable_reference(text.substr(d, close - d)))
          return std::nullopt;
        return Found{d, close, std::string(kMarker)};
      }
    }
  }
  // A triple-quoted string ('secret = """X"""'), closed on its line.
  if (has_at(text, v, "\"\"\"") || has_at(text, v, "'''")) {
    const std::string_view triple = text.substr(v, 3);
    const std::size_t close = text.find(triple, v + 3);
    if (close == npos || close > line_end_or_escape(text, v) || close == v + 3 ||
        holds_marker(text, v + 3) || !is_credential_value(key, text.substr(v + 3, close - (v + 3))))
      return std::nullopt;
    return Found{v + 3, close, std::string(kMarker)};
  }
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
  // A call ("now()", "os.getenv('TOKEN')", "getpass()") computes the value
  // or names where it comes from, unless it is SQL's password function,
  // whose argument is the password.
  if (end > v && text[end - 1] == '(' && end < text.size() &&
      (text[end] == '\'' || text[end] == '"' || text[end] == ')' || is_alnum(text[end]) ||
       text[end] == '_'))
    return sql_password_call_at(text, v);
  if (end == v || !is_credential_value(key, text.substr(v, end - v))) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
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

// Whether the quoted key at `open` is a private member of a JSON web key:
// one of kJwkPrivateMembers on a line that names a key type ("kty") before
// it, no further back than 4 KiB.
bool is_jwk_private_member(std::string_view text, std::size_t open, std::string_view key) {
  if (!one_of(key, kJwkPrivateMembers)) return false;
  constexpr std::size_t kReach = 4096;
  const std::size_t floor = open > kReach ? open - kReach : 0;
  const std::string_view before = text.substr(floor, open - floor);
  // The last "kty" before, found by its 'k' (memrchr is fast where rfind
  // compares at every place).
  std::size_t end = before.size();
  while (end >= 3) {
    const void* k = memrchr(before.data(), 'k', end - 2);
    if (k == nullptr) return false;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(k) - before.data());
    if (before.substr(at, 3) == "kty") return before.substr(at).find('\n') == npos;
    end = at + 2;
  }
  return false;
}

bool opens_word(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char c = text[at - 1];
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '(' ||
         c == '[' || c == '`';
}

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

// An XML element or attribute holding a credential, at the '<' at `at`:
// the content of an element whose name names one ("<password>X</password>",
// "<ns:apiKey>X</ns:apiKey>"), the value="..." of an element whose
// key="..." or name="..." names one (<add key="DbPassword" value="X"/>),
// and the content of such an element without a value attribute (<entry
// key="jdbc.password">X</entry>, as Java's properties in XML are written),
// or of the <value> element right inside it.
constexpr std::size_t kMaxTag = 1024;

// The value of the attribute key="..." or name="..." (or in single
// quotation marks) among a tag's `attributes` when it names a credential;
// empty otherwise. The attribute's name stands after a blank.
std::string_view credential_attribute(std::string_view attributes) {
  for (std::string_view label : {"key=", "name="}) {
    for (std::size_t label_at = attributes.find(label); label_at != npos;
         label_at = attributes.find(label, label_at + 1)) {
      if (label_at == 0 || !std::isspace(static_cast<unsigned char>(attributes[label_at - 1])))
        continue;
      const std::size_t open = label_at + label.size();
      if (open >= attributes.size() || (attributes[open] != '"' && attributes[open] != '\''))
        continue;
      const std::size_t key_end = attributes.find(attributes[open], open + 1);
      if (key_end == npos) continue;
      const std::string_view key = attributes.substr(open + 1, key_end - open - 1);
      if (names_credential(key)) return key;
    }
  }
  return {};
}

// Where the value="..." attribute (or in single quotation marks) among a
// tag's `attributes` opens: the offset of its value's first character, or
// npos when there is none.
std::size_t value_attribute(std::string_view attributes) {
  for (std::size_t at = attributes.find("value="); at != npos;
       at = attributes.find("value=", at + 1)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(attributes[at - 1]))) continue;
    if (at + 6 < attributes.size() && (attributes[at + 6] == '"' || attributes[at + 6] == '\''))
      return at + 7;
  }
  return npos;
}

// The value of a property list's entry whose <key> names a credential, its
// key's content starting at `begin`: the content of the <string> or <data>
// element after "</key>", on the same line or the next ones
// ("<key>APIToken</key>\n<string>X</string>").
std::optional<Found> property_list_value(std::string_view text, std::size_t begin) {
  const std::size_t key_end = text.find('<', begin);
  if (key_end == npos || key_end == begin || key_end - begin > kMaxKeyLength ||
      !has_at(text, key_end, "</key>"))
    return std::nullopt;
  const std::string_view key = text.substr(begin, key_end - begin);
  std::size_t p = key_end + 6;
  const std::size_t limit = std::min(text.size(), p + 256);
  while (p < limit && std::isspace(static_cast<unsigned char>(text[p])) != 0) ++p;
  std::size_t v = npos;
  if (has_at(text, p, "<string>")) v = p + 8;
  if (has_at(text, p, "<data>")) v = p + 6;
  if (v == npos || !names_credential(key)) return std::nullopt;
  std::size_t end = text.find('<', v);
  if (end == npos) end = text.size();
  const std::size_t content =
      run_end(text, v, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  if (end == v || holds_marker(text, content) || !is_credential_value(key, text.substr(v, end - v)))
    return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

}  // namespace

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

// The second argument of a call whose first is a credential key, both
// quoted, at the ',' at `sep`: os.Setenv("SECRET_TOKEN", "X"),
// setenv("API_KEY", "X", 1), config.set('password', 'X'),
// headers.put("X-Api-Key", "X"). A variable or a call as the value is kept,
// and so is a key that names no credential (setenv("PATH", "/usr/bin", 1)).
std::optional<Found> call_argument_value_at(std::string_view text, std::size_t floor,
                                            std::size_t sep) {
  std::size_t close = sep;
  while (close > floor && sep - close < 8 && is_blank(text[close - 1])) --close;
  if (close == floor || (text[close - 1] != '"' && text[close - 1] != '\'')) return std::nullopt;
  const char quote = text[--close];
  std::size_t open = close;
  while (open > floor && close - open <= kMaxKeyLength && is_key_char(text[open - 1])) --open;
  if (open == close || open == floor || text[open - 1] != quote) return std::nullopt;
  std::size_t paren = open - 1;
  while (paren > floor && open - 1 - paren < 8 && is_blank(text[paren - 1])) --paren;
  if (paren < floor + 2 || text[paren - 1] != '(') return std::nullopt;
  const char name = text[paren - 2];
  if (!(is_alnum(name) || name == '_')) return std::nullopt;
  const std::string_view key = text.substr(open, close - open);
  if (!may_name_credential(key)) return std::nullopt;
  const std::size_t v = run_end(text, sep + 1, is_blank);
  if (v >= text.size() || (text[v] != '"' && text[v] != '\'')) return std::nullopt;
  const std::size_t end = quoted_end(text, v + 1, text[v], false);
  if (end == v + 1 || end == text.size() || holds_marker(text, v + 1) ||
      !is_credential_value(key, text.substr(v + 1, end - v - 1)))
    return std::nullopt;
  return Found{v + 1, end, std::string(kMarker)};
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
  // Make's and Go's assignments: "?=", "+=", ":=", "::=".
  if (c == '=' && sep_size == 1 && sep > floor) {
    while (key_end > floor && sep - key_end < 2 && text[key_end - 1] == ':') --key_end;
    if (key_end == sep && (text[sep - 1] == '?' || text[sep - 1] == '+')) --key_end;
  }
  if (c != ',')
    while (key_end > floor && sep - key_end < 8 && is_blank(text[key_end - 1])) --key_end;
  std::size_t k = key_start(text, floor, key_end);
  if (k < key_end) {
    if (c == ',' || key_end - k > kMaxKeyLength) return std::nullopt;
    // Not a scheme ("https://") nor a path of names ("a::b").
    if (c == ':' && (has_at(text, sep + 1, "//") || text.substr(sep + 1).starts_with(':')))
      return std::nullopt;
    std::string_view key = text.substr(k, key_end - k);
    bool may = may_name_credential(key);
    // A key of two words ("api key: ...", "sort key: ...").
    if ((!may || classify_key(key) == KeyClass::Weak) && k > floor + 1 && text[k - 1] == ' ') {
      const std::size_t first = key_start(text, floor, k - 1);
      // "pass phrase" is one credential word written as two.
      const bool pass_phrase = !may && key_end - k == 6 && starts_with_ci(text, k, "phrase") &&
                               k - 1 - first == 4 && starts_with_ci(text, first, "pass");
      if (first < k - 1 &&
          (pass_phrase || !may_name_credential(text.substr(first, k - 1 - first)))) {
        key = text.substr(first, key_end - first);
        may = may_name_credential(key);
      }
    }
    if (!may) return std::nullopt;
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
         text[open - 1] != '\\' && text[open - 1] != '\n')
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
  if (c == ':' && key.size() == 5 && starts_with_ci(key, 0, "value") && !may_name_credential(key)) {
    const std::string_view header = named_header(text, floor, before, escaped);
    if (!header.empty() && names_credential(header)) key = header;
  }
  if (c == ':' && is_jwk_private_member(text, open, key)) key = "private_key";
  if (!may_name_credential(key)) return std::nullopt;
  return quoted_key_value(text, v, escaped, c == ',', key);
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
  // A PowerShell subexpression is read by the rules of what it runs.
  if (std::string_view("-<>|&;(\r\n").find(text[v]) != npos || holds_marker(text, v))
    return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end == begin) return std::nullopt;
  const std::string_view value = text.substr(begin, end - begin);
  // lftp's "open -u user,password host".
  if (user && value.find(':') == npos && value.find(',') != npos && at >= 5) {
    std::size_t word_end = at;
    while (word_end > 0 && is_blank(text[word_end - 1])) --word_end;
    std::size_t word = word_end;
    while (word > 0 && is_alpha(text[word - 1])) --word;
    const std::string command = ascii_lower(text.substr(word, word_end - word));
    const std::size_t comma = begin + value.find(',');
    if ((command == "open" || command == "lftp") && comma + 1 < end &&
        !holds_marker(text, comma + 1))
      return Found{comma + 1, end, std::string(kMarker)};
  }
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
  // A separator is the key/value rules' ("PASSWORD = 'X'" after SQL's
  // "CREATE LOGIN").
  if (v == word_end || v == text.size() || std::isspace(static_cast<unsigned char>(text[v])) ||
      text[v] == '=' || text[v] == ':' || holds_marker(text, v))
    return std::nullopt;
  constexpr std::size_t kReach = 256;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::string lower_before = ascii_lower(text.substr(floor, at - floor));
  bool entry = false;
  for (std::string_view token : {"machine ", "login ", "default "})
    if (lower_before.find(token) != npos) entry = true;
  if (!entry) return std::nullopt;
  // "password <<EOF" opens a here-document, whose body the here-document
  // rule takes: its opener is no password. After a here-string's "<<<",
  // the word it feeds is.
  if (heredoc_body_at(text, v, false, true)) return std::nullopt;
  std::size_t value = v;
  if (has_at(text, v, "<<<")) {
    value = run_end(text, v + 3, is_blank);
    if (value == text.size() || std::isspace(static_cast<unsigned char>(text[value])) ||
        holds_marker(text, value))
      return std::nullopt;
  }
  const auto [begin, end] = spaced_value(text, value);
  if (end == begin) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// Where the content of the element whose start tag opens at the '<' at
// `at` begins, when the tag's name (after any namespace prefix) names a
// credential, or its key or name attribute does and no value attribute
// stands beside it, and the tag closes on its line; npos otherwise. The
// content runs to the next '<', over lines. `over_replaced`: the tag read
// past a '<' in it, as it reads once a replacement took that '<'.
std::size_t credential_element_content(std::string_view text, std::size_t at, bool over_replaced) {
  const std::size_t name = at + 1;
  const std::size_t name_end =
      run_end(text, name, [](char c) { return is_key_char(c) || c == ':'; });
  if (name_end == name || name_end == text.size()) return npos;
  std::string_view tag = text.substr(name, name_end - name);
  if (const std::size_t colon = tag.rfind(':'); colon != npos) tag.remove_prefix(colon + 1);
  std::size_t close = name_end;
  while (close < text.size() && close - at < kMaxTag && text[close] != '>' &&
         (over_replaced || text[close] != '<') && text[close] != '\n')
    ++close;
  if (close == text.size() || text[close] != '>' || text[close - 1] == '/') return npos;
  if (names_credential(tag)) return close + 1;
  const std::string_view attributes = text.substr(name_end, close - name_end);
  if (!credential_attribute(attributes).empty() && value_attribute(attributes) == npos)
    return close + 1;
  return npos;
}

std::optional<Found> xml_value(std::string_view text, std::size_t at) {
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
  if (tag == "key" && attributes.empty()) return property_list_value(text, close + 1);
  // key="..." value="...", or key="..." and the element's content.
  std::string_view key = credential_attribute(attributes);
  if (!key.empty()) {
    if (const std::size_t value_at = value_attribute(attributes); value_at != npos) {
      const std::size_t begin = name_end + value_at;
      const std::size_t end = text.find(text[begin - 1], begin);
      if (end == npos || end > close || end == begin || holds_marker(text, begin))
        return std::nullopt;
      return Found{begin, end, std::string(kMarker)};
    }
  } else if (names_credential(tag)) {
    key = tag;
  }
  if (key.empty() || text[close - 1] == '/') return std::nullopt;
  std::size_t begin = close + 1;
  std::size_t end = text.find('<', begin);
  if (end == npos) end = text.size();
  // A value element of its own inside the named one, blanks aside (.NET's
  // <setting name="Password"><value>X</value></setting>).
  if (key != tag && has_at(text, end, "<value>") &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(begin),
                  text.begin() + static_cast<std::ptrdiff_t>(end),
                  [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; })) {
    begin = end + 7;
    end = text.find('<', begin);
    if (end == npos) end = text.size();
  }
  // Content already replaced, maybe on a line of its own, stays as it is.
  const std::size_t content =
      run_end(text, begin, [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
  if (end == begin || holds_marker(text, content) ||
      !is_credential_value(key, text.substr(begin, end - begin)))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

}  // namespace tarnix::redact::detail
