// Reading through the file system without changing it: a path resolved with
// its links followed, a file read whole. Failures carry the error number or,
// in the Result forms, the system's text for it (util/os_error.h), e.g.
// "No such file or directory (os error 2)". A path holding a NUL byte, which
// the system would read as its end, fails with EINVAL.
//
// Library code that must stay open to fault injection reads through its
// fs_seam::FileSystem instead; the seam's real implementation is built on
// these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "util/result.h"

namespace tarnix::fs_read {

// A value or the error number of the system call that failed.
template <class T>
using SysResult = ::tarnix::SysResult<T>;

// True when `path` is absolute and every component is a plain name: no
// empty component, "." or "..", and no trailing separator ("/" itself is).
// Pure text: says nothing of links, which only the file system knows.
bool lexically_canonical(std::string_view path);

// The absolute path with every link followed and no "." or ".." left
// (realpath(3)); the path must exist. A path already in that form with no
// link on the way costs one lookup, not one per component.
SysResult<std::filesystem::path> resolve(const std::filesystem::path& path);
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// The whole content of the file at `path` (links followed). An interrupted
// read is retried; any other failed read fails the call.
SysResult<std::string> read_whole(const std::filesystem::path& path);
Result<std::string> read_file(const std::filesystem::path& path);
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// The first `limit` bytes of the file at `path` (links followed), or all of
// it when it is shorter; nothing past them is read. An interrupted read is
// retried; any other failed read fails the call.
SysResult<std::string> read_head(const std::filesystem::path& path, std::size_t limit);

}  // namespace tarnix::fs_read
