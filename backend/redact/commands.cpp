// Passwords given to commands as arguments, on standard input, through a
// pipe, a here-string or a process substitution.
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

// The words of a command line from `from` up to the end of its command (a
// '|', ';', '&', line break or closing ')' outside quotes), each a
// [begin, end) of its text, quotes kept out.
struct CommandWords {
  std::array<std::pair<std::size_t, std::size_t>, 16> words{};
  std::size_t count = 0;
  std::size_t end = 0;  // where the command ends
};

CommandWords command_words(std::string_view text, std::size_t from) {
  constexpr std::size_t kReach = 512;
  const std::size_t limit = std::min(text.size(), from + kReach);
  CommandWords out;
  std::size_t p = from;
  while (out.count < out.words.size()) {
    p = run_end(text.substr(0, limit), p, is_blank);
    if (p >= limit) break;
    const char c = text[p];
    if (c == '|' || c == ';' || c == '&' || c == '\n' || c == '\r' || c == ')' || c == '<' ||
        c == '>')
      break;
    const auto [begin, end] = spaced_value(text.substr(0, limit), p);
    out.words[out.count++] = {begin, end};
    p = end;
    if (p < limit && (text[p] == '"' || text[p] == '\'')) ++p;
    if (p == begin) break;
  }
  out.end = p;
  return out;
}

// Whether the word [begin, end) of `text` is `name` in any letter case.
bool word_is(std::string_view text, std::pair<std::size_t, std::size_t> word,
             std::string_view name) {
  return word.second - word.first == name.size() && starts_with_ci(text, word.first, name);
}

// Whether the command-line word `word` is an option ("--password-file",
// "-passin", "--key-file=-") whose name, its dashes and any "=value"
// aside, names a credential, or a password's source ("pass" and "in",
// "out", "file" or "fd").
bool option_names_credential(std::string_view word) {
  if (!word.starts_with('-')) return false;
  std::string_view name = word.substr(std::min(word.size(), word.find_first_not_of('-')));
  name = name.substr(0, name.find('='));
  if (name.empty()) return false;
  // OpenSSL's "-passin" and "-passout", "--passfile", "--passfd".
  const std::string lower = ascii_lower(name);
  for (std::string_view rest : {"in", "out", "file", "fd"})
    if (lower.size() == 4 + rest.size() && lower.starts_with("pass") && lower.ends_with(rest))
      return true;
  return names_credential(name);
}

// Whether an option's value names standard input: "-", "stdin",
// "/dev/stdin", "/dev/fd/0", "fd:0", "file:/dev/stdin".
bool names_stdin(std::string_view value) {
  const std::string lower = ascii_lower(value);
  for (std::string_view name : {"-", "stdin", "/dev/stdin", "/dev/fd/0", "fd:0", "file:/dev/stdin"})
    if (lower == name) return true;
  return false;
}

// Programs that read a password or token from standard input, or options
// that make a program do so ("--password-stdin", "--with-token",
// "--passphrase-fd 0", "vault login -", a credential option whose value is
// standard input or that ends the command).
bool reads_secret_from_stdin(std::string_view text, const CommandWords& command) {
  constexpr auto kReaders = std::to_array<std::string_view>(
      {"chpasswd", "chgpasswd", "passwd", "smbpasswd", "cryptsetup", "pdbedit", "saslpasswd2"});
  for (std::size_t k = 1; k < command.count; ++k)
    if (word_is(text, command.words[k], "--help")) return false;
  for (std::size_t k = 0; k < command.count; ++k) {
    const auto [begin, end] = command.words[k];
    const std::string_view word = text.substr(begin, end - begin);
    std::string_view name = word;
    if (const std::size_t slash = name.rfind('/'); slash != npos) name = name.substr(slash + 1);
    if (k == 0 || (k == 1 && word_is(text, command.words[0], "sudo")))
      for (std::string_view reader : kReaders)
        if (word_is(text, {begin + (word.size() - name.size()), end}, reader)) return true;
    if (!word.starts_with("-")) {
      // "vault login -", "docker secret create NAME -"
      if (word == "login" && k + 1 < command.count &&
          text.substr(command.words[k + 1].first, 1) == "-" &&
          command.words[k + 1].second - command.words[k + 1].first == 1)
        return true;
      continue;
    }
    const std::string lower = ascii_lower(word);
    if (lower == "--with-token" || lower.find("passphrase-fd") != npos) return true;
    // "sudo -S", "sudo -kS", "sudo --stdin": sudo's own password.
    if (word_is(text, command.words[0], "sudo") &&
        (lower == "--stdin" || (!word.starts_with("--") && word.substr(1).find('S') != npos &&
                                word.find_first_not_of("-ABbEeHhiKkLlnPSsVv") == npos)))
      return true;
    if (lower.find("stdin") != npos && names_credential(lower.substr(0, lower.find("stdin"))))
      return true;
    // A credential option whose value is standard input ("--password-file
    // /dev/stdin", "-passin stdin", "--key-file=-"), or that ends the
    // command and takes what feeds it ("... | mysql -u root --password").
    if (option_names_credential(word)) {
      if (const std::size_t eq = word.find('='); eq != npos) {
        if (names_stdin(word.substr(eq + 1))) return true;
      } else if (k + 1 == command.count) {
        return true;
      } else if (names_stdin(
                     text.substr(command.words[k + 1].first,
                                 command.words[k + 1].second - command.words[k + 1].first))) {
        return true;
      }
    }
  }
  return false;
}

// The literal text a command writes to a pipe: the arguments of "echo",
// "printf" (those after its format, or the format alone), "Write-Output"
// or "Write-Host", its options aside; nothing when any is a variable or a
// command's output ("$TOKEN", "$(cat f)").
std::optional<Found> echoed_value(std::string_view text, std::size_t start) {
  const CommandWords command = command_words(text, start);
  if (command.count < 2) return std::nullopt;
  std::size_t first = 1;
  const bool printf = word_is(text, command.words[0], "printf");
  if (word_is(text, command.words[0], "echo")) {
    while (first < command.count && command.words[first].first < text.size() &&
           text[command.words[first].first] == '-' &&
           command.words[first].second - command.words[first].first <= 4)
      ++first;
  } else if (!printf && !word_is(text, command.words[0], "write-output") &&
             !word_is(text, command.words[0], "write-host")) {
    return std::nullopt;
  }
  if (printf && command.count > 2) first = 2;
  if (first >= command.count) return std::nullopt;
  const std::size_t begin = command.words[first].first;
  const std::size_t end = command.words[command.count - 1].second;
  // A variable's value is not written here; within single quotation marks
  // a '$' is a character like any other.
  for (std::size_t k = first; k < command.count; ++k) {
    const auto [b, e] = command.words[k];
    const bool literal = b > 0 && text[b - 1] == '\'' && e < text.size() && text[e] == '\'';
    if (!literal && text.substr(b, e - b).find('$') != npos) return std::nullopt;
  }
  if (end <= begin || holds_marker(text, begin)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// The value after a label, its word ending at `v`: a particle ("是", "は",
// "는", ...), a copula (kLabelCopulas) or neither, then a separator (':',
// '=', '：', '＝') or none. After a particle or a separator, the rest of the
// line up to a '"' or '\\'; after a copula alone, the next word or quoted
// text, unless it is a plain word of lower-case letters ("the password is
// wrong"). Nothing when neither a particle, a copula nor a separator
// follows, or when `needs_copula` and no copula does.
// Where a separator (':', '=', '：', '＝') stands after a blank and a few
// words that qualify a label, or a short remark in brackets: "Senha do
// banco = X",
// "Password for the database: X", "API-Token (prod): X". Nothing when
// `v` holds no such words, or none is followed by a separator.
// Prepositions that open the words qualifying a label ("senha do banco",
// "password for prod").
constexpr auto kQualifierPrepositions = std::to_array<std::string_view>(
    {"do",   "da",  "dos", "das", "de", "del",  "della", "di",  "du",  "des", "der", "für", "van",
     "voor", "for", "of",  "on",  "at", "para", "pour",  "per", "dla", "för", "til", "na"});

}  // namespace

// The start of the command `at` is in: after the '|', ';', '&', '(' or
// line break before it on its line, its blanks skipped, looking no further
// back than 512 bytes. Those inside quotes do not end it ("sh -c \"echo X
// | chpasswd\"", a quoted text over lines); a quotation mark that none
// before it closes quotes nothing.
std::size_t command_start_before(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 512;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  std::size_t p = at;
  std::size_t unquoted = npos;  // where it ends when no quotation mark counts
  char quote = 0;
  while (p > floor) {
    const char c = text[p - 1];
    const bool ends =
        c == '|' || c == ';' || c == '&' || c == '(' || c == '\n' || c == '\r' || c == '`';
    if (ends && unquoted == npos) unquoted = p;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (ends) {
      break;
    }
    --p;
  }
  if (quote != 0 && unquoted != npos) p = unquoted;
  return run_end(text, p, is_blank);
}

// A value piped into a command that reads a credential from standard
// input, at the '|' at `at`: "echo X | docker login --password-stdin",
// "printf '%s' X | helm registry login -u bob --password-stdin",
// "echo user:X | chpasswd", "echo X | passwd --stdin bob".
std::optional<Found> piped_secret_at(std::string_view text, std::size_t at) {
  if ((at + 1 < text.size() && text[at + 1] == '|') || (at > 0 && text[at - 1] == '|'))
    return std::nullopt;
  const CommandWords reader = command_words(text, at + 1);
  if (reader.count == 0 || !reads_secret_from_stdin(text, reader)) return std::nullopt;
  // The last command that writes text before the '|', also when it stands
  // inside quotes or after a prefix ("sh -c \"echo X | chpasswd\"", "RUN echo X
  // | ...", "run: echo X | ...").
  const std::size_t start = command_start_before(text, at);
  const std::string lower = ascii_lower(text.substr(start, at - start));
  std::size_t writer = npos;
  for (std::string_view word : {"echo", "printf", "write-output", "write-host"}) {
    for (std::size_t p = lower.rfind(word); p != npos;
         p = p == 0 ? npos : lower.rfind(word, p - 1)) {
      const std::size_t e = p + word.size();
      if ((p == 0 || !is_word_byte(lower[p - 1])) && e < lower.size() && is_blank(lower[e])) {
        if (writer == npos || p > writer) writer = p;
        break;
      }
    }
  }
  if (writer == npos) return std::nullopt;
  return echoed_value(text, start + writer);
}

// A here-string fed to a command that reads a credential from standard
// input, at its "<<<": "docker login --password-stdin <<< X",
// "cat <<< 'user:X' | chpasswd".
std::optional<Found> here_string_at(std::string_view text, std::size_t at) {
  const std::size_t v = run_end(text, at + 3, is_blank);
  if (v >= text.size() || text[v] == '$' || text[v] == '\n' || text[v] == '\r') return std::nullopt;
  const CommandWords before = command_words(text, command_start_before(text, at));
  bool reads = reads_secret_from_stdin(text, before);
  if (!reads) {
    const CommandWords rest = command_words(text, v);
    std::size_t pipe = run_end(text, rest.end, is_blank);
    if (rest.count > 0 && pipe < text.size() && text[pipe] == '|' &&
        (pipe + 1 >= text.size() || text[pipe + 1] != '|'))
      reads = reads_secret_from_stdin(text, command_words(text, pipe + 1));
  }
  if (!reads) return std::nullopt;
  const auto [begin, end] = spaced_value(text, v);
  if (end <= begin || holds_marker(text, begin) ||
      text.substr(begin, end - begin).find('$') != npos)
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// A value written by a process substitution into a credential option or
// into the standard input of a command that reads a credential from it,
// at the "<(" at `at`: "rsync --password-file=<(echo X)", "sshpass -f
// <(printf '%s' X) ssh host", "docker login --password-stdin < <(echo X)".
// The text echo or printf writes (echoed_value()).
std::optional<Found> process_substitution_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxOption = 64;
  std::size_t before = at;
  const bool attached = before > 0 && text[before - 1] == '=';
  if (attached) {
    --before;
  } else {
    before = at;
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before == at) return std::nullopt;
  }
  bool feeds = false;
  if (!attached && before > 0 && text[before - 1] == '<') {
    // "< <(...)": the command's standard input.
    if (before >= 2 && text[before - 2] == '<') return std::nullopt;
    feeds =
        reads_secret_from_stdin(text, command_words(text, command_start_before(text, before - 1)));
  } else {
    std::size_t start = before;
    while (start > 0 && before - start < kMaxOption &&
           !std::isspace(static_cast<unsigned char>(text[start - 1])) && text[start - 1] != '(' &&
           text[start - 1] != ';' && text[start - 1] != '|' && text[start - 1] != '&')
      --start;
    const std::string_view option = text.substr(start, before - start + (attached ? 1 : 0));
    feeds = option_names_credential(option) ||
            (option == "-f" && program_before(text, start, "sshpass"));
  }
  if (!feeds) return std::nullopt;
  // The substitution's command ends at its ')' outside quotation marks.
  std::size_t close = at + 2;
  for (char quote = 0; close < text.size() && text[close] != '\n' && text[close] != '\r'; ++close) {
    const char c = text[close];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ')') {
      break;
    }
  }
  return echoed_value(text.substr(0, close), run_end(text, at + 2, is_blank));
}

// A password a command takes as a plain argument, at the command's name at
// `at`: "htpasswd -b FILE USER X" (-nb: "USER X"), "rabbitmqctl add_user
// USER X" and "change_password USER X", "net user USER X", "mysqladmin
// password X", "net use Z: \\srv\share X /user:bob", "schtasks ... /rp X",
// "mc alias set NAME URL KEY X", "sqlplus user/X@db",
// "ConvertTo-SecureString 'X' -AsPlainText".
std::optional<Found> command_argument_at(std::string_view text, std::size_t at) {
  constexpr auto kNames =
      std::to_array<std::string_view>({"htpasswd", "rabbitmqctl", "net", "mysqladmin", "mc",
                                       "sqlplus", "convertto-securestring", "schtasks"});
  if (std::none_of(kNames.begin(), kNames.end(), [&](std::string_view name) {
        const std::size_t after = at + name.size();
        return starts_with_ci(text, at, name) && after < text.size() && is_blank(text[after]);
      }))
    return std::nullopt;
  if (at > 0 && !is_blank(text[at - 1]) &&
      std::string_view("/(|;&`\"'=").find(text[at - 1]) == npos)
    return std::nullopt;
  const CommandWords command = command_words(text, at);
  if (command.count < 2 || command.words[0].first != at) return std::nullopt;
  const auto word = [&](std::size_t k) {
    return text.substr(command.words[k].first, command.words[k].second - command.words[k].first);
  };
  // The `nth` word (from 1) after `from` that is no option.
  const auto positional = [&](std::size_t from, std::size_t nth) -> std::optional<std::size_t> {
    for (std::size_t k = from; k < command.count; ++k) {
      if (word(k).starts_with("-") && word(k).size() > 1) continue;
      if (--nth == 0) return k;
    }
    return std::nullopt;
  };
  std::optional<std::size_t> value;
  const std::string name = ascii_lower(word(0));
  if (name == "htpasswd") {
    std::string flags;
    for (std::size_t k = 1; k < command.count; ++k)
      if (word(k).starts_with("-") && !word(k).starts_with("--")) flags += word(k).substr(1);
    if (flags.find('b') == npos) return std::nullopt;
    value = positional(1, flags.find('n') != npos ? 2 : 3);
  } else if (name == "rabbitmqctl") {
    for (std::size_t k = 1; k + 2 < command.count && !value; ++k)
      if (word(k) == "add_user" || word(k) == "change_password") value = positional(k + 1, 2);
  } else if (name == "net") {
    if (command.count >= 4 && ascii_lower(word(1)) == "user") {
      value = positional(2, 2);
      if (value && (word(*value).starts_with("/") || word(*value) == "*")) value.reset();
    } else if (command.count >= 3 && ascii_lower(word(1)) == "use") {
      // "net use [DEVICE] [\\HOST\SHARE] [PASSWORD] [/user:NAME] ...": the
      // first word that is no option, device, share nor address.
      for (std::size_t k = 2; k < command.count && !value; ++k) {
        const std::string_view w = word(k);
        const bool device = w == "*" || (w.size() == 2 && is_alpha(w[0]) && w[1] == ':');
        if (!(w.starts_with("/") || w.starts_with("-") || device || w.starts_with("\\\\") ||
              w.find("://") != npos))
          value = k;
      }
    }
  } else if (name == "schtasks") {
    // "schtasks /create ... /ru USER /rp PASSWORD", "/u USER /p PASSWORD".
    for (std::size_t k = 1; k + 1 < command.count && !value; ++k)
      if (ascii_lower(word(k)) == "/rp" || ascii_lower(word(k)) == "/p") value = k + 1;
  } else if (name == "mysqladmin") {
    for (std::size_t k = 1; k + 1 < command.count && !value; ++k)
      if (word(k) == "password") value = k + 1;
  } else if (name == "mc") {
    if (command.count >= 7 &&
        ((word(1) == "alias" && word(2) == "set") || (word(1) == "config" && word(2) == "host")))
      value = positional(word(1) == "alias" ? 3 : 4, 4);
  } else if (name == "sqlplus") {
    if (const auto k = positional(1, 1)) {
      const std::string_view login = word(*k);
      const std::size_t slash = login.find('/');
      if (slash == npos || slash + 1 >= login.size() || login[slash + 1] == '@')
        return std::nullopt;
      const std::size_t stop = login.find('@', slash);
      const std::size_t begin = command.words[*k].first + slash + 1;
      const std::size_t end =
          stop == npos ? command.words[*k].second : command.words[*k].first + stop;
      if (holds_marker(text, begin)) return std::nullopt;
      return Found{begin, end, std::string(kMarker)};
    }
  } else if (name == "convertto-securestring") {
    for (std::size_t k = 1; k < command.count && !value; ++k) {
      if (ascii_lower(word(k)) == "-string" && k + 1 < command.count)
        value = k + 1;
      else if (!word(k).starts_with("-"))
        value = k;
    }
  }
  if (!value || *value >= command.count) return std::nullopt;
  const auto [begin, end] = command.words[*value];
  if (end <= begin || holds_marker(text, begin) ||
      text.substr(begin, end - begin).find('$') != npos)
    return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

// The user name and password of a percent-encoded address
// ("https%3A%2F%2Fuser%3Apass%40host"), at the '%' at `at`.
std::optional<Found> encoded_userinfo_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "%3a%2f%2f")) return std::nullopt;
  const std::size_t host = at + 9;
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
  if (last_at == npos || holds_marker(text, host)) return std::nullopt;
  const bool password = ascii_lower(text.substr(host, last_at - host)).find("%3a") != npos;
  return Found{host, last_at, "<redacted>", password ? Kind::Secret : Kind::Address};
}

// Whether a value reads as nothing but a secret: 8 to 128 characters with
// no blank, letters and digits, and upper- and lower-case letters or a sign
// a password holds ("Lp6!harvestQ2"); never an address or a path.
bool reads_as_secret(std::string_view value) {
  while (!value.empty() && (value.back() == '.' || value.back() == ',' || value.back() == ')'))
    value.remove_suffix(1);
  if (value.size() < 8 || value.size() > 128) return false;
  if (value.find("://") != npos || value.find('/') != npos || value.find('\\') != npos)
    return false;
  bool upper = false, lower_case = false, digit = false, sign = false;
  for (char c : value) {
    if (c >= 'A' && c <= 'Z')
      upper = true;
    else if (c >= 'a' && c <= 'z')
      lower_case = true;
    else if (c >= '0' && c <= '9')
      digit = true;
    else if (std::string_view("!#$%&*@^~+?").find(c) != npos)
      sign = true;
    else if (c != '-' && c != '_' && c != '.')
      return false;
  }
  return (upper || lower_case) && digit && ((upper && lower_case) || sign);
}

// A value that reads as nothing but a secret (reads_as_secret()) among the
// first `limit` words of the line from `v` on, the words before it words
// alone (letters of any script, '\'' and '-'), quotation marks around it
// left out. Nothing past a replacement, a sign that ends a clause or a
// word of other characters.
std::optional<Found> secret_among_words(std::string_view text, std::size_t v, int limit) {
  static constexpr std::array<std::string_view, 8> kQuotes = {"«", "»",  "„", "“",
                                                              "”", "\"", "'", "`"};
  const auto quote_at = [&](std::size_t at) -> std::size_t {
    for (std::string_view quote : kQuotes)
      if (has_at(text, at, quote)) return quote.size();
    return 0;
  };
  for (int words = 0; words < limit; ++words) {
    v = run_end(text, v, is_blank);
    if (v >= text.size() || text[v] == '\n' || text[v] == '\r' || holds_marker(text, v))
      return std::nullopt;
    const std::size_t end =
        run_end(text, v, [](char c) { return !is_blank(c) && c != '\n' && c != '\r'; });
    std::size_t b = v;
    while (b < end && quote_at(b) > 0) b += quote_at(b);
    std::size_t e = end;
    for (bool trimmed = true; trimmed && e > b;) {
      trimmed = false;
      if (std::string_view(".,;:!?)").find(text[e - 1]) != npos) {
        --e;
        trimmed = true;
      }
      for (std::string_view quote : kQuotes)
        if (e - b > quote.size() && text.substr(e - quote.size(), quote.size()) == quote) {
          e -= quote.size();
          trimmed = true;
        }
    }
    if (e > b && holds_marker(text, b)) return std::nullopt;
    const std::string_view value = text.substr(b, e - b);
    if (e > b && reads_as_secret(value)) return Found{b, e, std::string(kMarker)};
    const bool plain =
        e > b && std::all_of(value.begin(), value.end(), [](char c) {
          return is_alpha(c) || c == '\'' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
        });
    if (!plain || e != end) return std::nullopt;
    v = end;
  }
  return std::nullopt;
}

std::optional<std::size_t> qualified_separator_at(std::string_view text, std::size_t v) {
  constexpr std::size_t kMaxQualifier = 32;
  std::size_t p = v;
  const bool wide = has_at(text, p, "（");
  if (p < text.size() && (text[p] == '(' || wide)) {
    const std::size_t close = wide ? text.find("）", p) : text.find(')', p);
    if (close == npos || close - p > kMaxQualifier ||
        text.substr(p, close - p).find_first_of("\r\n:=\"'") != npos)
      return std::nullopt;
    p = run_end(text, close + (wide ? std::string_view("）").size() : 1), is_blank);
  } else {
    // A quoted name or a path among the words ("passphrase for key
    // '/home/u/.ssh/id_ed25519':") counts as one word of any length up to
    // kMaxNamed; it holds no line break, and a path no ':' nor '='.
    constexpr std::size_t kMaxNamed = 256;
    std::size_t named = 0;  // bytes of such words
    for (int words = 0; words < 4; ++words) {
      std::size_t end = p;
      if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
        const std::size_t close =
            text.substr(0, std::min(text.size(), p + kMaxNamed + 1)).find(text[p], p + 1);
        if (close == npos || text.substr(p, close - p).find_first_of("\r\n") != npos) break;
        end = close + 1;
        named += end - p;
      } else if (p < text.size() && (text[p] == '/' || text[p] == '~')) {
        end = run_end(text, p, [](char c) {
          return !is_blank(c) && c != ':' && c != '=' && c != '\r' && c != '\n' && c != '"' &&
                 c != '\'';
        });
        if (end - p > kMaxNamed) break;
        named += end - p;
      } else {
        end = run_end(text, p, [](char c) {
          return is_alnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
        });
      }
      if (end == p) break;
      p = run_end(text, end, is_blank);
      if (!match_at(text, p, kLocalSeparators).empty()) break;
    }
    if (p == v || p - v - named > kMaxQualifier) return std::nullopt;
  }
  // ':' before a blank or the line's end, '=' between blanks: not a key
  // of its own ("token body=x") nor an address ("for https://x").
  const std::string_view sep = match_at(text, p, kLocalSeparators);
  if (sep.empty()) return std::nullopt;
  const std::size_t after = p + sep.size();
  // A full-width separator is written without a blank after it.
  const bool spaced_after = after >= text.size() || is_blank(text[after]) || text[after] == '\n' ||
                            text[after] == '\r' || sep.size() > 1;
  // '=' glued to the last word only after a qualifier that opens with a
  // preposition ("senha do banco=X"), not after a word that is a key of its
  // own ("token body=x").
  bool prepositional = false;
  if (sep == "=") {
    const std::size_t first_end = run_end(text, v, is_alpha);
    const std::string first = ascii_lower(text.substr(v, first_end - v));
    prepositional = first_end < p && one_of(std::string_view(first), kQualifierPrepositions);
  }
  if (sep == "=" && !is_blank(text[p - 1]) && !prepositional) return std::nullopt;
  if (!spaced_after && !prepositional) return std::nullopt;
  return p;
}

// Whether a value read after qualifying words is a figure or a name rather
// than a secret: digits with the marks of numbers, dates, times and
// comparisons ("4096", "2026-12-31", "210,443 > 200,000"), or lower-case
// letters with '-', '_' and '.'
// ("my-app-secret", "bcrypt").
bool qualified_value_kept(std::string_view value) {
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return true;
  const bool figure = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == ':' || c == '-' || c == '/' ||
           c == 'T' || c == 'Z' || c == '+' || c == ' ' || c == '<' || c == '>' || c == '%';
  });
  const bool name = std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == '.';
  });
  // A measured figure: a number and its unit in lower-case words ("10000
  // requests/min", "512 MB", "30 days").
  const std::size_t number =
      run_end(value, 0, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
  // Further words are words or numbers alone ("0 findings in 37 files").
  bool measured = number > 0 && number < value.size() && is_blank(value[number]);
  for (std::size_t p = number; measured && p < value.size();) {
    p = run_end(value, p, is_blank);
    const std::size_t e = run_end(value, p, [](char c) { return !is_blank(c); });
    const std::string_view w = value.substr(p, e - p);
    measured = std::all_of(w.begin(), w.end(),
                           [](char c) {
                             return is_alpha(c) || c == '/' || c == '%' || c == '-' || c == '.';
                           }) ||
               std::all_of(w.begin(), w.end(),
                           [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; });
    p = e;
  }
  // Words and at least two numbers ("used 118000 of 128000 tokens").
  int numbers = 0;
  bool words = true;
  for (std::size_t p = 0; words && p < value.size();) {
    p = run_end(value, p, is_blank);
    const std::size_t e = run_end(value, p, [](char c) { return !is_blank(c); });
    const std::string_view w = value.substr(p, e - p);
    if (w.empty()) break;
    if (std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == ','; }))
      ++numbers;
    else
      words = std::all_of(w.begin(), w.end(), [](char c) { return (c >= 'a' && c <= 'z'); });
    p = e;
  }
  return figure || name || measured || (words && numbers >= 2);
}

}  // namespace tarnix::redact::detail
