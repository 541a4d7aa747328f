#include "content/streamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/sha256.h"
#include "util/fs_read.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::content {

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

// Reads `fd` as stream_file describes. Leaves `fd` open.
fs_read::SysResult<StreamedFile> stream_descriptor(int fd, std::optional<std::uint64_t> size,
                                                   std::size_t head_limit, bool hash) {
  StreamedFile out;
  out.utf8 = true;
  platform::sha256::Sha256 digest;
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

fs_read::SysResult<StreamedFile> stream_file(const std::filesystem::path& path,
                                             std::size_t head_limit, bool hash,
                                             std::optional<std::uint64_t> size) {
  if (sys_path::refuse_nul(path.native())) return tl::unexpected(EINVAL);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  auto out = stream_descriptor(fd, size, head_limit, hash);
  ::close(fd);
  return out;
}

}  // namespace tarnix::content
