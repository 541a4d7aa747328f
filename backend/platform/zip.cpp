/*
 * Reads zip archives and inflates gzip data through a function table loaded from a libzip plugin,
 * so nothing here calls libzip directly. Opening an archive also walks the raw central directory
 * once, and the NUL flags found there are later matched by index with the entries the plugin
 * reports. Failures to load the plugin come back as errors from open and gunzip.
 */
#include "platform/zip.h"

#include <algorithm>

#include "platform/plugins/zip.h"
#include "util/utf8.h"

namespace tarnix::platform::zip {

namespace {

// Assembles a little-endian integer byte by byte: 50 4b 05 06 gives 0x06054b50. There is no range
// check, so the caller must ensure at + width fits in bytes; width may be at most 8.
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
  // Searches backwards, because the end record is last and may be followed by a comment of up to
  // 65,535 bytes (22 + 65,535 = 65,557). For 100 bytes the first position tried is 78, the last 0.
  for (std::size_t at = bytes.size() - 22 + 1; at-- > lowest;) {
    if (le(bytes, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string::npos) return out;
  std::uint64_t entries = le(bytes, eocd + 10, 2);
  std::uint64_t offset = le(bytes, eocd + 16, 4);
  // Saturated fields mean the real values are in the ZIP64 end record, which the 20-byte locator
  // just before the end record points to.
  if ((entries == 0xFFFF || offset == 0xFFFFFFFF) && eocd >= 20 &&
      le(bytes, eocd - 20, 4) == 0x07064b50) {
    const std::uint64_t record = le(bytes, eocd - 20 + 8, 8);
    if (record + 56 > bytes.size() || le(bytes, record, 4) != 0x06064b50) return out;
    entries = le(bytes, record + 32, 8);
    offset = le(bytes, record + 48, 8);
  }
  for (std::uint64_t i = 0; i < entries; ++i) {
    // Drops the flags gathered so far, so a broken directory yields none rather than a partial
    // list.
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

// libzip from its plugin, loaded on first use.
Result<const plugins::zip::Table*> library() {
  TARNIX_TRY(const void* loaded, plugin::load(plugins::zip::kFile, plugins::zip::kEntry));
  return static_cast<const plugins::zip::Table*>(loaded);
}

}  // namespace

struct Archive::Impl {
  const plugins::zip::Table* table = nullptr;
  void* za = nullptr;
  std::vector<bool> nul_names;
  ~Impl() {
    if (za) table->discard(za);
  }
};

// The special members are defined here because unique_ptr needs Impl complete to destroy it.
Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(std::span<const std::uint8_t> bytes) {
  TARNIX_TRY(const auto* table, library());
  std::string error;
  void* za = table->open(bytes.data(), bytes.size(), &error);
  if (!za) return Err(error);
  auto impl = std::make_unique<Impl>();
  impl->table = table;
  impl->za = za;
  impl->nul_names = names_with_nul(bytes);
  return Archive(std::move(impl));
}

std::size_t Archive::size() const {
  return impl_->table->size(impl_->za);
}

Entry Archive::entry(std::size_t index) const {
  Entry entry = impl_->table->entry(impl_->za, index);
  if (entry.name && !utf8::is_valid(*entry.name)) entry.name.reset();
  // An index without a flag reports false, which covers a directory that could not be walked.
  entry.name_has_nul = index < impl_->nul_names.size() && impl_->nul_names[index];
  return entry;
}

Result<std::string> gunzip(std::string_view bytes, std::size_t limit) {
  if (bytes.size() < 18 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
      static_cast<unsigned char>(bytes[1]) != 0x8b)
    return Err("not a gzip member");
  // A gzip member ends with its uncompressed size, little-endian: 00 04 00 00 states 1024.
  // Checking it against the limit comes before the output buffer is allocated at that size.
  const auto* tail = reinterpret_cast<const std::uint8_t*>(bytes.data() + bytes.size() - 4);
  const std::size_t stated = le(std::span<const std::uint8_t>(tail, 4), 0, 4);
  if (stated > limit) return Err("larger than the limit");
  TARNIX_TRY(const auto* table, library());
  std::string out(stated, '\0');
  if (!table->gunzip(bytes.data(), bytes.size(), &out)) return Err("not a gzip member");
  return out;
}

Result<void> Archive::read(std::size_t index,
                           const std::function<bool(std::span<const std::uint8_t>)>& sink) const {
  Error error;
  if (!impl_->table->read(impl_->za, index, sink, &error)) return Err(std::move(error));
  return Ok();
}

}  // namespace tarnix::platform::zip
