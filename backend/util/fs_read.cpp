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
#include "util/sha256.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::fs_read {

namespace {

// The length of the UTF-8 sequence a lead byte opens (1 for anything else,
// which the validator judges on its own).
std::size_t sequence_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Where the bytes `data[0, size)` stop holding whole sequences: the start of
// a sequence the end cuts short, else `size`.
std::size_t complete_prefix(const char* data, std::size_t size) {
  std::size_t at = size;
  for (std::size_t back = 0; back < 4 && at > 0; ++back) {
    --at;
    const auto byte = static_cast<unsigned char>(data[at]);
    if ((byte & 0xC0) == 0x80) continue;
    return at + sequence_length(byte) > size ? at : size;
  }
  return size;
}

// True when `path` is absolute and every component is a plain name: no
// empty component, "." or "..", and no trailing separator.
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

namespace {

// Reads `fd` as stream_file describes. Leaves `fd` open.
SysResult<StreamedFile> stream_descriptor(int fd, std::optional<std::uint64_t> size,
                                          std::size_t head_limit, bool hash) {
  StreamedFile out;
  out.utf8 = true;
  sha256::Sha256 digest;
  // A chunk, after the bytes of a sequence the previous chunk cut short.
  constexpr std::size_t kChunk = 65536;
  // One buffer per thread, kept: a scan reads thousands of small files, and
  // taking 64 KiB from the allocator and giving it back for each makes the
  // allocator grow and shrink its heap (and fault its pages in) every time.
  // Left uninitialised: only what read() filled is ever looked at.
  thread_local const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk + 4);
  std::size_t carried = 0;
  std::uint64_t total = 0;
  bool truncated = false;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get() + carried, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (got == 0) break;
    const char* fresh = buffer.get() + carried;
    const auto count = static_cast<std::size_t>(got);
    total += count;
    if (hash) digest.update(std::string_view(fresh, count));
    if (out.head.size() < head_limit) {
      const std::size_t take = std::min(count, head_limit - out.head.size());
      out.head.append(fresh, take);
      truncated = truncated || take < count;
    } else {
      truncated = true;
    }
    if (out.utf8) {
      const std::size_t filled = carried + count;
      const std::size_t whole = complete_prefix(buffer.get(), filled);
      out.utf8 = utf8::is_valid(std::string_view(buffer.get(), whole));
      carried = filled - whole;
      std::memmove(buffer.get(), buffer.get() + whole, carried);
    }
    if (size && total >= *size && count < kChunk) break;
  }
  if (carried > 0) out.utf8 = false;
  out.whole = !truncated;
  if (hash) out.sha256 = digest.finish_hex();
  return out;
}

}  // namespace

SysResult<StreamedFile> stream_file(const std::filesystem::path& path, std::size_t head_limit,
                                    bool hash, std::optional<std::uint64_t> size) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  auto out = stream_descriptor(fd, size, head_limit, hash);
  ::close(fd);
  return out;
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
