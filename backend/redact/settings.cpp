// Configuration directives and statements: .pgpass lines, directives and
// settings, typed secrets, FTP scripts, seed words and shell variables.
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

// The value after the copula [begin, end) that follows a credential key
// ("client_secret is X, ..."), when it reads as nothing but a secret.
[[gnu::noinline]] std::optional<Found> value_after_copula(std::string_view text, std::size_t begin,
                                                          std::size_t end) {
  const std::string_view copula = text.substr(begin, end - begin);
  if (copula != "is" && copula != "was" && copula != "are") return std::nullopt;
  const std::size_t next = run_end(text, end, is_blank);
  if (next >= text.size() || text[next] == '\r' || text[next] == '\n') return std::nullopt;
  auto [b, e] = spaced_value(text, next);
  while (e > b && (text[e - 1] == ',' || text[e - 1] == '.')) --e;
  const std::string_view value = text.substr(b, e - b);
  if (e == b || holds_marker(text, b) || !(reads_as_secret(value) || looks_random_value(value)))
    return std::nullopt;
  return Found{b, e, std::string(kMarker)};
}

// The password of an FTP client's "user NAME PASSWORD" command, at the
// word "user" at `at` that opens its line's content: the line's third and
// last word, when it reads as a secret.
std::optional<Found> ftp_user_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "user") || at + 5 >= text.size() || !is_blank(text[at + 4]))
    return std::nullopt;
  const std::size_t name = run_end(text, at + 4, is_blank);
  const auto word_char = [](char c) { return !is_blank(c) && c != '\r' && c != '\n'; };
  const std::size_t name_end = run_end(text, name, word_char);
  if (name_end == name || name_end >= text.size() || !is_blank(text[name_end])) return std::nullopt;
  const std::size_t pw = run_end(text, name_end, is_blank);
  const std::size_t pw_end = run_end(text, pw, word_char);
  if (pw_end == pw || holds_marker(text, pw)) return std::nullopt;
  const std::size_t after = run_end(text, pw_end, is_blank);
  if (after < text.size() && text[after] != '\r' && text[after] != '\n') return std::nullopt;
  const std::string_view value = text.substr(pw, pw_end - pw);
  if (!(reads_as_secret(value) || looks_random_value(value))) return std::nullopt;
  if (content_start_of(text, line_start_of(text, 0, at)) != at) return std::nullopt;
  return Found{pw, pw_end, std::string(kMarker)};
}

}  // namespace

// A .pgpass line ("host:port:database:user:password", the port digits or
// '*', no blanks) at `at`, where a word starts after a blank or begins its
// line's content: its password.
std::optional<Found> pgpass_line_at(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_blank(text[end]) && text[end] != '\n' && text[end] != '\r') ++end;
  std::array<std::size_t, 4> colons{};
  std::size_t count = 0;
  for (std::size_t i = at; i < end; ++i) {
    const char c = text[i];
    // A replacement's brackets: what was redacted cannot tell the line's
    // form any more.
    if (is_blank(c) || c == '"' || c == '\'' || c == '[' || c == '<') return std::nullopt;
    if (c == ':') {
      if (count == colons.size()) return std::nullopt;
      colons[count++] = i;
    }
  }
  if (count != 4) return std::nullopt;
  const std::string_view port = text.substr(colons[0] + 1, colons[1] - colons[0] - 1);
  if (port != "*" && !is_digits(port)) return std::nullopt;
  if (colons[0] == at || colons[2] + 1 == colons[3] || colons[3] + 1 == end) return std::nullopt;
  if (holds_marker(text, colons[3] + 1)) return std::nullopt;
  return Found{colons[3] + 1, end, std::string(kMarker)};
}

// Directives that take a password after a blank: Redis's "requirepass X"
// and "masterauth X", at the word at `at`.
std::optional<Found> directive_value_at(std::string_view text, std::size_t at) {
  for (std::string_view word : {"requirepass", "masterauth"}) {
    if (!starts_with_ci(text, at, word)) continue;
    const std::size_t after = at + word.size();
    const std::size_t v = run_end(text, after, is_blank);
    if (v == after) return std::nullopt;
    return word_value(text, v);
  }
  return std::nullopt;
}

// A setting written as a key and its value parted by blanks, as many
// daemons' files write them ("auth_pass X" in keepalived.conf,
// "smtp_auth_token X"), at the key of words joined by '_' at `k` that opens
// its line's words or follows a blank: the value when the key names a
// credential and the value, bare or quoted, reads as drawn at random
// ("auth_type PASS" stays).
std::optional<Found> spaced_directive_at(std::string_view text, std::size_t k,
                                         std::size_t key_end) {
  if (k > 0 && !is_blank(text[k - 1]) && text[k - 1] != '\n' && text[k - 1] != '\r')
    return std::nullopt;
  if (key_end - k < 2 || key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || text[v] == '\r' || text[v] == '\n' || holds_marker(text, v))
    return std::nullopt;
  if (!names_credential(text.substr(k, key_end - k))) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end - begin <= 3 && end < text.size() && is_blank(text[end]))
    return value_after_copula(text, begin, end);
  if (end == begin || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// An HTTP header that names a credential, written as server configurations
// set one: its name (words parted by '-', or "Authorization"), blanks, and
// a value that looks drawn at random, maybe after an authorization scheme
// ("proxy_set_header X-Api-Key X;", "RequestHeader set Authorization
// \"Token X\""), at the name's start `k`. A name written as a value
// ("api_key_header: X-Api-Key") has none after it and stays.
[[gnu::noinline]] std::optional<Found> header_setting_at(std::string_view text, std::size_t k) {
  if (k == 0 || !is_blank(text[k - 1])) return std::nullopt;
  const std::size_t name_end = run_end(text, k, [](char x) { return is_alnum(x) || x == '-'; });
  if (name_end == text.size() || !is_blank(text[name_end])) return std::nullopt;
  const std::string_view name = text.substr(k, name_end - k);
  if (name.find('-') == npos && !starts_with_ci(name, 0, "authorization")) return std::nullopt;
  std::size_t v = run_end(text, name_end, is_blank);
  if (v == text.size() || holds_marker(text, v)) return std::nullopt;
  const bool quoted = text[v] == '"' || text[v] == '\'';
  auto [begin, end] = spaced_value(text, v);
  if (quoted) {
    // A scheme before the value inside the quotation marks.
    const std::size_t word = run_end(text, begin, is_alpha);
    if (word < end && is_blank(text[word]) && word - begin <= 8)
      begin = run_end(text, word, is_blank);
  }
  if (end == begin || holds_marker(text, begin) ||
      !looks_random_value(text.substr(begin, end - begin)) || !names_credential(name))
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// Cisco IOS's secrets: "password" or "secret" at `at`, the digit of the
// secret's type (0 plain, 5, 7, 8 and 9 hashed) and the secret, in a line
// whose content (after a log prefix) the keyword opens, or after
// "username" on its line, or right after "enable" ("username admin privilege 15 password 0 X",
// "enable secret 5 $1$...", " password 7 0822455D0A16").
std::optional<Found> typed_secret_at(std::string_view text, std::size_t at, std::size_t word) {
  const std::size_t digit = at + word + 1;
  if (digit + 2 >= text.size() || text[at + word] != ' ' || text[digit + 1] != ' ' ||
      std::string_view("05789").find(text[digit]) == npos)
    return std::nullopt;
  const std::size_t line = line_start_of(text, 0, at);
  if (content_start_of(text, line) != at) {
    const bool user = text.substr(line, at - line).find("username ") != npos;
    const bool enable = at >= 7 && has_at(text, at - 7, "enable ");
    if (!user && !enable) return std::nullopt;
  }
  const std::size_t v = digit + 2;
  const std::size_t end =
      run_end(text, v, [](char c) { return !is_blank(c) && c != '\r' && c != '\n'; });
  if (end == v || holds_marker(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// An app password as Google shows one, four groups of four lower-case
// letters, after "password", "passwd" or "pass" at `at` (a word of `word`
// letters) and blanks, as msmtp's and other mail clients' files write it
// ("password qwhz tkvp mrne ydcs"), on a line whose content (after a log
// prefix) the word opens (or "app" before it) and the groups end: the four groups.
std::optional<Found> app_password_at(std::string_view text, std::size_t at, std::size_t word) {
  if (!starts_with_ci(text, at, std::string_view("password").substr(0, word == 6 ? 4 : word)) ||
      (word == 6 && !starts_with_ci(text, at, "passwd")))
    return std::nullopt;
  const std::size_t v = run_end(text, at + word, is_blank);
  if (v == at + word || v + 19 > text.size()) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = text[v + i];
    if (i % 5 == 4 ? c != ' ' : !(c >= 'a' && c <= 'z')) return std::nullopt;
  }
  const std::size_t after = run_end(text, v + 19, is_blank);
  if (after < text.size() && text[after] != '\r' && text[after] != '\n') return std::nullopt;
  if (content_start_of(text, line_start_of(text, 0, at)) != at &&
      !(at >= 4 && starts_with_ci(text, at - 4, "app ")))
    return std::nullopt;
  return Found{v, v + 19, std::string(kMarker)};
}

// The end of a wallet's recovery phrase starting at `v`: 12, 15, 18, 21 or
// 24 words of two to eight lower-case letters parted by one blank, and no
// more; `v` when none starts there.
std::size_t seed_words_end(std::string_view text, std::size_t v) {
  std::size_t end = v;
  int words = 0;
  for (std::size_t p = v;;) {
    const std::size_t e = run_end(text, p, [](char c) { return c >= 'a' && c <= 'z'; });
    if (e - p < 2 || e - p > 8) break;
    ++words;
    end = e;
    if (e + 1 >= text.size() || text[e] != ' ' || !(text[e + 1] >= 'a' && text[e + 1] <= 'z'))
      break;
    p = e + 1;
  }
  if (end < text.size() && (is_word_byte(text[end]) || text[end] == '_')) return v;
  if (words != 12 && words != 15 && words != 18 && words != 21 && words != 24) return v;
  return end;
}

// The passwords of the "user NAME PASSWORD" commands in the body of a
// here-document fed to an FTP client, at its "<<" at `at` ("ftp -n host
// <<END" and the lines after it, up to its terminator or 64 lines).
std::vector<Found> ftp_script_logins(std::string_view text, std::size_t at) {
  std::vector<Found> found;
  const std::size_t start = line_start_of(text, at > 512 ? at - 512 : 0, at);
  const std::size_t command = content_start_of(text, start);
  if (command >= at) return found;
  const std::size_t command_end = run_end(text, command, is_alpha);
  const std::string name = ascii_lower(text.substr(command, command_end - command));
  if (name != "ftp" && name != "lftp" && name != "sftp" && name != "tnftp") return found;
  std::size_t p = at + 2;
  if (p < text.size() && text[p] == '-') ++p;
  p = run_end(text, p, [](char c) { return is_blank(c) || c == '\'' || c == '"'; });
  const std::size_t word_end = run_end(text, p, [](char c) { return is_alnum(c) || c == '_'; });
  const std::string_view word = text.substr(p, word_end - p);
  std::size_t line = line_end_of(text, at);
  for (int lines = 0; lines < 64 && line < text.size(); ++lines) {
    line += text[line] == '\r' && line + 1 < text.size() && text[line + 1] == '\n' ? 2 : 1;
    const std::size_t content = run_end(text, line, is_blank);
    const std::size_t e = line_end_of(text, line);
    if (!word.empty() && text.substr(content, e - content) == word) break;
    if (auto login = ftp_user_at(text, content)) found.push_back(std::move(*login));
    line = e;
  }
  return found;
}

// A wallet's recovery phrase right after "seed" or "mnemonic" at `at` (a
// word of `word` letters), a blank and maybe "is", "are" or "phrase": 12,
// 15, 18, 21 or 24 words of two to eight lower-case letters parted by one
// blank, and no more ("seed gravity machine north ... stay").
std::optional<Found> seed_words_at(std::string_view text, std::size_t at, std::size_t word) {
  if (!(word == 4 && starts_with_ci(text, at, "seed")) &&
      !(word == 8 && starts_with_ci(text, at, "mnemonic")))
    return std::nullopt;
  std::size_t v = at + word;
  if (v >= text.size() || text[v] != ' ') return std::nullopt;
  ++v;
  for (std::string_view joiner : {"is ", "are ", "phrase "})
    if (text.substr(v).starts_with(joiner)) v += joiner.size();
  const std::size_t end = seed_words_end(text, v);
  if (end == v) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// A command of Tasmota's Backlog, which runs commands parted by ';': a
// command at `k`, after "Backlog" on its line, that names a credential, maybe with the number of
// the setting it changes, a blank and the value up to the next ';' ("Backlog SSId1 Home; Password1
// X; MqttPassword Y").
std::optional<Found> backlog_command_at(std::string_view text, std::size_t k,
                                        std::size_t word_end) {
  if (k < 2 || text[k - 1] != ' ' || word_end == text.size() || text[word_end] != ' ')
    return std::nullopt;
  if (text[k - 2] != ';' && !(k >= 8 && starts_with_ci(text, k - 8, "backlog ")))
    return std::nullopt;
  const std::size_t line = line_start_of(text, 0, k);
  if (ascii_lower(text.substr(line, k - line)).find("backlog ") == npos) return std::nullopt;
  std::size_t name_end = word_end;
  while (name_end > k && text[name_end - 1] >= '0' && text[name_end - 1] <= '9') --name_end;
  if (name_end == k || !names_credential(text.substr(k, name_end - k))) return std::nullopt;
  const std::size_t v = run_end(text, word_end, is_blank);
  std::size_t end = v;
  while (end < text.size() && text[end] != ';' && text[end] != '\r' && text[end] != '\n') ++end;
  while (end > v && is_blank(text[end - 1])) --end;
  if (end == v || holds_marker(text, v)) return std::nullopt;
  return Found{v, end, std::string(kMarker)};
}

// A credential key and its value after a blank, at `k`, when what comes
// before names a setting: Dockerfile's "ENV DB_PASSWORD X" and
// "aws configure set aws_secret_access_key X".
std::optional<Found> spaced_setting_at(std::string_view text, std::size_t k) {
  const std::size_t key_end = run_end(text, k, is_key_char);
  if (key_end == k || key_end == text.size() || !is_blank(text[key_end])) return std::nullopt;
  const std::string_view key = text.substr(k, key_end - k);
  if (!names_credential(key)) return std::nullopt;
  const std::size_t v = run_end(text, key_end, is_blank);
  if (v == text.size() || text[v] == '=') return std::nullopt;
  auto found = word_value(text, v);
  if (found && text[v] != '"' && text[v] != '\'') found->end = line_end_of(text, v);
  return found;
}

// Shell commands that give a variable its value after a blank, at the word
// at `at`: fish's "set -gx NAME X" (one or more options before the name),
// csh's "setenv NAME X" and PowerShell's
// "[Environment]::SetEnvironmentVariable('NAME', 'X', ...)"; the value when
// NAME is a credential key.
std::optional<Found> shell_variable_at(std::string_view text, std::size_t at) {
  if (has_at(text, at, "setenv") && at + 6 < text.size() && is_blank(text[at + 6]))
    return spaced_setting_at(text, run_end(text, at + 6, is_blank));
  if (has_at(text, at, "set") && at + 3 < text.size() && is_blank(text[at + 3])) {
    std::size_t k = run_end(text, at + 3, is_blank);
    int options = 0;
    while (k + 1 < text.size() && text[k] == '-' && (is_alpha(text[k + 1]) || text[k + 1] == '-')) {
      const std::size_t option_end =
          run_end(text, k + 1, [](char x) { return is_alpha(x) || x == '-'; });
      if (option_end >= text.size() || !is_blank(text[option_end])) return std::nullopt;
      k = run_end(text, option_end, is_blank);
      ++options;
    }
    if (options == 0) return std::nullopt;
    return spaced_setting_at(text, k);
  }
  if (starts_with_ci(text, at, "setenvironmentvariable")) {
    std::size_t p = run_end(text, at + 22, is_blank);
    if (p >= text.size() || text[p] != '(') return std::nullopt;
    p = run_end(text, p + 1, is_blank);
    if (p >= text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
    const char quote = text[p];
    const std::size_t key_end = run_end(text, p + 1, is_key_char);
    if (key_end >= text.size() || text[key_end] != quote) return std::nullopt;
    if (!names_credential(text.substr(p + 1, key_end - p - 1))) return std::nullopt;
    p = run_end(text, key_end + 1, is_blank);
    if (p >= text.size() || text[p] != ',') return std::nullopt;
    return word_value(text, run_end(text, p + 1, is_blank));
  }
  return std::nullopt;
}

}  // namespace tarnix::redact::detail
