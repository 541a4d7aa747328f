#include "util/fs_read.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::fs_read {

bool lexically_canonical(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  std::size_t at = 1;
  for (;;) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view component = path.substr(at, end - at);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

namespace {

// Whether the lexically canonical `path` exists with no link on the way:
// then it is its own canonical path. One lookup by the kernel, which
// refuses to follow a link, in place of realpath's query per component.
bool exists_without_links(const std::string& path) {
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The most links followed one after the other by resolve_final_links.
constexpr int kMaxLinkHops = 8;

// The canonical path of the lexically canonical `path` whose only links are
// final components along a chain (an agent's skill entry linked to a
// directory elsewhere): each link is read and its target taken in place of
// the path (a relative target joined to the link's directory), until a
// path with no link on the way is found. Nothing when that does not settle
// it (a link in the middle of a path, a target with "." or "..", a missing
// path, too many links): realpath then answers. A path accepted here has no
// link anywhere (the kernel checked), and each step replaced a link by what
// it names, so it is the path's canonical form.
std::optional<std::string> resolve_final_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (!lexically_canonical(current)) return std::nullopt;
    if (exists_without_links(current)) return current;
    if (errno != ELOOP || hop == kMaxLinkHops) return std::nullopt;
    char target[4096];
    const ssize_t got = ::readlink(current.c_str(), target, sizeof target);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) return std::nullopt;
    const std::string_view text(target, static_cast<std::size_t>(got));
    if (text.front() == '/') {
      current.assign(text);
    } else {
      const std::size_t slash = current.rfind('/');
      current.resize(slash == 0 ? 1 : slash);
      if (current != "/") current.push_back('/');
      current.append(text);
    }
  }
  return std::nullopt;
}

}  // namespace

SysResult<std::filesystem::path> resolve(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  // Anything else (a link on the way, a missing path, a system without
  // openat2) is realpath's to answer, with its own error.
  if (auto canonical = resolve_final_links(path.native())) return std::filesystem::path(*canonical);
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return tl::unexpected(errno);
  return std::filesystem::path(resolved.get());
}

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  auto resolved = resolve(path);
  if (!resolved) return Err(os_error::failure(resolved.error()));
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

SysResult<std::string> read_head(const std::filesystem::path& path, std::size_t limit) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string content;
  char buffer[65536];
  while (content.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - content.size());
    const ssize_t got = ::read(fd, buffer, want);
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
  if (!content) return Err(os_error::failure(content.error()));
  return std::move(*content);
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  auto content = read_whole(path);
  if (!content) return Err(os_error::failure(content.error()));
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

}  // namespace tarnix::fs_read
