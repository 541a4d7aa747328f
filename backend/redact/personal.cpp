// Personal data: e-mail addresses.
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
  bool operator()(char c) const {
    return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
  }
} is_local_part_char;

constexpr struct {
  bool operator()(char c) const { return is_alnum(c) || c == '.' || c == '-'; }
} is_domain_char;

}  // namespace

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

}  // namespace tarnix::redact::detail
