#include "commands/open_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/process.h"
#include "util/json.h"
#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::commands::open_path {

Error directory_missing(const std::string& path) {
  return Error(ErrorCode::DirectoryMissing, {{"path", path}}, "目录不存在：" + path);
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

Result<void> open_local_path(const std::string& path, const Revealer& reveal) {
  struct stat info {};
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
  if (auto shown = reveal(absolute.lexically_normal()); !shown) {
    return Err(ErrorCode::OpenDirectoryFailed, {{"reason", shown.error().text()}},
               "无法打开目录：" + shown.error().text());
  }
  return Ok();
}

Result<void> open_local_path(const std::string& path, ipc::AppHandle& app) {
  return open_local_path(
      path, [&app](const std::filesystem::path& absolute) { return app.reveal_path(absolute); });
}

Result<void> default_revealer(const std::filesystem::path& absolute,
                              const platform::desktop_apps::Environment& env) {
  std::filesystem::path folder = absolute.parent_path();
  if (folder.empty()) folder = absolute;
  const auto opener = platform::desktop_apps::find_program("xdg-open", env);
  if (!opener) return Err(os_error::description(ENOENT));
  return platform::process::start_detached(*opener, {file_uri(folder)});
}

std::string file_uri(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute.native()) {
    if (unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

}  // namespace tarnix::commands::open_path
