#include "commands/diagnostics/redact.h"

#include <cctype>

namespace tarnix::commands::diagnostics {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string replace_all(std::string_view text, std::string_view needle, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(needle, from)) != std::string_view::npos;) {
    out.append(text.substr(from, at - from)).append(with);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// The start and length of the first "http://" or "https://" in `lower` at or
// after `from`; npos when there is none.
std::pair<std::size_t, std::size_t> find_scheme(std::string_view lower, std::size_t from) {
  const std::size_t http = lower.find("http://", from);
  const std::size_t https = lower.find("https://", from);
  if (https != std::string_view::npos && (http == std::string_view::npos || https < http))
    return {https, 8};
  return {http, 7};
}

// The first '"' at or after `from` that no backslash escapes; npos if none.
std::size_t unescaped_quote(std::string_view word, std::size_t from) {
  for (std::size_t i = from; i < word.size(); ++i) {
    if (word[i] == '\\')
      ++i;
    else if (word[i] == '"')
      return i;
  }
  return std::string_view::npos;
}

std::string redact_url_word(std::string_view word) {
  const std::string lower = ascii_lower(word);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto [start, scheme_length] = find_scheme(lower, pos);
    if (start == std::string_view::npos) break;
    const std::size_t host = start + scheme_length;
    out.append(word.substr(pos, host - pos));
    std::size_t authority_end = word.find_first_of("/?#\"\\<>\t\r", host);
    if (authority_end == std::string_view::npos) authority_end = word.size();
    const std::string_view authority = word.substr(host, authority_end - host);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      out.append("<redacted>").append(authority.substr(at));
    else
      out.append(authority);
    const std::size_t cut = word.find_first_of("?#", authority_end);
    const std::size_t next = find_scheme(lower, authority_end).first;
    if (cut == std::string_view::npos || (next != std::string_view::npos && next < cut)) {
      pos = authority_end;
      continue;
    }
    out.append(word.substr(authority_end, cut - authority_end));
    out.push_back(word[cut]);
    out.append("<redacted>");
    // An address that opens the word takes the whole rest of it; one inside
    // a word (quoted, say) ends at the closing quotation mark.
    const std::size_t end = start == 0 ? std::string_view::npos : unescaped_quote(word, cut + 1);
    if (end == std::string_view::npos) return out;
    pos = end;
  }
  out.append(word.substr(pos));
  return out;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/';
}

bool names_credential(std::string_view key) {
  const std::string lower = ascii_lower(key);
  for (std::string_view word : kCredentialKeyWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string redact_after_prefix(std::string_view text, std::string_view prefix) {
  const char separator = prefix.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const std::size_t at = rest.find(prefix);
    if (at == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    const std::string_view after = rest.substr(at + prefix.size());
    const std::size_t end = after.find(separator);
    if (end == std::string_view::npos) {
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
    const bool has_feed = line_end != std::string_view::npos;
    if (!has_feed) line_end = text.size();
    const std::string_view line = text.substr(line_start, line_end - line_start);
    std::size_t word_start = 0;
    for (;;) {
      const std::size_t space = line.find(' ', word_start);
      const std::size_t word_end = space == std::string_view::npos ? line.size() : space;
      out.append(redact_url_word(line.substr(word_start, word_end - word_start)));
      if (space == std::string_view::npos) break;
      out.push_back(' ');
      word_start = space + 1;
    }
    if (has_feed) out.push_back('\n');
    line_start = line_end + 1;
  }
  return out;
}

std::string redact_bearer_tokens(std::string_view text) {
  const std::string lower = ascii_lower(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = lower.find("bearer"); at != std::string::npos;
       at = lower.find("bearer", at + 1)) {
    if (at < from) continue;
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0) continue;
    std::size_t token = at + 6;
    while (token < text.size() && (text[token] == ' ' || text[token] == '\t')) ++token;
    if (token == at + 6) continue;
    std::size_t end = token;
    while (end < text.size() && is_token_char(text[end])) ++end;
    if (end == token) continue;
    while (end < text.size() && text[end] == '=') ++end;
    out.append(text.substr(from, token - from)).append("[redacted]");
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::string redact_text(std::string_view text, const std::optional<std::string>& home) {
  std::string out = home && !home->empty() ? replace_all(text, *home, "<home>") : std::string(text);
  for (std::string_view prefix : kPathPrefixes) out = redact_after_prefix(out, prefix);
  return redact_bearer_tokens(redact_url_queries(out));
}

void redact_json_value(nlohmann::json& value, const std::optional<std::string>& home) {
  if (value.is_string()) {
    value = redact_text(value.get_ref<const std::string&>(), home);
  } else if (value.is_array()) {
    for (auto& item : value) redact_json_value(item, home);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (names_credential(it.key()))
        it.value() = "[redacted]";
      else
        redact_json_value(it.value(), home);
    }
  }
}

}  // namespace tarnix::commands::diagnostics
