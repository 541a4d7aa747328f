/*
 * Reads the host name into a zeroed buffer and passes the whole buffer to usable_name(), whose cut
 * at the first NUL finds where the text ends.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "util/utf8.h"

namespace tarnix::platform::host_name {

std::optional<std::string> usable_name(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  constexpr std::string_view kSpaces = " \t\r\n\v\f";
  const auto first = raw.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return std::nullopt;
  raw = raw.substr(first, raw.find_last_not_of(kSpaces) - first + 1);
  if (!utf8::is_valid(raw)) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> machine_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  // The last byte is withheld and stays zero, so even a truncated name is terminated.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return usable_name(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace tarnix::platform::host_name
