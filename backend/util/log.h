// The logging facade: one process-wide log on spdlog.
//
// Every record carries a target, the module path of its caller such as
// "tarnix_lib::library::deploy", and is written as one line
//
//   [2026-12-13T07:18:25.123Z][INFO][tarnix_lib::library::deploy] message
//
// with the time in UTC to the millisecond. Records go to standard output
// and, after init(), also to `log_dir/brevandor.log`. The level starts at
// Info. All functions are thread-safe and may be called at any time, during
// static destruction included (the log is never torn down).
//
//   log::info("tarnix_lib::library::deploy", "deployed {} to {}", id, path);
#pragma once

#include <fmt/format.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

// An Error in a record is its text.
template <>
struct fmt::formatter<tarnix::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tarnix::Error& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.text(), context);
  }
};

namespace tarnix::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Adds the log file `log_dir/brevandor.log` to standard output as a
// destination, creating `log_dir` with missing parents. The directory is
// kept 0700 and the file 0600 (looser modes are set so), and neither is ever
// reached through a link (util/private_file.h). Records are appended to an
// existing file; when the file would grow past 40,000 bytes it is started
// afresh (one file kept). If the directory or file cannot be made, or a link
// or anything but a regular file is in the place of either, a warning is
// logged to standard output and logging goes on to standard output only. A
// later call replaces the file of an earlier one. Sets the level to Info.
void init(const std::filesystem::path& log_dir);

// Where console records go: standard output (the default), standard error
// (for tools whose standard output is their answer), or nowhere.
enum class Console { Stdout, Stderr, None };
void set_console(Console console);

// Records below `level` are dropped from then on (Off drops all).
void set_level(Level level);
Level level();

// Writes out everything buffered to every destination.
void flush();

namespace detail {
// True when a record of `level` would be written.
bool enabled(Level level);
// Writes one record whose message is already formatted.
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
}  // namespace detail

// One record at the named level; `format` is an fmt format string checked at
// compile time against `args`. The message is formatted only when the level
// is enabled.
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  detail::emit(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace tarnix::log
