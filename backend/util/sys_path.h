// Path texts handed to the system.
//
// A system call reads a path as a C string, up to its first NUL byte, so a
// text holding one would silently name another file: "out.zip\0.png" would
// write "out.zip". Every place that hands a path text it was given to a
// system call asks refuse_nul() first and, when it answers true, fails the
// way that call fails for a name the system cannot take: with EINVAL
// ("Invalid argument"), through the caller's own error path.
#pragma once

#include <cerrno>
#include <string_view>

namespace tarnix::sys_path {

// True when `path` holds a NUL byte; errno is then EINVAL, as after a
// system call that refused the path. False (errno untouched) otherwise.
inline bool refuse_nul(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return false;
  errno = EINVAL;
  return true;
}

}  // namespace tarnix::sys_path
