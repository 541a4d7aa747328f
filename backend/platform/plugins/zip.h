// The zip library's plugin, brevandor-zip.so: libzip (and the cryptographic
// library it brings along) behind platform/zip.h and platform/zip_writer.h,
// which load it on first use (platform/plugin.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/plugin.h"
#include "platform/zip.h"

namespace tarnix::platform::plugins::zip {

inline constexpr char kFile[] = "brevandor-zip.so";
// The exported C function that answers the plugin's Table.
inline constexpr char kEntry[] = "tarnix_zip_plugin";

// An archive is an opaque handle; a failure leaves libzip's text in `error`.
struct Table {
  plugin::Identity identity;
  // Opens the archive held in `bytes` (which must outlive it), read-only
  // with consistency checks; nullptr on failure.
  void* (*open)(const std::uint8_t* bytes, std::size_t size, std::string* error);
  // Frees an archive, discarding what was not written.
  void (*discard)(void* archive);
  std::size_t (*size)(void* archive);
  // Entry `index` as platform::zip::Archive::entry describes it, the name as
  // libzip decodes it strictly (not checked for UTF-8, no NUL check).
  platform::zip::Entry (*entry)(void* archive, std::size_t index);
  // platform::zip::Archive::read, its failures (texts and kinds) included.
  bool (*read)(void* archive, std::size_t index,
               const std::function<bool(std::span<const std::uint8_t>)>& sink, Error* error);
  // Starts an empty archive for the existing file `path`; nullptr on failure.
  void* (*create)(const char* path, std::string* error);
  // Adds entry `name` holding the `size` bytes at `data` (from malloc, or
  // nullptr for none), Deflate-compressed, dated 1980-01-01 00:00:00. Takes
  // `data` over in every case.
  bool (*add)(void* archive, std::string_view name, void* data, std::size_t size,
              std::string* error);
  // Deflate-compresses `size` bytes at `data` (raw Deflate, at a fast
  // level) into `out`, and sets `crc` to their CRC-32. Thread-safe: any
  // thread, any number at once. False when memory runs out.
  bool (*deflate)(const void* data, std::size_t size, std::string* out, std::uint32_t* crc);
  // Adds entry `name` holding `compressed` (deflate()'s output for `size`
  // bytes whose CRC-32 is `crc`) as it is, dated 1980-01-01 00:00:00.
  // Takes `compressed` (from malloc, or nullptr for none) over in every
  // case.
  bool (*add_deflated)(void* archive, std::string_view name, void* compressed,
                       std::size_t compressed_size, std::uint64_t size, std::uint32_t crc,
                       std::string* error);
  // Writes and closes the archive, which is freed on success only. While it
  // writes, `progress` (when not null) is called with the share written so
  // far (0 to 1) and `state`.
  bool (*finish)(void* archive, void (*progress)(double share, void* state), void* state,
                 std::string* error);
  // Decompresses the gzip member at `data` into `out`, which holds exactly
  // the size its trailer states. False when the bytes are no gzip member of
  // that size.
  bool (*gunzip)(const void* data, std::size_t size, std::string* out);
};

}  // namespace tarnix::platform::plugins::zip
