// Builds zip archives byte by byte for tests, including the hostile ones a
// normal writer refuses to make: names with NUL or "..", sizes that lie,
// entries marked encrypted, Unix link entries, and more than 65535 entries
// (with the zip64 end records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  // When set, these replace the sizes written in the headers.
  std::optional<std::uint32_t> declared_size;
  // Unix mode in the upper half of the external attributes (host Unix);
  // 0 writes no attributes (host MS-DOS).
  std::uint32_t unix_mode = 0;
  bool encrypted = false;
  // A deflate stream of this many zero bytes in place of `data` (a bomb);
  // built in chunks, never held whole.
  std::uint64_t zeros = 0;
};

inline ZipEntry zip_file(std::string name, std::string data) {
  return {std::move(name), std::move(data)};
}
inline ZipEntry zip_dir(std::string name) {
  return {std::move(name), ""};
}
inline ZipEntry zip_link(std::string name, std::string target) {
  ZipEntry entry{std::move(name), std::move(target)};
  entry.unix_mode = 0120777;
  return entry;
}

// `copies` > 0 adds that many central-directory records named "copy<i>"
// that all point at the first entry's data (an overlapping bomb).
std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries, std::size_t copies = 0);

}  // namespace tarnix::testing
