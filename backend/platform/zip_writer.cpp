#include "platform/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/os_error.h"
#include "util/private_file.h"
#include "util/sys_path.h"

namespace tarnix::platform::zip_writer {

namespace {

// 1980-01-01 00:00:00 in MS-DOS form: the date packs (year - 1980) << 9,
// month << 5 and day; the time is all zero.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

std::string archive_error(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace

struct Writer::Impl {
  zip_t* archive = nullptr;
  ~Impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return Err(os_error::text(errno));
  // Made here first so that libzip, which writes a temporary sibling at the
  // end and renames it over this file, gives its result this file's mode.
  // Only a regular file is taken: a link, a directory or a FIFO is refused
  // at once, without blocking on it.
  auto made = private_file::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!made) return Err(os_error::text(made.error()));
  if (const int err = made->close(); err != 0) return Err(os_error::text(err));
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err(text);
  }
  auto impl = std::make_unique<Impl>();
  impl->archive = archive;
  return Writer(std::move(impl));
}

Result<void> Writer::add(std::string_view name, std::string bytes) {
  zip_t* archive = impl_->archive;
  // libzip frees the copy once the archive is written or discarded (an
  // empty entry needs no buffer: libzip would not free one of length 0).
  void* data = nullptr;
  if (!bytes.empty()) {
    data = std::malloc(bytes.size());
    if (data == nullptr) return Err(os_error::text(ENOMEM));
    std::memcpy(data, bytes.data(), bytes.size());
  }
  zip_source_t* source = zip_source_buffer(archive, data, bytes.size(), data != nullptr ? 1 : 0);
  if (source == nullptr) {
    std::free(data);
    return Err(archive_error(archive));
  }
  const zip_int64_t index =
      zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return Err(archive_error(archive));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0)
    return Err(archive_error(archive));
  return Ok();
}

Result<void> Writer::finish() {
  zip_t* archive = impl_->archive;
  if (zip_close(archive) != 0) return Err(archive_error(archive));
  impl_->archive = nullptr;
  return Ok();
}

}  // namespace tarnix::platform::zip_writer
