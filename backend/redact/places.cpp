// Recognisers asked at a place that their first word or character names:
// authorization schemes, private keys, PuTTY keys, secrets in a path, and
// database and cache clients' password options.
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

// The end of the line break at `q` (a line feed, a carriage return and line
// feed, or the escapes \n and \r\n); npos when there is none.
std::size_t putty_break_end(std::string_view text, std::size_t q) {
  if (q < text.size() && text[q] == '\r') ++q;
  if (q < text.size() && text[q] == '\n') return q + 1;
  if (has_at(text, q, "\\r")) q += 2;
  if (has_at(text, q, "\\n")) return q + 2;
  return npos;
}

// Programs that take a password after a short option of their own.
struct ClientOption {
  std::string_view program;
  char option;
  bool attached;  // "-pSECRET"
  bool spaced;    // "-p SECRET"
  char after;     // "-U user%SECRET", "-u user,SECRET": the part after it (0: all)
};

constexpr auto kClientOptions = std::to_array<ClientOption>({
    {"mysql", 'p', true, false, 0},        {"mysqldump", 'p', true, false, 0},
    {"mysqladmin", 'p', true, false, 0},   {"mariadb", 'p', true, false, 0},
    {"mariadb-dump", 'p', true, false, 0}, {"sshpass", 'p', true, true, 0},
    {"ldapsearch", 'w', false, true, 0},   {"ldapmodify", 'w', false, true, 0},
    {"ldapadd", 'w', false, true, 0},      {"ldapdelete", 'w', false, true, 0},
    {"ldapwhoami", 'w', false, true, 0},   {"ldappasswd", 'w', false, true, 0},
    {"ldapcompare", 'w', false, true, 0},  {"ldapmodrdn", 'w', false, true, 0},
    {"ldapexop", 'w', false, true, 0},     {"zip", 'P', false, true, 0},
    {"unzip", 'P', false, true, 0},        {"zipcloak", 'P', false, true, 0},
    {"7z", 'p', true, false, 0},           {"7za", 'p', true, false, 0},
    {"7zz", 'p', true, false, 0},          {"rar", 'p', true, false, 0},
    {"unrar", 'p', true, false, 0},        {"redis-cli", 'a', false, true, 0},
    {"mongo", 'p', false, true, 0},        {"mongosh", 'p', false, true, 0},
    {"mongodump", 'p', false, true, 0},    {"mongorestore", 'p', false, true, 0},
    {"mongoexport", 'p', false, true, 0},  {"mongoimport", 'p', false, true, 0},
    {"login", 'p', false, true, 0},        {"smbclient", 'U', false, true, '%'},
    {"rpcclient", 'U', false, true, '%'},  {"smbcacls", 'U', false, true, '%'},
    {"smbget", 'U', false, true, '%'},     {"openssl", 'k', false, true, 0},
    {"ssh-keygen", 'N', false, true, 0},   {"ssh-keygen", 'P', false, true, 0},
    {"sqlcmd", 'P', false, true, 0},       {"bcp", 'P', false, true, 0},
    {"osql", 'P', false, true, 0},         {"lftp", 'u', false, true, ','},
    {"psexec", 'p', false, true, 0},       {"winexe", 'U', false, true, '%'},
});

}  // namespace

// "Bearer" (not after a letter or digit), separators, and the token after
// them.
std::optional<Found> bearer_at(std::string_view text, std::size_t at) {
  if (!starts_with_ci(text, at, "bearer")) return std::nullopt;
  const std::size_t token = bearer_separator_end(text, at + 6);
  if (token == at + 6) return std::nullopt;
  std::size_t end = run_end(text, token, is_token_char);
  if (end == token || holds_marker(text, token)) return std::nullopt;
  end = run_end(text, end, [](char c) { return c == '='; });
  // A key and its value after "Bearer" and a line break ("Bearer\npassword=x"):
  // the value goes too.
  if (end > token && text[end - 1] == '=') end = run_end(text, end, is_token_char);
  return Found{token, end, std::string(kMarker)};
}

// The private part of a PuTTY key file: the lines of base64 after
// "Private-Lines: N" (at `at`), and the value of the "Private-MAC:" or
// "Private-Hash:" line after them.
std::optional<Found> putty_key_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kLines = "Private-Lines:";
  if (!text.substr(at).starts_with(kLines)) return std::nullopt;
  std::size_t p = run_end(text, at + kLines.size(), is_blank);
  p = run_end(text, p, [](char c) { return c >= '0' && c <= '9'; });
  const std::size_t body = putty_break_end(text, p);
  if (body == npos || holds_marker(text, body)) return std::nullopt;
  std::size_t end = body;
  for (std::size_t line = body;;) {
    const std::size_t line_end = run_end(text, line, is_base64_line_char);
    if (line_end == line) break;
    end = line_end;
    const std::size_t next = putty_break_end(text, line_end);
    if (next == npos) break;
    line = next;
  }
  if (end == body) return std::nullopt;
  std::string replacement(kMarker);
  if (const std::size_t next = putty_break_end(text, end); next != npos) {
    for (std::string_view mac : {"Private-MAC:", "Private-Hash:"}) {
      if (!text.substr(next).starts_with(mac)) continue;
      const std::size_t value = run_end(text, next + mac.size(), is_blank);
      replacement.append(text.substr(end, value - end)).append(kMarker);
      end = run_end(text, value, is_alnum);
      break;
    }
  }
  return Found{body, end, std::move(replacement)};
}

// Secrets carried in an address's path: Slack's incoming webhooks
// (hooks.slack.com/services/T../B../secret, at `at`) and Telegram's bot
// tokens (/bot123456:ABC..., at the '/').
std::optional<Found> path_secret_at(std::string_view text, std::size_t at) {
  constexpr std::string_view kSlack = "hooks.slack.com/services/";
  if (text.substr(at).starts_with(kSlack)) {
    const std::size_t secret = at + kSlack.size();
    const std::size_t end =
        run_end(text, secret, [](char c) { return is_base64url(c) || c == '/'; });
    if (end == secret || holds_marker(text, secret)) return std::nullopt;
    return Found{secret, end, std::string(kMarker)};
  }
  if (!has_at(text, at, "/bot")) return std::nullopt;
  const std::size_t id = at + 4;
  const std::size_t colon = run_end(text, id, [](char c) { return c >= '0' && c <= '9'; });
  if (colon == id || colon == text.size() || text[colon] != ':') return std::nullopt;
  const std::size_t end = run_end(text, colon + 1, is_base64url);
  if (end - (colon + 1) < 30) return std::nullopt;
  return Found{id, end, std::string(kMarker)};
}

// The end of the line `from` is on (its '\r' or '\n'), or the text's end:
// the line feed found first, then a carriage return before it.
std::size_t line_end_of(std::string_view text, std::size_t from) {
  if (from >= text.size()) return from;
  const char* start = text.data() + from;
  const void* feed = std::memchr(start, '\n', text.size() - from);
  const std::size_t limit =
      feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : text.size() - from;
  const void* cr = std::memchr(start, '\r', limit);
  return from + (cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : limit);
}

// Whether `name` is written on the line before `at` as a program's name: a
// word of its own or the last part of a path ("/usr/bin/mysql"), looking no
// further back than 512 bytes.
bool program_before(std::string_view text, std::size_t at, std::string_view name) {
  constexpr std::size_t kReach = 512;
  const std::size_t floor = at > kReach ? at - kReach : 0;
  const std::size_t start = line_start_of(text, floor, at);
  const std::string_view line = text.substr(start, at - start);
  for (std::size_t p = line.find(name); p != npos; p = line.find(name, p + 1)) {
    const bool begins = p == 0 || is_blank(line[p - 1]) || line[p - 1] == '/' ||
                        line[p - 1] == '"' || line[p - 1] == '\'' || line[p - 1] == '(';
    const std::size_t e = p + name.size();
    if (begins && (e == line.size() || is_blank(line[e]))) return true;
  }
  return false;
}

// A password given to a program of kClientOptions after its option, at the
// '-' at `at`: "mysql -pX", "sshpass -p X", "ldapsearch -w X", "zip -P X",
// "7z a -pX", "redis-cli -a X", "docker login -p X", "smbclient -U user%X",
// "openssl enc -k X", "ssh-keygen -N X", "lftp -u user,X".
std::optional<Found> client_password_at(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || (at > 0 && !is_blank(text[at - 1]))) return std::nullopt;
  const char option = text[at + 1];
  const std::size_t after = at + 2;
  const bool bare = after == text.size() || is_blank(text[after]);
  for (const ClientOption& client : kClientOptions) {
    if (client.option != option) continue;
    if (!(bare ? client.spaced : client.attached)) continue;
    if (!program_before(text, at, client.program)) continue;
    const std::size_t v = bare ? run_end(text, after, is_blank) : after;
    if (v == text.size() || text[v] == '-' || text[v] == '\r' || text[v] == '\n' ||
        holds_marker(text, v))
      return std::nullopt;
    auto [begin, end] = spaced_value(text, v);
    if (client.after != 0) {
      const std::size_t sep = text.substr(begin, end - begin).find(client.after);
      if (sep == npos) return std::nullopt;
      begin += sep + 1;
    }
    if (end == begin || holds_marker(text, begin)) return std::nullopt;
    return Found{begin, end, std::string(kMarker)};
  }
  return std::nullopt;
}

}  // namespace tarnix::redact::detail
