/*
 * Turns errno values and std::error_code objects into English text or coded errors, and cuts the
 * system's part back out of a longer message. The std::error_code overloads ask numbered() whether
 * the value can go through the int overloads.
 */
#include "util/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tarnix::os_error {

namespace {

// glibc's strerrordesc_np, unlike strerror, does not depend on the locale.
const char* english(int err) {
  return strerrordesc_np(err);
}

// Both categories carry errno values on POSIX; a number from another category could equal an errno
// and mean something else.
bool numbered(const std::error_code& error) {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

}  // namespace

std::string text(int err) {
  const char* described = english(err);
  return fmt::format("{} (os error {})", described != nullptr ? described : "Unknown error", err);
}

std::string text(const std::error_code& error) {
  return numbered(error) ? text(error.value()) : error.message();
}

Error failure(int err) {
  switch (err) {
    case EEXIST:
      return Error(ErrorCode::PathExists, {}, "同名的文件或目录已存在")
          .with_system_error(err, text(err));
    case ENAMETOOLONG:
      return Error(ErrorCode::NameTooLong, {}, "文件或目录名过长")
          .with_system_error(err, text(err));
    default:
      return Error(text(err));
  }
}

std::string description(int err) {
  const char* described = english(err);
  return described != nullptr ? std::string(described) : fmt::format("Unknown error {}", err);
}

std::string description(const std::error_code& error) {
  return numbered(error) ? description(error.value()) : error.message();
}

std::string system_error_of(std::string_view error_text) {
  // Searching from the end keeps a path that itself holds ": " out of the result: "open /a: b:
  // File exists" gives "File exists".
  const std::size_t at = error_text.rfind(": ");
  if (at == std::string_view::npos) return std::string(error_text);
  return std::string(error_text.substr(at + 2));
}

}  // namespace tarnix::os_error
