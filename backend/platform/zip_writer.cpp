#include "platform/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/plugins/zip.h"
#include "util/fs_seam.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/sys_path.h"

namespace tarnix::platform::zip_writer {

namespace {

// libzip from its plugin, loaded on first use.
Result<const plugins::zip::Table*> library() {
  TARNIX_TRY(const void* loaded, plugin::load(plugins::zip::kFile, plugins::zip::kEntry));
  return static_cast<const plugins::zip::Table*>(loaded);
}

}  // namespace

struct Writer::Impl {
  const plugins::zip::Table* table = nullptr;
  void* archive = nullptr;
  // The file create() made, when it made one: removed again with an archive
  // that was never written, as long as the path still names it.
  std::optional<std::filesystem::path> made;
  dev_t made_dev = 0;
  ino_t made_ino = 0;
  ~Impl() {
    if (archive == nullptr) return;
    table->discard(archive);
    struct stat st {};
    if (made && ::lstat(made->c_str(), &st) == 0 && st.st_dev == made_dev && st.st_ino == made_ino)
      (void)fs_seam::real_fs().remove(*made);
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return Err(os_error::text(errno));
  TARNIX_TRY(const auto* table, library());
  // Made here first when missing so that libzip, which writes a temporary
  // sibling at the end and renames it over this file, gives its result this
  // file's mode. An existing file is left as it is until then: an archive
  // that fails half-way never costs what the file held. Only a regular
  // file is taken: a link, a directory or a FIFO is refused at once,
  // without blocking on it.
  auto impl = std::make_unique<Impl>();
  auto opened = private_file::open_regular(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!opened && opened.error() == EEXIST)
    opened = private_file::open_regular(path, O_WRONLY);
  else if (opened)
    impl->made = path;
  if (!opened) return Err(os_error::text(opened.error()));
  struct stat st {};
  if (impl->made && ::fstat(opened->get(), &st) == 0) {
    impl->made_dev = st.st_dev;
    impl->made_ino = st.st_ino;
  }
  if (const int err = opened->close(); err != 0) return Err(os_error::text(err));
  std::string error;
  void* archive = table->create(path.c_str(), &error);
  if (archive == nullptr) {
    if (impl->made) (void)fs_seam::real_fs().remove(path);
    return Err(error);
  }
  impl->table = table;
  impl->archive = archive;
  return Writer(std::move(impl));
}

Result<void> Writer::add(std::string_view name, std::string bytes) {
  // The copy is libzip's to free once the archive is written or discarded.
  void* data = nullptr;
  if (!bytes.empty()) {
    data = std::malloc(bytes.size());
    if (data == nullptr) return Err(os_error::text(ENOMEM));
    std::memcpy(data, bytes.data(), bytes.size());
  }
  std::string error;
  if (!impl_->table->add(impl_->archive, name, data, bytes.size(), &error)) return Err(error);
  return Ok();
}

Result<Deflated> deflate(std::string_view bytes) {
  TARNIX_TRY(const auto* table, library());
  Deflated out;
  out.size = bytes.size();
  if (!table->deflate(bytes.data(), bytes.size(), &out.compressed, &out.crc))
    return Err(os_error::text(ENOMEM));
  return out;
}

Result<void> Writer::add_deflated(std::string_view name, Deflated deflated) {
  // The copy is libzip's to free once the archive is written or discarded.
  void* data = nullptr;
  if (!deflated.compressed.empty()) {
    data = std::malloc(deflated.compressed.size());
    if (data == nullptr) return Err(os_error::text(ENOMEM));
    std::memcpy(data, deflated.compressed.data(), deflated.compressed.size());
  }
  std::string error;
  if (!impl_->table->add_deflated(impl_->archive, name, data, deflated.compressed.size(),
                                  deflated.size, deflated.crc, &error))
    return Err(error);
  return Ok();
}

Result<void> Writer::finish(const std::function<void(double)>& progress) {
  std::string error;
  const auto report = [](double share, void* state) {
    (*static_cast<const std::function<void(double)>*>(state))(share);
  };
  void* state = const_cast<std::function<void(double)>*>(&progress);
  if (!impl_->table->finish(impl_->archive, progress ? +report : nullptr, state, &error)) {
    return Err(error);
  }
  impl_->archive = nullptr;
  return Ok();
}

}  // namespace tarnix::platform::zip_writer
