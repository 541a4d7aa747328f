// Showing an item in the file manager without a desktop shell: its parent
// folder opened through "xdg-open".
#pragma once

#include <filesystem>
#include <string>

#include "platform/desktop_apps.h"
#include "util/result.h"

namespace tarnix::platform::file_manager {

// Starts "xdg-open", found on the search path of `env`, detached
// (platform::process::start_detached) with the file URI of the parent
// folder of `absolute` (of `absolute` itself when it has none), and does not
// wait for it. The URI is its only argument, so no path can be read as an
// option. Fails with "No such file or directory" when there is no xdg-open,
// else with the start's error.
Result<void> reveal(const std::filesystem::path& absolute,
                    const desktop_apps::Environment& env = desktop_apps::Environment::of_process());

// "file://" followed by the absolute path with every byte other than
// unreserved characters and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace tarnix::platform::file_manager
