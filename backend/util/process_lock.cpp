/*
 * Takes an exclusive flock on a lock file by polling, and ties its release to the lifetime of a
 * ProcessLock. acquire() opens the file, hands the descriptor to a ProcessLock, then tries, checks
 * the time-out and sleeps in turn. Time is read and spent only through the Waiting argument.
 */
#include "util/process_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "util/log.h"
#include "util/os_error.h"
#include "util/private_file.h"

namespace tarnix::process_lock {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::process_lock";

}  // namespace

ProcessLock::ProcessLock(ProcessLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the last descriptor of the open file description drops the flock.
ProcessLock::~ProcessLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ProcessLock> acquire(const std::filesystem::path& lock_file, const Waiting& waiting) {
  // A file of the app's own: 0600, never reached through a link.
  auto opened = private_file::open_private(lock_file, O_RDWR | O_CREAT);
  if (!opened) {
    return Err(fmt::format("无法打开技能库锁文件 {}: {}", lock_file.string(),
                           os_error::text(opened.error())));
  }
  const int fd = opened->release();
  // From here the ProcessLock alone owns the descriptor, so every error return below closes it; fd
  // is just a borrowed copy for flock.
  ProcessLock held(fd);

  const auto start = waiting.now();
  bool logged = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (logged) log::info(kTarget, "library lock {} taken", log::path(lock_file));
      return held;
    }
    const int err = errno;
    // A signal is no sign of a busy lock, so the retry skips both time-out and sleep.
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      return Err(
          fmt::format("无法锁定技能库锁文件 {}: {}", lock_file.string(), os_error::text(err)));
    }
    // Checked after a failed try, so even a zero time-out gets one attempt.
    if (waiting.now() - start >= waiting.timeout) {
      log::warn(kTarget, "library lock {} still held by another process; giving up",
                log::path(lock_file));
      return Err(ErrorKind::Conflict, std::string(kBusyText));
    }
    if (!logged) {
      log::info(kTarget, "library lock {} is held by another process; waiting",
                log::path(lock_file));
      logged = true;
    }
    waiting.sleep(waiting.poll);
  }
}

}  // namespace tarnix::process_lock
