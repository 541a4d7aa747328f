// Reading a file once, in fixed chunks, for what the manifest and the skill
// reader need of it: its first bytes, whether it is UTF-8, and its hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/fs_read.h"

namespace tarnix::content {

// A file read once in fixed chunks, keeping only its first bytes: memory
// stays flat whatever the file's size.
struct StreamedFile {
  std::string head;    // the first bytes, at most the limit asked for
  bool whole = false;  // `head` is the whole file
  bool utf8 = false;   // the whole file is valid UTF-8
  std::string sha256;  // lowercase hex SHA-256 of the whole file, when asked
};

// Reads the file at `path` (links followed) to its end: its first
// `head_limit` bytes, whether all of it is valid UTF-8 and, with `hash`, the
// SHA-256 of all of it. An interrupted read is retried; any other failed
// read fails the call. With `size` (the file's size from a status just
// read) the read stops at a short read once that many bytes came, so that a
// small file costs one read.
fs_read::SysResult<StreamedFile> stream_file(const std::filesystem::path& path,
                                             std::size_t head_limit, bool hash,
                                             std::optional<std::uint64_t> size = std::nullopt);

}  // namespace tarnix::content
