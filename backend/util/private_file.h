// Files the application keeps for itself, and files it opens on the user's
// behalf, opened so that nothing planted in their place is followed or waited
// on.
//
// Every open here refuses a symbolic link at the last component of the path
// (ELOOP) and keeps only a regular file: a directory fails with EISDIR and
// anything else (a FIFO, a socket, a device) with ENXIO, without blocking,
// since the file is opened non-blocking and checked before it is used.
// Refusing a link or a non-regular file logs a warning naming the path.
//
// The application's own files are 0600 in 0700 directories: what is created
// here gets exactly those modes whatever the file-creation mask, and an
// existing file or directory with any other mode (as an older version left
// them, 0644 and 0755) is set to them, with a warning, when it is next opened.
// Modes are set on the open descriptor (fchmod); the process's file-creation
// mask is never changed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "util/result.h"

namespace tarnix::private_file {

template <class T>
using SysResult = ::tarnix::SysResult<T>;

inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kDirMode = 0700;

// An open descriptor, closed when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now: 0, or the error number of close(2).
  int close();

 private:
  int fd_ = -1;
};

// An open directory and the path it was opened at (for messages).
struct Dir {
  Fd fd;
  std::filesystem::path path;
};

// Creates `dir` when missing (missing ancestors too, each 0700, as
// private_dir::create_dirs), opens it and sets its mode to 0700 when it has
// any other. Fails with ENOTDIR when something other than a directory is
// there, with ELOOP for a link at `dir` (logged), or with the error number of
// the call that failed.
SysResult<Dir> ensure_dir(const std::filesystem::path& dir);

// Opens the existing directory `dir` as it is (nothing created, no mode
// changed), refusing a link there (ELOOP, logged). ENOENT when it is missing.
SysResult<Dir> open_dir(const std::filesystem::path& dir);

// Opens the regular file `name` of `dir` (or the regular file at `path`)
// with `flags` (O_RDONLY, O_WRONLY or O_RDWR with O_APPEND, O_CREAT, O_TRUNC
// as wanted), refusing a link, a directory or a special file as described
// above; O_TRUNC takes effect only once the file is known to be regular. A
// created file has mode `create_mode` before the file-creation mask.
SysResult<Fd> open_regular(const Dir& dir, std::string_view name, int flags,
                           mode_t create_mode = kFileMode);
SysResult<Fd> open_regular(const std::filesystem::path& path, int flags,
                           mode_t create_mode = kFileMode);

// The same for a file of the application's own: created 0600, and set to
// 0600 when it has any other mode.
SysResult<Fd> open_private(const Dir& dir, std::string_view name, int flags);
SysResult<Fd> open_private(const std::filesystem::path& path, int flags);

// Sets the mode of the open file `fd` to exactly `mode` when it has any
// other, logging a warning that names `shown` when others had access. 0, or
// fchmod's error number.
int tighten(int fd, mode_t mode, const std::filesystem::path& shown);

// The same for the regular file or directory at `path` itself, which is
// never opened: for files another library opens by name (SQLite), since
// closing any descriptor of a file drops the POSIX locks the process holds
// on it. ENOENT when nothing is there; a link is refused (ELOOP, logged),
// anything else that is neither a regular file nor a directory too (ENXIO).
int tighten_path(const std::filesystem::path& path, mode_t mode);

// Readies a file of the app's own that another library opens by name:
// creates it empty with mode 0600 when missing, else tighten_path(path,
// 0600). 0, or the error number.
int prepare_file(const std::filesystem::path& path);

// Everything from the current offset of `fd` to its end; interrupted reads
// are retried.
SysResult<std::string> read_all(int fd);

// Writes all of `bytes`; interrupted writes are retried and a write that
// takes nothing fails with EIO. 0, or the error number.
int write_all(int fd, std::string_view bytes);

}  // namespace tarnix::private_file
