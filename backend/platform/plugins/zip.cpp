/*
 * Reads, writes and compresses zip archives with libzip and libdeflate, and hands these functions
 * out as a table behind one exported C symbol. Reading starts with open(), whose handle serves
 * size(), entry() and read() until discard(). Writing starts with create(), takes entries through
 * add() or, for bytes that deflate() has already compressed, add_deflated(), and ends with
 * finish(), which writes the file. Handles travel as void pointers to a zip_t, and failures come
 * back as a null or false result, in several functions with a text in an out parameter. gunzip()
 * stands apart and needs no archive.
 */
#include "platform/plugins/zip.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace tarnix::platform::plugins::zip {

namespace {

// 1980-01-01 00:00:00 in MS-DOS form: the date packs (year - 1980) << 9,
// month << 5 and day; the time is all zero.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Both ways of adding an entry stamp it with this fixed time and date, so no clock reading enters
// the archive.
constexpr zip_uint16_t kDosTime = 0;

// Uses up the error: the text is copied first because libzip's string may belong to the error that
// zip_error_fini releases. Callers must not finish the same error again.
std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The buffer is neither copied nor freed (third argument 0), so `bytes` must stay alive and
// unchanged until the handle is discarded.
void* open(const std::uint8_t* bytes, std::size_t size, std::string* error) {
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &failure);
  if (!source) {
    *error = error_text(&failure);
    return nullptr;
  }
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse one that
  // is inconsistent. On success the archive owns the source.
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &failure);
  if (!za) {
    // A failed open leaves the source with the caller, so it is released here.
    zip_source_free(source);
    *error = error_text(&failure);
    return nullptr;
  }
  zip_error_fini(&failure);
  return za;
}

void discard(void* archive) {
  zip_discard(static_cast<zip_t*>(archive));
}

// A negative count, libzip's answer for a missing archive, becomes 0, so a loop over the indexes
// does nothing.
std::size_t size(void* archive) {
  const zip_int64_t count = zip_get_num_entries(static_cast<zip_t*>(archive), 0);
  return count < 0 ? 0 : static_cast<std::size_t>(count);
}

// Each fact is filled in only when libzip supplies it; otherwise the field keeps the value Entry
// starts with. A caller therefore has to treat the declared size as possibly absent.
platform::zip::Entry entry(void* archive, std::size_t index) {
  platform::zip::Entry entry;
  auto* za = static_cast<zip_t*>(archive);
  // Strict: code page 437 unless the entry says UTF-8; libzip converts to
  // UTF-8 and hands flagged names through as stored.
  if (const char* name = zip_get_name(za, index, ZIP_FL_ENC_STRICT)) entry.name = std::string(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(za, index, 0, &stat) == 0) {
    if (stat.valid & ZIP_STAT_SIZE) entry.declared_size = stat.size;
    if (stat.valid & ZIP_STAT_ENCRYPTION_METHOD)
      entry.encrypted = stat.encryption_method != ZIP_EM_NONE;
  }
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) == 0) {
    entry.host_system = opsys;
    entry.external_attributes = attributes;
  }
  return entry;
}

// Streams one entry's decompressed bytes to the sink in pieces of at most 65536 bytes, so memory
// use does not grow with the entry. A span is valid only during its sink call, since the next read
// overwrites the buffer. A sink that returns false ends the reading early, and that counts as
// success.
bool read(void* archive, std::size_t index,
          const std::function<bool(std::span<const std::uint8_t>)>& sink, Error* error) {
  auto* za = static_cast<zip_t*>(archive);
  zip_file_t* file = zip_fopen_index(za, index, 0);
  if (!file) {
    *error = Error(ErrorKind::InvalidInput, std::string("open: ") + zip_strerror(za));
    return false;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  bool stopped = false;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      *error = Error(ErrorKind::Io, std::string("read: ") + zip_file_strerror(file));
      zip_fclose(file);
      return false;
    }
    if (n == 0) break;
    if (!sink(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
      stopped = true;
      break;
    }
  }
  const int closed = zip_fclose(file);
  // After an early stop an error from closing is ignored; after a full read it fails the call,
  // even though the sink has already received the bytes.
  if (closed != 0 && !stopped) {
    zip_error_t failure;
    zip_error_init_with_code(&failure, closed);
    *error = Error(ErrorKind::Io, "read: " + error_text(&failure));
    return false;
  }
  return true;
}

void* create(const char* path, std::string* error) {
  int code = 0;
  zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t failure;
    zip_error_init_with_code(&failure, code);
    *error = error_text(&failure);
  }
  return archive;
}

// Takes ownership of `data` on success and failure alike, so it must come from malloc and the
// caller must not free it. Compression waits until finish() closes the archive. A name already
// present is replaced by the new entry.
bool add(void* handle, std::string_view name, void* data, std::size_t size, std::string* error) {
  auto* archive = static_cast<zip_t*>(handle);
  // libzip frees the copy once the archive is written or discarded (an
  // empty entry has no buffer: libzip would not free one of length 0).
  zip_source_t* source = zip_source_buffer(archive, data, size, data != nullptr ? 1 : 0);
  if (source == nullptr) {
    std::free(data);
    *error = zip_strerror(archive);
    return false;
  }
  const zip_int64_t index =
      zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // zip_file_add takes the source only on success; freeing it here also frees `data`.
    zip_source_free(source);
    *error = zip_strerror(archive);
    return false;
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // The entry is already in the archive at this point, so a failure must not free the source: it
  // goes with the archive.
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0) {
    *error = zip_strerror(archive);
    return false;
  }
  return true;
}

// The level deflate() compresses at: the fastest, a tenth larger than the
// default level's output on log text and several times quicker.
constexpr int kDeflateLevel = 1;

// Produces a raw deflate stream, the form zip entries store, without a gzip or zlib wrapper. The
// checksum covers the uncompressed input, as a zip entry requires.
bool deflate(const void* data, std::size_t size, std::string* out, std::uint32_t* crc) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kDeflateLevel), libdeflate_free_compressor);
  if (!compressor) return false;
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), size);
  // Room for the worst case, left as the system gives it: only the pages
  // the compressed bytes reach are ever touched.
  const std::unique_ptr<char[]> room(new (std::nothrow) char[bound]);
  if (!room) return false;
  const std::size_t written =
      libdeflate_deflate_compress(compressor.get(), data, size, room.get(), bound);
  // Zero is libdeflate's sign that the output did not fit, never a valid length.
  if (written == 0) return false;
  // Kept until the archive takes it: no room beyond what it holds.
  out->assign(room.get(), written);
  *crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data, size));
  return true;
}

// A source of bytes compressed ahead: libzip takes them as they are, told
// their method, sizes and checksum.
struct DeflatedSource {
  void* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  // Read position within the compressed bytes, not the original ones.
  std::size_t offset = 0;
  zip_error_t error;
};

// With 100 compressed bytes and requests for 64, the reads return 64, 36 and then 0, which tells
// libzip the data has ended. Opening rewinds to the start.
zip_int64_t deflated_source(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
  auto* source = static_cast<DeflatedSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length),
                                                  source->compressed_size - source->offset);
      if (n > 0) std::memcpy(data, static_cast<char*>(source->compressed) + source->offset, n);
      source->offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&source->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size;
      stat->comp_size = source->compressed_size;
      stat->comp_method = ZIP_CM_DEFLATE;
      stat->encryption_method = ZIP_EM_NONE;
      stat->crc = source->crc;
      stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                    ZIP_STAT_ENCRYPTION_METHOD;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      // The last command libzip sends: state and buffer end together here, and nothing may touch
      // them afterwards.
      std::free(source->compressed);
      zip_error_fini(&source->error);
      delete source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Like add(), takes over the malloc'd buffer whatever the outcome. `size` and `crc` must describe
// the uncompressed data, because they are reported to libzip as given.
bool add_deflated(void* handle, std::string_view name, void* compressed,
                  std::size_t compressed_size, std::uint64_t size, std::uint32_t crc,
                  std::string* error) {
  auto* archive = static_cast<zip_t*>(handle);
  auto* state = new DeflatedSource{compressed, compressed_size, size, crc, 0, {}};
  zip_error_init(&state->error);
  // From here the source frees `compressed` with itself.
  zip_source_t* source = zip_source_function(archive, &deflated_source, state);
  if (source == nullptr) {
    // No source exists yet to run the free command, so the buffer, error and state are released by
    // hand.
    std::free(compressed);
    zip_error_fini(&state->error);
    delete state;
    *error = zip_strerror(archive);
    return false;
  }
  const zip_int64_t index =
      zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    *error = zip_strerror(archive);
    return false;
  }
  if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) != 0) {
    *error = zip_strerror(archive);
    return false;
  }
  return true;
}

// On success zip_close also frees the archive, so the handle is dead. On failure the archive stays
// open, and the caller still has to discard it.
bool finish(void* handle, void (*progress)(double share, void* state), void* state,
            std::string* error) {
  auto* archive = static_cast<zip_t*>(handle);
  if (progress != nullptr) {
    // Reported at every whole percent libzip has written.
    struct Report {
      void (*progress)(double, void*);
      void* state;
    };
    // On the heap because the archive can outlive this call when closing fails; libzip runs the
    // deleter when it drops the callback.
    auto* report = new Report{progress, state};
    zip_register_progress_callback_with_state(
        archive, 0.01,
        [](zip_t*, double share, void* ud) {
          auto* r = static_cast<Report*>(ud);
          r->progress(share, r->state);
        },
        [](void* ud) { delete static_cast<Report*>(ud); }, report);
  }
  if (zip_close(archive) != 0) {
    *error = zip_strerror(archive);
    return false;
  }
  return true;
}

// TARNIX_PLUGIN_VERSION: the project version, set by the build for the plugins
// and the loader alone.
bool gunzip(const void* data, std::size_t size, std::string* out) {
  const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) return false;
  std::size_t written = 0;
  const auto result = libdeflate_gzip_decompress(decompressor.get(), data, size, out->data(),
                                                 out->size(), &written);
  if (result != LIBDEFLATE_SUCCESS) return false;
  // `out` must arrive sized to hold the whole result, as its size is the output limit. If it holds
  // 1000 bytes and 640 are written, it shrinks to 640; a result over 1000 fails.
  out->resize(written);
  return true;
}

// Filled by position, so the order must match the fields of Table.
const Table kTable{{plugin::kAbi, TARNIX_PLUGIN_VERSION},
                   &open,
                   &discard,
                   &size,
                   &entry,
                   &read,
                   &create,
                   &add,
                   &deflate,
                   &add_deflated,
                   &finish,
                   &gunzip};

}  // namespace

}  // namespace tarnix::platform::plugins::zip

// C linkage and default visibility keep the symbol findable by its plain name; the table is static
// and lives as long as the plugin is loaded.
extern "C" __attribute__((visibility("default"))) const void* tarnix_zip_plugin() {
  return &tarnix::platform::plugins::zip::kTable;
}
