// SQL's ways to give a password (IDENTIFIED BY, PASSWORD(), INSERT rows
// with a secret column, stored procedures), PHP's define(), Oracle thin
// addresses and here-documents that feed a secret to a command.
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

// One value of a list of SQL values: [begin, end) of a literal's content
// or of the bare value (a number, NULL, a call), and whether it is quoted.
struct SqlValue {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quoted = false;
};

// The values of the list that starts at `p` (after its '(' or, for a
// procedure's arguments, after the procedure's name), up to the ')' that
// closes it, a ';' or the line's end; a named argument's name ("@new =")
// passed over and given in `names`. At most 16 values; `closed` tells
// whether the list ended at its ')' or its statement's end.
struct SqlValues {
  std::array<SqlValue, 16> values{};
  std::array<std::string_view, 16> names{};
  std::size_t count = 0;
  std::size_t end = 0;
};

SqlValues sql_values(std::string_view text, std::size_t p, bool parenthesised) {
  SqlValues list;
  const std::size_t line_end = line_end_of(text, p);
  while (list.count < list.values.size()) {
    p = run_end(text, p, is_blank);
    if (p >= line_end) break;
    std::string_view name;
    if (text[p] == '@') {
      const std::size_t name_end = run_end(text, p + 1, is_key_char);
      const std::size_t eq = run_end(text, name_end, is_blank);
      if (eq < line_end && text[eq] == '=') {
        name = text.substr(p + 1, name_end - p - 1);
        p = run_end(text, eq + 1, is_blank);
      }
    }
    SqlValue value;
    if (p < line_end && (text[p] == '\'' || text[p] == '"')) {
      const char quote = text[p];
      std::size_t q = p + 1;
      while (q < line_end && !(text[q] == quote && (q + 1 >= line_end || text[q + 1] != quote)))
        q += text[q] == quote ? 2 : 1;
      if (q >= line_end) break;
      value = {p + 1, q, true};
      p = q + 1;
    } else {
      int depth = 0;
      std::size_t q = p;
      while (q < line_end &&
             !(depth == 0 && (text[q] == ',' || text[q] == ')' || text[q] == ';'))) {
        depth += text[q] == '(' ? 1 : text[q] == ')' ? -1 : 0;
        ++q;
      }
      std::size_t e = q;
      while (e > p && is_blank(text[e - 1])) --e;
      value = {p, e, false};
      p = q;
    }
    list.names[list.count] = name;
    list.values[list.count++] = value;
    p = run_end(text, p, is_blank);
    if (p < line_end && text[p] == ',') {
      ++p;
      continue;
    }
    if (p < line_end && (text[p] == ')' || (!parenthesised && text[p] == ';'))) ++p;
    break;
  }
  list.end = p;
  return list;
}

// Whether a file's name, its folders aside, says it holds a user's name
// and password for a client to log in with: OpenVPN's auth-user-pass file
// and its kin ("auth.txt", "auth.conf", "auth-user-pass").
bool names_auth_file(std::string_view name) {
  const std::string lower_name = ascii_lower(name);
  const std::string_view stem = std::string_view(lower_name).substr(0, lower_name.find('.'));
  return (stem == "auth" && stem.size() < lower_name.size()) || stem == "auth-user-pass" ||
         stem == "auth_user_pass";
}

}  // namespace

// SQL's "IDENTIFIED BY 'X'" and "IDENTIFIED WITH plugin BY 'X'", at the
// word "IDENTIFIED" at `at`.
std::optional<Found> identified_by_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 96;
  if (!starts_with_ci(text, at, "identified ")) return std::nullopt;
  const std::size_t end = std::min(line_end_of(text, at), at + kReach);
  for (std::size_t p = at + 10; p + 4 <= end; ++p) {
    if (!is_blank(text[p]) || !starts_with_ci(text, p + 1, "by") || p + 3 >= text.size() ||
        !is_blank(text[p + 3]))
      continue;
    std::size_t v = run_end(text, p + 3, is_blank);
    // "IDENTIFIED BY PASSWORD '*hash'": the quoted hash, not the word.
    if (starts_with_ci(text, v, "password")) {
      const std::size_t quote = run_end(text, v + 8, is_blank);
      if (quote > v + 8 && quote < text.size() && (text[quote] == '\'' || text[quote] == '"'))
        v = quote;
    }
    return word_value(text, v);
  }
  return std::nullopt;
}

// The content of the string literal opening at `at` (after blanks), when
// it is one and holds no replacement.
std::optional<Found> sql_literal_at(std::string_view text, std::size_t at) {
  at = run_end(text, at, is_blank);
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return std::nullopt;
  const std::size_t end = quoted_end(text, at + 1, text[at], false);
  if (end == at + 1 || end == text.size() || holds_marker(text, at + 1)) return std::nullopt;
  return Found{at + 1, end, std::string(kMarker)};
}

// The password SQL gives an account, at the word "password" at `at`: the
// literal right after the word ("WITH PASSWORD 'X'", "ENCRYPTED PASSWORD
// 'X'", "ALTER ROLE r PASSWORD 'X'"), the function's ("PASSWORD('X')",
// "SET PASSWORD = PASSWORD('X')"), and the value after an account's name
// ("SET PASSWORD FOR 'u'@'%' = 'X'"). A name, a parameter or a column
// ("password_hash", "PASSWORD = :pw") is no literal.
std::optional<Found> sql_password_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kReach = 160;
  const std::size_t word_end = at + 8;
  if (!starts_with_ci(text, at, "password") ||
      (word_end < text.size() && (is_alnum(text[word_end]) || text[word_end] == '_')))
    return std::nullopt;
  if (word_end < text.size() && text[word_end] == '(') return sql_literal_at(text, word_end + 1);
  std::size_t p = run_end(text, word_end, is_blank);
  if (p == word_end || p >= text.size()) return std::nullopt;
  if (text[p] == '\'' || text[p] == '"') return sql_literal_at(text, p);
  if (text[p] == '=') return sql_password_call_at(text, p + 1);
  if (!starts_with_ci(text, p, "for") || p + 3 >= text.size() || !is_blank(text[p + 3]))
    return std::nullopt;
  // The account, quoted or not, up to the '=' on the line.
  const std::size_t end = std::min(line_end_of(text, p), p + kReach);
  for (std::size_t q = p + 4; q < end; ++q) {
    if (text[q] == '\'' || text[q] == '"' || text[q] == '`') {
      q = quoted_end(text, q + 1, text[q], false);
      if (q >= end) return std::nullopt;
      continue;
    }
    if (text[q] != '=') continue;
    if (auto call = sql_password_call_at(text, q + 1)) return call;
    return sql_literal_at(text, q + 1);
  }
  return std::nullopt;
}

// The values SQL's INSERT gives to columns that hold credentials, at the
// word "insert" at `at`: "INSERT INTO t (user, password) VALUES ('bob',
// 'X')" takes the value under a column that names a credential, and one
// that looks drawn at random under a column such as "value", "key" or
// "token" when the table's name names credentials ("INSERT INTO api_keys
// (owner, value) VALUES ('ana', 'X')"). A value that is no literal (a
// parameter, NULL, a call) is none. Every row of the VALUES list is read.
std::vector<Found> sql_insert_secrets(std::string_view text, std::size_t at) {
  std::vector<Found> found;
  if (!starts_with_ci(text, at, "insert") || at + 6 >= text.size() || !is_blank(text[at + 6]))
    return found;
  std::size_t p = run_end(text, at + 6, is_blank);
  if (starts_with_ci(text, p, "ignore ")) p = run_end(text, p + 7, is_blank);
  if (!starts_with_ci(text, p, "into") || p + 4 >= text.size() || !is_blank(text[p + 4]))
    return found;
  p = run_end(text, p + 4, is_blank);
  const std::size_t table_begin = p;
  p = run_end(text, p, [](char c) {
    return is_key_char(c) || c == '`' || c == '"' || c == '[' || c == ']';
  });
  if (p == table_begin) return found;
  std::string_view table = text.substr(table_begin, p - table_begin);
  if (const std::size_t dot = table.rfind('.'); dot != npos) table.remove_prefix(dot + 1);
  while (!table.empty() && std::string_view("`\"[]").find(table.front()) != npos)
    table.remove_prefix(1);
  while (!table.empty() && std::string_view("`\"[]").find(table.back()) != npos)
    table.remove_suffix(1);
  p = run_end(text, p, is_blank);
  if (p >= text.size() || text[p] != '(') return found;
  // The columns, each a name maybe quoted.
  std::array<std::string_view, 16> columns{};
  std::size_t count = 0;
  const std::size_t close = text.find(')', p);
  if (close == npos || close > line_end_of(text, p)) return found;
  for (std::size_t q = p + 1; q < close && count < columns.size();) {
    q = run_end(text, q, [](char c) { return is_blank(c) || c == '`' || c == '"' || c == '['; });
    const std::size_t e = run_end(text, q, is_key_char);
    columns[count++] = text.substr(q, e - q);
    q = text.find(',', e);
    if (q == npos || q > close) break;
    ++q;
  }
  const bool secret_table = names_credential(table);
  std::array<int, 16> kinds{};  // 0 none, 1 a credential column, 2 a secret table's value column
  bool any = false;
  for (std::size_t k = 0; k < count; ++k) {
    if (columns[k].empty()) continue;
    if (names_credential(columns[k]))
      kinds[k] = 1;
    else if (secret_table && one_of(last_key_word(columns[k]), kSecretColumnWords))
      kinds[k] = 2;
    any = any || kinds[k] != 0;
  }
  if (!any) return found;
  p = run_end(text, close + 1, is_blank);
  if (!starts_with_ci(text, p, "values")) return found;
  p = run_end(text, p + 6, is_blank);
  for (int rows = 0; rows < 64 && p < text.size() && text[p] == '('; ++rows) {
    const SqlValues row = sql_values(text, p + 1, true);
    if (row.count != count) break;
    for (std::size_t k = 0; k < count; ++k) {
      const SqlValue& v = row.values[k];
      if (kinds[k] == 0 || !v.quoted || v.end == v.begin || holds_marker(text, v.begin)) continue;
      const std::string_view value = text.substr(v.begin, v.end - v.begin);
      if (kinds[k] == 1 ? !is_credential_value(columns[k], value) : !looks_random_value(value))
        continue;
      found.push_back(Found{v.begin, v.end, std::string(kMarker)});
    }
    p = run_end(text, row.end, is_blank);
    if (p >= text.size() || text[p] != ',') break;
    p = run_end(text, p + 1, is_blank);
  }
  return found;
}

// The passwords given to SQL Server's procedures that set a login's
// password, at the procedure's name [at, name_end): "sp_addlogin 'login',
// 'X', ..." (its second argument, or @passwd) and "sp_password 'old', 'new'"
// (its first two, or @old and @new).
std::vector<Found> sql_procedure_secrets(std::string_view text, std::size_t at,
                                         std::size_t name_end) {
  std::vector<Found> found;
  const std::string name = ascii_lower(text.substr(at, name_end - at));
  const bool addlogin = name == "sp_addlogin";
  if (!addlogin && name != "sp_password") return found;
  if (name_end >= text.size() || !is_blank(text[name_end])) return found;
  const SqlValues args = sql_values(text, name_end, false);
  for (std::size_t k = 0; k < args.count; ++k) {
    const SqlValue& v = args.values[k];
    const std::string named = ascii_lower(args.names[k]);
    const bool secret = named.empty()
                            ? (addlogin ? k == 1 : k < 2)
                            : (addlogin ? named == "passwd" : named == "old" || named == "new");
    if (!secret || !v.quoted || v.end == v.begin || holds_marker(text, v.begin)) continue;
    found.push_back(Found{v.begin, v.end, std::string(kMarker)});
  }
  return found;
}

// PHP's define('DB_PASSWORD', 'X'), at the word "define" at `at`.
std::optional<Found> define_at(std::string_view text, std::size_t at) {
  if (!has_at(text, at, "define")) return std::nullopt;
  std::size_t p = run_end(text, at + 6, is_blank);
  if (p == text.size() || text[p] != '(') return std::nullopt;
  p = run_end(text, p + 1, is_blank);
  if (p == text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
  const char quote = text[p];
  const std::size_t key_end = quoted_end(text, p + 1, quote, false);
  if (key_end == text.size() || key_end - (p + 1) > kMaxKeyLength) return std::nullopt;
  const std::string_view key = text.substr(p + 1, key_end - (p + 1));
  p = run_end(text, key_end + 1, is_blank);
  if (p == text.size() || text[p] != ',') return std::nullopt;
  p = run_end(text, p + 1, is_blank);
  if (p == text.size() || (text[p] != '\'' && text[p] != '"')) return std::nullopt;
  const std::size_t end = quoted_end(text, p + 1, text[p], false);
  if (!is_credential_value(key, text.substr(p + 1, end - (p + 1))) || holds_marker(text, p + 1))
    return std::nullopt;
  return Found{p + 1, end, std::string(kMarker)};
}

// Oracle's thin addresses, "jdbc:oracle:thin:user/password@host", at the
// ':' after "thin": the password.
std::optional<Found> oracle_thin_at(std::string_view text, std::size_t floor, std::size_t sep) {
  constexpr std::string_view kThin = "jdbc:oracle:thin";
  if (sep < floor + kThin.size() || !starts_with_ci(text, sep - kThin.size(), kThin))
    return std::nullopt;
  const auto user_char = [](char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != '/' && c != '@' && c != '"' &&
           c != '\'';
  };
  const std::size_t slash = run_end(text, sep + 1, user_char);
  if (slash == text.size() || text[slash] != '/' || slash == sep + 1) return std::nullopt;
  const std::size_t at_sign = run_end(text, slash + 1, user_char);
  if (at_sign == text.size() || text[at_sign] != '@' || at_sign == slash + 1 ||
      holds_marker(text, slash + 1))
    return std::nullopt;
  return Found{slash + 1, at_sign, std::string(kMarker)};
}

// The body of a here-document whose "<<" is at `at` ("<<EOF", "<<-'END'")
// when its command line names a credential ("docker login
// --password-stdin <<EOF", "read -r API_TOKEN <<EOT", "cat > .pgpass
// <<EOF"): the lines after it up to its terminator line, or to the end of
// the text when none follows. `opener_only`: whether `at` opens such a
// body, whatever the lines after it hold (an empty Found where the body
// begins).
std::optional<Found> heredoc_body_at(std::string_view text, std::size_t at, bool once_masked,
                                     bool opener_only) {
  constexpr std::size_t kMaxCommand = 512;
  if (!has_at(text, at, "<<") || has_at(text, at + 2, "<") || (at > 0 && text[at - 1] == '<'))
    return std::nullopt;
  // A '<' before a replacement ("<path>", "<home>", "<redacted>") opens
  // none: the text read no "<<" before it.
  for (std::string_view replacement : {"<path>", "<home>", "<redacted>"})
    if (text.substr(at + 1).starts_with(replacement)) return std::nullopt;
  std::size_t p = at + 2;
  const bool tabs = p < text.size() && text[p] == '-';
  if (tabs) ++p;
  p = run_end(text, p, is_blank);
  char quote = 0;
  if (p < text.size() && (text[p] == '\'' || text[p] == '"')) quote = text[p++];
  const std::size_t word_end = run_end(text, p, [](char c) { return is_alnum(c) || c == '_'; });
  if (word_end == p) return std::nullopt;
  const std::string_view word = text.substr(p, word_end - p);
  if (quote != 0 && (word_end >= text.size() || text[word_end] != quote)) return std::nullopt;
  const std::string_view command = text.substr(0, std::min(text.size(), word_end + kMaxCommand));
  std::size_t line_end = line_end_of(command, word_end);
  // A carriage return alone ends no line once a replacement took it in (an
  // address's fragment runs on to the next blank): `once_masked`, the line
  // runs on to its line feed.
  if (once_masked) {
    while (line_end < command.size() && command[line_end] == '\r' &&
           (line_end + 1 >= command.size() || command[line_end + 1] != '\n'))
      line_end = line_end_of(command, line_end + 1);
  }
  if (line_end >= text.size() || (text[line_end] != '\n' && text[line_end] != '\r'))
    return std::nullopt;
  // A line closing with '|' reads as a table's row (table_cell_at()),
  // unless what masks its end takes the '|' (`once_masked`: as it may read
  // then).
  if (!once_masked) {
    std::size_t last = line_end;
    while (last > word_end && is_blank(text[last - 1])) --last;
    if (last > word_end && text[last - 1] == '|') return std::nullopt;
  }
  const std::size_t start =
      after_last_marker(text, line_start_of(text, at > kMaxCommand ? at - kMaxCommand : 0, at), at);
  // The command's words, the terminator's aside.
  bool credential = false;
  const auto judge = [&](std::size_t from, std::size_t to) {
    std::size_t w = from;
    while (!credential && w < to) {
      w = run_end(text, w, [](char c) { return !is_key_char(c); });
      if (w >= to) break;
      const std::size_t e = std::min(to, run_end(text, w, is_key_char));
      credential =
          names_credential(text.substr(w, e - w)) || names_auth_file(text.substr(w, e - w));
      w = e;
    }
  };
  judge(start, at);
  judge(word_end + (quote != 0 ? 1 : 0), line_end);
  if (!credential) return std::nullopt;
  std::size_t begin = line_end;
  if (begin < text.size() && text[begin] == '\r') ++begin;
  if (begin >= text.size() || text[begin] != '\n') return std::nullopt;
  ++begin;
  if (opener_only) return Found{begin, begin, std::string()};
  // The terminator: a line of the word alone (after tabs for "<<-"). A body
  // without one within kMaxBody ends at the first line that starts past it.
  constexpr std::size_t kMaxBody = 8u << 10;
  std::size_t line = begin;
  std::size_t end = text.size();
  while (line < text.size()) {
    if (line - begin > kMaxBody) {
      end = line;
      break;
    }
    const std::size_t content = tabs ? run_end(text, line, [](char c) { return c == '\t'; }) : line;
    const std::size_t e = line_end_of(text, line);
    if (text.substr(content, e - content) == word) {
      end = line;
      break;
    }
    if (e >= text.size()) break;
    line = e + (text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? 2 : 1);
  }
  while (end > begin && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  const std::size_t first = run_end(text, begin, [](char c) { return is_blank(c); });
  if (end <= begin || first >= end || holds_marker(text, first)) return std::nullopt;
  return Found{begin, end, std::string(kMarker)};
}

}  // namespace tarnix::redact::detail
