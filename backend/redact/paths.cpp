// Paths: the home folder, the user or volume component after the path
// prefixes, plain or percent-encoded.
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

// A kPathPrefixes entry at `at` and the component after it, up to its
// separator, which stays: "/Users/bob/x" -> "<path>/x".
std::optional<Found> path_prefix_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || (text[at] != '/' && text[at + 1] != ':')) return std::nullopt;
  for (const std::string_view prefix : kPathPrefixes) {
    if (prefix[1] != text[at + 1]) continue;
    if (!text.substr(at).starts_with(prefix)) continue;
    if (at + prefix.size() < text.size() && text[at + prefix.size()] == prefix.back())
      return std::nullopt;  // no component
    const char separator = prefix.find('\\') != npos ? '\\' : '/';
    std::size_t end = at + prefix.size();
    while (end < text.size() && text[end] != separator &&
           !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
           text[end] != '\'')
      ++end;
    if (end == text.size() || text[end] != separator) return std::nullopt;
    return Found{at, end, "<path>", Kind::Path};
  }
  return std::nullopt;
}

// The same prefixes with '/' separators written with one or more of their
// bytes percent-encoded ("%2Fhome%2Fbob%2Fx" -> "<path>%2Fx"), at the '%'
// or '/' at `at`. A component without a separator after it (before a blank,
// a quotation mark, '&', '?', '#' or the end) is left as it is.
std::optional<Found> encoded_path_prefix_at(std::string_view text, std::size_t at) {
  // An encoded prefix holds a '%' within its first bytes.
  if (text.substr(at, 12).find('%') == npos) return std::nullopt;
  std::size_t component = npos;
  for (std::string_view prefix : kPathPrefixes) {
    if (prefix.find('\\') != npos) continue;
    if (const std::size_t end = encoded_match_end(text, at, prefix); end != npos) {
      if (text.substr(at, end - at).find('%') == npos) return std::nullopt;
      component = end;
      break;
    }
  }
  if (component == npos) return std::nullopt;
  for (std::size_t end = component; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '/' || (c == '%' && starts_with_ci(text, end, "%2f")))
      return Found{at, end, "<path>", Kind::Path};
    if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '&' ||
        c == '?' || c == '#' || c == '\\')
      return std::nullopt;
  }
  return std::nullopt;
}

const std::vector<bool>& local_word_pairs() {
  static const std::vector<bool> pairs = [] {
    std::vector<bool> made(1 << 16);
    for (std::string_view word : kLocalCredentialWords)
      made[static_cast<unsigned char>(word[0]) << 8 | static_cast<unsigned char>(word[1])] = true;
    return made;
  }();
  return pairs;
}

}  // namespace tarnix::redact::detail
