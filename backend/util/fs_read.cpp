#include "util/fs_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::fs_read {

SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return tl::unexpected(errno);
  return std::filesystem::path(resolved.get());
}

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  auto resolved = resolve(path);
  if (!resolved) return Err(os_error::text(resolved.error()));
  return std::move(*resolved);
}

SysResult<std::string> read_whole(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tl::unexpected(err);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto content = read_whole(path);
  if (!content) return Err(os_error::text(content.error()));
  return std::move(*content);
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  auto content = read_whole(path);
  if (!content) return Err(os_error::text(content.error()));
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

}  // namespace tarnix::fs_read
