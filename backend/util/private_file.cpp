#include "util/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/log.h"
#include "util/private_dir.h"
#include "util/sys_path.h"

namespace tarnix::private_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "tarnix_lib::util::private_file";

void warn_refused(const fs::path& shown, int err) {
  const char* what = err == ELOOP    ? "it is a symbolic link"
                     : err == EISDIR ? "it is a directory"
                                     : "it is not a regular file";
  log::warn(kTarget, "refusing {}: {}", log::path(shown), what);
}

void warn_tightened(const fs::path& shown, mode_t had, mode_t now) {
  // A new file or directory only lost bits to the file-creation mask; one
  // that others could reach is worth a word.
  if ((had & 077) != 0)
    log::warn(kTarget, "{} was open to other users (mode {:o}); its mode is now {:o}",
              log::path(shown), had, now);
}

// Opens `name` relative to `at` and keeps it only when it is a regular file.
SysResult<Fd> open_at(int at, const fs::path& name, const fs::path& shown, int flags,
                      mode_t create_mode) {
  if (sys_path::refuse_nul(name.native())) return tl::unexpected(EINVAL);
  const bool truncate = (flags & O_TRUNC) != 0;
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int raw = -1;
  do {
    raw = ::openat(at, name.c_str(), open_flags, create_mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    const int err = errno;
    // ENXIO: a FIFO without a reader opened for writing.
    if (err == ELOOP || err == EISDIR || err == ENXIO) warn_refused(shown, err);
    return tl::unexpected(err);
  }
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errno);
  if (!S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    warn_refused(shown, err);
    return tl::unexpected(err);
  }
  // Regular files never block; later reads and writes see the usual flags.
  const int status_flags = ::fcntl(fd.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
    return tl::unexpected(errno);
  if (truncate && ::ftruncate(fd.get(), 0) != 0) return tl::unexpected(errno);
  return fd;
}

SysResult<Dir> open_dir_at(const fs::path& dir, bool follow) {
  if (sys_path::refuse_nul(dir.native())) return tl::unexpected(EINVAL);
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  const int raw = ::open(dir.c_str(), flags);
  if (raw < 0) {
    const int err = errno;
    // O_NOFOLLOW|O_DIRECTORY on a link answers ENOTDIR on some systems and
    // ELOOP on others: tell a link apart by looking at it.
    struct stat st {};
    if (!follow && (err == ELOOP || err == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 &&
        S_ISLNK(st.st_mode)) {
      warn_refused(dir, ELOOP);
      return tl::unexpected(ELOOP);
    }
    return tl::unexpected(err);
  }
  return Dir{Fd(raw), dir};
}

}  // namespace

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    (void)close();  // the descriptor being replaced is of no further use
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  (void)close();  // nothing to report to from a destructor
}

int Fd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

SysResult<Dir> ensure_dir(const fs::path& dir) {
  if (const int err = private_dir::create_dirs(dir); err != 0) {
    // create_dirs follows a link at `dir`: one to a file, or a dangling one,
    // is still a link to refuse rather than "not a directory".
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      warn_refused(dir, ELOOP);
      return tl::unexpected(ELOOP);
    }
    return tl::unexpected(err);
  }
  auto opened = open_dir_at(dir, /*follow=*/false);
  if (!opened) return opened;
  if (const int err = tighten(opened->fd.get(), kDirMode, dir); err != 0)
    return tl::unexpected(err);
  return opened;
}

SysResult<Dir> open_dir(const fs::path& dir) {
  return open_dir_at(dir, /*follow=*/false);
}

SysResult<Fd> open_regular(const Dir& dir, std::string_view name, int flags, mode_t create_mode) {
  return open_at(dir.fd.get(), fs::path(name), dir.path / name, flags, create_mode);
}

SysResult<Fd> open_regular(const fs::path& path, int flags, mode_t create_mode) {
  return open_at(AT_FDCWD, path, path, flags, create_mode);
}

SysResult<Fd> open_private(const Dir& dir, std::string_view name, int flags) {
  auto fd = open_regular(dir, name, flags, kFileMode);
  if (!fd) return fd;
  if (const int err = tighten(fd->get(), kFileMode, dir.path / name); err != 0)
    return tl::unexpected(err);
  return fd;
}

SysResult<Fd> open_private(const fs::path& path, int flags) {
  auto fd = open_regular(path, flags, kFileMode);
  if (!fd) return fd;
  if (const int err = tighten(fd->get(), kFileMode, path); err != 0) return tl::unexpected(err);
  return fd;
}

int tighten(int fd, mode_t mode, const fs::path& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const mode_t had = st.st_mode & 07777;
  if (had == mode) return 0;
  if (::fchmod(fd, mode) != 0) return errno;
  warn_tightened(shown, had, mode);
  return 0;
}

int tighten_path(const fs::path& path, mode_t mode) {
  if (sys_path::refuse_nul(path.native())) return EINVAL;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode) || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
    const int err = S_ISLNK(st.st_mode) ? ELOOP : ENXIO;
    warn_refused(path, err);
    return err;
  }
  const mode_t had = st.st_mode & 07777;
  if (had == mode) return 0;
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  warn_tightened(path, had, mode);
  return 0;
}

int prepare_file(const fs::path& path) {
  if (sys_path::refuse_nul(path.native())) return EINVAL;
  const int fd =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) return errno == EEXIST ? tighten_path(path, kFileMode) : errno;
  // Nobody else holds this new file: its descriptor may be closed freely.
  Fd made(fd);
  if (::fchmod(made.get(), kFileMode) != 0) return errno;
  return made.close();
}

SysResult<std::string> read_all(int fd) {
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace tarnix::private_file
