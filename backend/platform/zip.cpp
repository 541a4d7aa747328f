#include "platform/zip.h"

#include <zip.h>

#include <algorithm>

#include "util/utf8.h"

namespace tarnix::platform::zip {

namespace {

std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i)
    value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

// For each central-directory record, in order: whether its stored name holds
// a NUL byte. libzip hands names out as C strings, which would hide one.
// Empty when the directory cannot be walked (libzip has opened the archive
// already, so this only loses the NUL check).
std::vector<bool> names_with_nul(std::span<const std::uint8_t> bytes) {
  std::vector<bool> out;
  if (bytes.size() < 22) return out;
  std::size_t eocd = std::string::npos;
  const std::size_t lowest = bytes.size() > 65'557 ? bytes.size() - 65'557 : 0;
  for (std::size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
    if (le(bytes, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string::npos) return out;
  std::uint64_t entries = le(bytes, eocd + 10, 2);
  std::uint64_t offset = le(bytes, eocd + 16, 4);
  if ((entries == 0xFFFF || offset == 0xFFFFFFFF) && eocd >= 20 &&
      le(bytes, eocd - 20, 4) == 0x07064b50) {
    const std::uint64_t record = le(bytes, eocd - 20 + 8, 8);
    if (record + 56 > bytes.size() || le(bytes, record, 4) != 0x06064b50) return out;
    entries = le(bytes, record + 32, 8);
    offset = le(bytes, record + 48, 8);
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (offset + 46 > bytes.size() || le(bytes, offset, 4) != 0x02014b50) return {};
    const std::uint64_t name_length = le(bytes, offset + 28, 2);
    const std::uint64_t extra = le(bytes, offset + 30, 2);
    const std::uint64_t comment = le(bytes, offset + 32, 2);
    if (offset + 46 + name_length > bytes.size()) return {};
    const auto* name = bytes.data() + offset + 46;
    out.push_back(std::find(name, name + name_length, 0) != name + name_length);
    offset += 46 + name_length + extra + comment;
  }
  return out;
}

}  // namespace

struct Archive::Impl {
  zip_t* za = nullptr;
  std::vector<bool> nul_names;
  ~Impl() {
    if (za) zip_discard(za);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err(text);
  }
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!za) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err(text);
  }
  zip_error_fini(&error);
  auto impl = std::make_unique<Impl>();
  impl->za = za;
  impl->nul_names = names_with_nul(bytes);
  return Archive(std::move(impl));
}

std::size_t Archive::size() const {
  const zip_int64_t count = zip_get_num_entries(impl_->za, 0);
  return count < 0 ? 0 : static_cast<std::size_t>(count);
}

Entry Archive::entry(std::size_t index) const {
  Entry entry;
  zip_t* za = impl_->za;
  // Strict: code page 437 unless the entry says UTF-8; libzip converts to
  // UTF-8 and hands flagged names through as stored.
  const char* name = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
  if (name && utf8::is_valid(name)) entry.name = std::string(name);
  entry.name_has_nul = index < impl_->nul_names.size() && impl_->nul_names[index];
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

Result<void> Archive::read(std::size_t index,
                           const std::function<bool(std::span<const std::uint8_t>)>& sink) const {
  zip_file_t* file = zip_fopen_index(impl_->za, index, 0);
  if (!file) return Err(std::string("open: ") + zip_strerror(impl_->za));
  std::vector<std::uint8_t> buffer(1 << 16);
  bool stopped = false;
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      std::string text = std::string("read: ") + zip_file_strerror(file);
      zip_fclose(file);
      return Err(text);
    }
    if (n == 0) break;
    if (!sink(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
      stopped = true;
      break;
    }
  }
  const int closed = zip_fclose(file);
  if (closed != 0 && !stopped) {
    zip_error_t error;
    zip_error_init_with_code(&error, closed);
    std::string text = std::string("read: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err(text);
  }
  return Ok();
}

}  // namespace tarnix::platform::zip
