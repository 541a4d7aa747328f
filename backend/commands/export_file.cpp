#include "commands/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::commands::export_file {

namespace {
Result<void> fail(int error) {
  return Err(std::string("写入文件失败：") + os_error::description(error));
}
}  // namespace

Result<void> save_exported_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (sys_path::refuse_nul(path)) return fail(errno);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return Ok();
}

}  // namespace tarnix::commands::export_file
