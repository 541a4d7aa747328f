// A directory on another file system than a given path, for tests of moves
// across volumes: a fresh directory under /dev/shm when that is a separate,
// writable volume here. The caller removes it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnix::testing {

inline std::optional<std::filesystem::path> other_volume(const std::filesystem::path& here,
                                                         const std::string& prefix = "tarnix") {
  struct stat a {
  }, b{};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    return std::nullopt;
  }
  std::string pattern = "/dev/shm/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}

}  // namespace tarnix::testing
