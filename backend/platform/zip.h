// Reading zip archives held in memory (libzip).
//
// An Archive lists its entries with the facts of the central directory and
// streams one entry's decompressed bytes at a time, checking its CRC at the
// end. Nothing here touches the disk; callers decide where bytes go and
// how many they accept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::zip {

struct Entry {
  // The name decoded as the format says: UTF-8 when the entry carries the
  // UTF-8 flag, code page 437 otherwise. nullopt when a flagged name is not
  // valid UTF-8.
  std::optional<std::string> name;
  // The stored name holds a NUL byte (the decoded name stops before it).
  bool name_has_nul = false;
  std::uint8_t host_system = 0;  // 3 = Unix
  std::uint32_t external_attributes = 0;
  std::uint64_t declared_size = 0;  // uncompressed, as declared
  bool encrypted = false;
};

class Archive {
 public:
  // Opens the archive from `bytes` (which must outlive it). Fails with
  // libzip's text when the bytes are not a readable zip archive.
  static Result<Archive> open(std::span<const std::uint8_t> bytes);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  std::size_t size() const;
  Entry entry(std::size_t index) const;

  // Streams entry `index`'s decompressed bytes to `sink` in chunks; `sink`
  // answers false to stop early (then the read succeeds without a CRC
  // check). Fails with "open: <text>" (kind InvalidInput) when the entry
  // cannot be opened (damaged header, encryption, unsupported method) and
  // "read: <text>" (kind Io) on a read, inflate or CRC error.
  Result<void> read(std::size_t index,
                    const std::function<bool(std::span<const std::uint8_t>)>& sink) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The bytes a gzip file (one member) holds, when its trailer states at most
// `limit` of them. Fails with "not a gzip member" for other bytes, "larger
// than the limit" for a larger member, or the plugin loader's text.
Result<std::string> gunzip(std::string_view bytes, std::size_t limit);

}  // namespace tarnix::platform::zip
