// `open_local_path`: reveal a file or directory in the file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "ipc/app_handle.h"
#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands::open_path {

// Shows the item at `absolute` in the file manager. Returns once the request
// has been handed over (not when the file manager has shown it); the error
// is the system's text when nothing could be started at all.
using Revealer = std::function<Result<void>(const std::filesystem::path& absolute)>;

// Checks that something is at `path` (following symbolic links), then hands
// its absolute form to `reveal`.
// Errors: "目录不存在：{path}" with the path exactly as given when nothing is
// there (also a broken link or no permission to look);
// "无法打开：{path} 不是文件或目录" (code PathNotOpenable, the path cut to
// json::kMaxEchoChars) for a FIFO, a socket or a device;
// "无法打开目录：{error}" when `reveal` fails.
Result<void> open_local_path(const std::string& path, const Revealer& reveal);

// The same, revealing through the calling application's handle
// (AppHandle::reveal_path).
Result<void> open_local_path(const std::string& path, ipc::AppHandle& app);

// The refusal of a directory that is not there: code DirectoryMissing,
// "目录不存在：{path}" (the dispatcher cuts a huge path where it is echoed).
Error directory_missing(const std::string& path);

// Registers open_local_path (path; synchronous): open_local_path through
// the calling application's handle. null.
void register_open_path_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::open_path
