// Writing a zip archive to a file (libzip).
//
// Entries are collected and the archive is written out (and its entries
// compressed) by finish(): libzip
// writes a temporary sibling of the file and renames it into place, keeping
// the permissions the file had when the writer was created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::platform::zip_writer {

// An entry's bytes compressed ahead of the archive (deflate()), so that
// entries can be compressed side by side on threads of their own.
struct Deflated {
  std::string compressed;  // raw Deflate
  std::uint64_t size = 0;  // of the bytes before compression
  std::uint32_t crc = 0;   // their CRC-32
};

// `bytes` Deflate-compressed at a fast level. Any thread, any number at
// once. Fails when the plugin cannot be loaded or memory runs out.
Result<Deflated> deflate(std::string_view bytes);

class Writer {
 public:
  // Creates the file at `path` when it is missing and starts an empty
  // archive for it; an existing file keeps its bytes until finish()
  // replaces it whole. A new file gets mode 0600; an existing one keeps
  // its mode. Anything at `path` but a regular file is refused without
  // blocking (util/private_file.h): a link with "Too many levels of symbolic
  // links (os error 40)", a FIFO with "No such device or address (os error
  // 6)". Fails with the system's text ("Permission denied (os error 13)") or
  // libzip's.
  static Result<Writer> create(const std::filesystem::path& path);

  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  // Discards an archive that was not finished: a file that existed before
  // create() is left as it was, one create() made is removed.
  ~Writer();

  // Adds the entry `name` holding `bytes`, Deflate-compressed at libzip's
  // default level, with the modification time 1980-01-01 00:00:00, no
  // permissions of its own and no encryption. Fails with libzip's text.
  Result<void> add(std::string_view name, std::string bytes);

  // Adds the entry `name` holding the bytes `deflated` was made from,
  // written as compressed, dated and marked as add() does. Fails with
  // libzip's text.
  Result<void> add_deflated(std::string_view name, Deflated deflated);

  // Writes the entries and the central directory and closes the file. Fails
  // with libzip's text. Call once. `progress`, when given, hears the share
  // of the archive written so far (0 to 1) while it is written, on the
  // calling thread.
  Result<void> finish(const std::function<void(double)>& progress = {});

 private:
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnix::platform::zip_writer
