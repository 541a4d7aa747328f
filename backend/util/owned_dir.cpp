#include "util/owned_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/os_error.h"

namespace tarnix::owned_dir {

namespace {

int open_dir(const std::filesystem::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

OwnerLock::OwnerLock(OwnerLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnerLock& OwnerLock::operator=(OwnerLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnerLock::~OwnerLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OwnerLock> create(const std::filesystem::path& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) != 0) return Err(os_error::failure(errno));
  OwnerLock lock(open_dir(dir));
  if (!lock.held()) return Err(os_error::text(errno));
  // A clean-up holds the lock only while it removes the entry: wait it out,
  // then make sure the directory locked is still the one at `dir`.
  while (::flock(lock.fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return Err(os_error::text(errno));
  }
  struct stat locked {};
  struct stat named {};
  if (::fstat(lock.fd_, &locked) != 0) return Err(os_error::text(errno));
  if (::lstat(dir.c_str(), &named) != 0) return Err(os_error::text(errno));
  if (locked.st_dev != named.st_dev || locked.st_ino != named.st_ino)
    return Err(os_error::text(ENOENT));
  return lock;
}

std::optional<OwnerLock> claim_unowned(const std::filesystem::path& entry) {
  OwnerLock lock(open_dir(entry));
  if (!lock.held()) return OwnerLock();
  while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
    // Busy, or not to be judged: left alone either way.
    if (errno != EINTR) return std::nullopt;
  }
  return lock;
}

}  // namespace tarnix::owned_dir
