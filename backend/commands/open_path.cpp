/*
 * Reveals a local file or directory in the file manager. The path is checked and made absolute
 * before a callback does the revealing; the command supplies the application handle as that
 * callback.
 */
#include "commands/open_path.h"

#include <sys/stat.h>

#include "util/json.h"
#include "util/sys_path.h"

namespace tarnix::commands::open_path {

Error directory_missing(const std::string& path) {
  return Error(ErrorCode::DirectoryMissing, {{"path", path}}, "目录不存在：" + path);
}

Result<void> open_local_path(const std::string& path, const Revealer& reveal) {
  struct stat info {};
  // The order matters: c_str() ends at the first NUL, so stat would look at a shortened path if
  // the NUL check did not come before it.
  if (path.empty() || sys_path::refuse_nul(path) || ::stat(path.c_str(), &info) != 0) {
    return Err(directory_missing(path));
  }
  // Only a file or a directory has a place in the file manager: a FIFO, a
  // socket or a device is refused in words of its own.
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    return Err(ErrorCode::PathNotOpenable, {{"path", path}},
               "无法打开：" + path + " 不是文件或目录");
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return Err(directory_missing(path));
  // Normalising works on the text alone, without looking at links: /a/./b/../c becomes /a/c.
  if (auto shown = reveal(absolute.lexically_normal()); !shown) {
    return Err(ErrorCode::OpenDirectoryFailed, {{"reason", shown.error().text()}},
               "无法打开目录：" + shown.error().text());
  }
  return Ok();
}

Result<void> open_local_path(const std::string& path, ipc::AppHandle& app) {
  // The lambda holds the handle by reference, which is enough because it is called only during
  // this call.
  return open_local_path(
      path, [&app](const std::filesystem::path& absolute) { return app.reveal_path(absolute); });
}

void register_open_path_commands(ipc::Dispatcher& d) {
  d.add("open_local_path", ipc::Mode::Sync, [](const ipc::Invocation& inv) -> Result<json::Json> {
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_CHECK(open_local_path(path, inv.app()));
    return json::Json(nullptr);
  });
}

}  // namespace tarnix::commands::open_path
