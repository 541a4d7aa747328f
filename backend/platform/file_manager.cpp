/*
 * Opens the folder that holds a path by handing its file URI to xdg-open in a separate process.
 */
#include "platform/file_manager.h"

#include <cerrno>

#include "platform/process.h"
#include "util/os_error.h"
#include "util/percent_encoding.h"

namespace tarnix::platform::file_manager {

Result<void> reveal(const std::filesystem::path& absolute, const desktop_apps::Environment& env) {
  std::filesystem::path folder = absolute.parent_path();
  if (folder.empty()) folder = absolute;
  const auto opener = desktop_apps::find_program("xdg-open", env);
  if (!opener) return Err(os_error::description(ENOENT));
  return process::start_detached(*opener, {file_uri(folder)});
}

std::string file_uri(const std::filesystem::path& absolute) {
  return "file://" + percent_encoding::encoded(absolute.native(), "/");
}

}  // namespace tarnix::platform::file_manager
