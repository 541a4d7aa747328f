#include "platform/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/json.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/sys_path.h"
#include "util/uuid.h"

namespace tarnix::platform::export_file {

namespace fs = std::filesystem;

namespace {

Result<void> fail(int error) {
  const std::string reason = os_error::description(error);
  return IoErr(error, "写入文件失败：" + reason, reason);
}

}  // namespace

Result<void> save_exported_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  if (sys_path::refuse_nul(path)) return fail(errno);
  // The save dialog always answers an absolute path; a relative one would be
  // written wherever the app happens to run.
  if (!path.starts_with('/')) {
    return Err(ErrorCode::ExportPathNotAbsolute, {{"path", path}},
               "导出路径必须是绝对路径: " + path);
  }
  const fs::path target(path);

  // What is there already must be a regular file; it is only looked at
  // (opened without blocking, never through a link), and its mode is kept.
  mode_t keep_mode = 0;
  if (auto existing = private_file::open_regular(target, O_WRONLY)) {
    struct stat st {};
    if (::fstat(existing->get(), &st) != 0) return fail(errno);
    keep_mode = st.st_mode & 07777;
  } else if (existing.error() != ENOENT) {
    return fail(existing.error());
  }

  // Written whole beside it, then renamed over it.
  const fs::path temp =
      target.parent_path() / ("." + target.filename().string() + ".tmp-" + uuid::uuid_v4());
  auto out = private_file::open_regular(temp, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!out) return fail(out.error());
  int err = keep_mode != 0 && ::fchmod(out->get(), keep_mode) != 0 ? errno : 0;
  if (err == 0) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    err = private_file::write_all(out->get(), std::string_view(data, bytes.size()));
  }
  if (const int closed = out->close(); err == 0) err = closed;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());  // the write's own failure is the one to report
    return fail(err);
  }
  return Ok();
}

}  // namespace tarnix::platform::export_file
