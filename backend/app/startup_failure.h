// What the user is told when the local database cannot be opened at start-up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnix::app::startup_failure {

// The title of the native error dialog.
inline constexpr std::string_view kTitle = "Tarnix 启动失败";

// The exit code after the dialog has been dismissed.
inline constexpr int kExitCode = 1;

// The dialog's text, line by line: what failed, the database error, where
// the pre-migration backups are ("db-backups" in `data_dir`) and what to do.
std::string database_failure_message(std::string_view database_error,
                                     const std::filesystem::path& data_dir);

}  // namespace tarnix::app::startup_failure
