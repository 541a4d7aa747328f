// Token shapes: bearer and basic credentials, vendors' prefixed tokens,
// JSON web tokens, private keys and the escapes a token may hide behind.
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

constexpr struct {
  bool operator()(char c) const { return is_upper(c) || (c >= '0' && c <= '9'); }
} is_upper_or_digit;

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
    if (has_at(text, p, "\\r")) p += 2;
    if (!has_at(text, p, "\\n")) return at;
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
    // A signature goes on only over a line that holds nothing else, another
    // part only over one that it ends or whose '.' ends it ("...\npassword=x"
    // is no part of a token).
    if (to_line_end && line_break_end(text, next_end) == next_end && next_end != text.size()) break;
    if (!to_line_end && next_end != text.size() && text[next_end] != '.' &&
        line_break_end(text, next_end) == next_end)
      break;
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
  // A part on the line after a dot belongs to the token only when it ends
  // its line or a dot ends it ("eyJ...\n.password=x" holds no token's part).
  const auto ends_part = [&](std::size_t end) {
    return end == text.size() || text[end] == '.' || line_break_end(text, end) != end;
  };
  const std::size_t payload = line_break_end(text, dot + 1);
  const std::size_t payload_end = wrapped_run_end(text, payload, false);
  if (payload_end - payload < 8) return at;
  if (payload != dot + 1 && !ends_part(payload_end)) return at;
  dot = line_break_end(text, payload_end);
  if (dot == text.size() || text[dot] != '.') return payload_end;
  const std::size_t signature = line_break_end(text, dot + 1);
  if (signature == text.size() || !is_base64url(text[signature])) return dot + 1;
  const std::size_t signature_end = wrapped_run_end(text, signature, true);
  if (signature != dot + 1 && !ends_part(signature_end)) return dot + 1;
  return signature_end;
}

// Whether `body` reads as random: 16 or more letters and digits with both
// letters and digits (or, without digits, a quarter or more upper-case
// letters among lower-case ones, unlike a camelCase name) and a Shannon
// entropy of 3 bits per character or more.
bool is_high_entropy(std::string_view body) {
  if (body.size() < 16) return false;
  std::array<std::uint16_t, 256> counts{};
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
    const std::string_view last_word = text.substr(word, word_end - word);
    const auto same = [&](std::string_view label) {
      if (label.size() != last_word.size()) return false;
      for (std::size_t i = 0; i < label.size(); ++i)
        if (lower(last_word[i]) != label[i]) return false;
      return true;
    };
    const std::size_t body = word_end + 1;
    const std::size_t body_end = run_end(text, body, is_alnum);
    if (std::any_of(kDigestPrefixes.begin(), kDigestPrefixes.end(), same) ||
        (words == 0 && same("req")))
      return at;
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

}  // namespace

// The end of the separators after "bearer" that start at `at`: blanks, line
// breaks, colons, "%20", no-break spaces and the escapes \n \r \t.
std::size_t bearer_separator_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n' || rest[0] == ':')
      at += 1;
    else if (has_at(text, at, "%20") || has_at(text, at, "\xC2\xA0") || has_at(text, at, "\\n") ||
             has_at(text, at, "\\r") || has_at(text, at, "\\t"))
      at += rest[0] == '%' ? 3 : 2;
    else
      break;
  }
  return at;
}

// The end of a secret of a known shape starting at `at`, or `at` when none
// starts there.
std::size_t token_shape_end(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case 's':
    case 'g':
    case 'A':
    case 'x':
    case 'r':
    case 'n':
    case 'h':
    case 'S':
    case 'e':
      break;
    default:
      return prefixed_token_end(text, at);
  }
  const std::string_view rest = text.substr(at);
  const auto boundary = [&](std::size_t end) {
    return end == text.size() || !is_shape_char(text[end]);
  };
  if (has_at(text, at, "sk-")) {
    const std::size_t end = run_end(text, at + 3, is_base64url);
    std::size_t digits = 0;
    for (std::size_t i = at + 3; i < end; ++i) digits += text[i] >= '0' && text[i] <= '9' ? 1 : 0;
    if (end - (at + 3) >= 20 && digits >= 2) return end;
  } else if (has_at(text, at, "github_pat_")) {
    const std::size_t end = run_end(text, at + 11, [](char c) { return is_alnum(c) || c == '_'; });
    if (end - (at + 11) >= 20) return end;
  } else if (rest.size() > 4 && has_at(text, at, "gh") &&
             std::string_view("pousr").find(rest[2]) != npos && rest[3] == '_') {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 20) return end;
  } else if (has_at(text, at, "AKIA") || has_at(text, at, "ASIA")) {
    const std::size_t end = run_end(text, at + 4, is_upper_or_digit);
    if (end - (at + 4) == 16 && boundary(end)) return end;
  } else if (rest.size() > 5 && has_at(text, at, "xox") &&
             std::string_view("abposr").find(rest[3]) != npos && rest[4] == '-') {
    // Slack tokens: xoxb-, xoxp-, ...
    const std::size_t end = run_end(text, at + 5, is_base64url);
    if (end - (at + 5) >= 10) return end;
  } else if (has_at(text, at, "sk_live_") || has_at(text, at, "sk_test_") ||
             has_at(text, at, "rk_live_") || has_at(text, at, "rk_test_")) {
    const std::size_t end = run_end(text, at + 8, is_alnum);
    if (end - (at + 8) >= 16) return end;
  } else if (has_at(text, at, "AIza")) {
    const std::size_t end = run_end(text, at + 4, is_base64url);
    if (end - (at + 4) >= 30) return end;
  } else if (has_at(text, at, "glpat-")) {
    const std::size_t end = run_end(text, at + 6, is_base64url);
    if (end - (at + 6) >= 20) return end;
  } else if (has_at(text, at, "npm_")) {
    const std::size_t end = run_end(text, at + 4, is_alnum);
    if (end - (at + 4) >= 30) return end;
  } else if (has_at(text, at, "hf_")) {
    const std::size_t end = run_end(text, at + 3, is_alnum);
    if (end - (at + 3) >= 30) return end;
  } else if (has_at(text, at, "SG.")) {
    // SendGrid: SG.<id>.<secret>
    const std::size_t id_end = run_end(text, at + 3, is_base64url);
    if (id_end - (at + 3) < 16 || id_end == text.size() || text[id_end] != '.') return at;
    const std::size_t end = run_end(text, id_end + 1, is_base64url);
    if (end - (id_end + 1) >= 16) return end;
  } else if (has_at(text, at, "eyJ")) {
    if (const std::size_t end = jwt_end(text, at); end != at) return end;
  }
  return prefixed_token_end(text, at);
}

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
  if (has_at(text, end, " BLOCK")) end += 6;
  end = run_end(text, end, is_blank);
  const std::size_t after = run_end(text, end, [](char c) { return c == '-'; });
  return after - end >= 4 ? after : npos;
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
      if (cp >= 0xD800 && cp <= 0xDBFF && has_at(text, i + 6, "\\u")) {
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

}  // namespace tarnix::redact::detail
