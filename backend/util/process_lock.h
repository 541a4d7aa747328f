// The library lock: an exclusive advisory lock (flock) on a lock file in the
// application data directory, so that the desktop app and any number of
// ipc-call processes change the library one at a time.
//
// Who takes it:
//  - start-up, around the database migration and the start-up library steps
//    (backup recovery, retiring vanished entities, staging clean-up), before
//    anything else in the process can use the database;
//  - every command that changes library files or database rows, through
//    db::DbState::lock(Access::Change): after the in-process connection lock,
//    released with it. Read-only commands do not take it.
// flock locks belong to an open file description, so every acquire() opens
// the file anew: two holders in one process exclude each other like two
// processes do. Within one process the DbState mutex already serialises the
// commands; the flock only ever waits for another process (or, for a moment,
// for this process's own start-up).
//
// Waiting: a busy lock is tried again every 20 ms; after 30 s the caller
// fails with kBusyText. No command that takes the lock is synchronous: they
// all run on the worker pool, so the GUI's main thread never waits here
// (keep it that way: a new command that changes the library is registered
// async). Start-up waits on the main thread, before the main loop runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <thread>

#include "util/result.h"

namespace tarnix::process_lock {

// The answer of a caller that waited the whole time-out in vain (the only
// error of kind Conflict here).
inline constexpr std::string_view kBusyText =
    "另一个 Brevandor 进程正在修改技能库，等待 30 秒后仍未完成，请稍后重试";

// How acquire() waits; a test passes its own clock and sleep.
struct Waiting {
  using Clock = std::chrono::steady_clock;
  Clock::duration timeout = std::chrono::seconds(30);
  Clock::duration poll = std::chrono::milliseconds(20);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep = [](Clock::duration d) {
    std::this_thread::sleep_for(d);
  };
};

// A held lock. Destroying it (or a moved-from lock) releases it by closing
// its descriptor.
class ProcessLock {
 public:
  ProcessLock() = default;
  ProcessLock(ProcessLock&& other) noexcept;
  ProcessLock& operator=(ProcessLock&& other) noexcept;
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock();

  bool held() const { return fd_ >= 0; }

 private:
  friend Result<ProcessLock> acquire(const std::filesystem::path&, const Waiting&);
  explicit ProcessLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Opens `lock_file` (creating it 0600, close-on-exec; its parent must exist;
// a looser mode is set to 0600, and a link there is refused) and
// takes an exclusive flock on it, waiting as `waiting` says while another
// holder has it. Failure texts:
//   kBusyText                              the time-out passed
//   "无法打开技能库锁文件 {path}: {error}"   the file cannot be opened
//   "无法锁定技能库锁文件 {path}: {error}"   flock fails otherwise
// where {error} is the system's text with its number.
Result<ProcessLock> acquire(const std::filesystem::path& lock_file, const Waiting& waiting = {});

}  // namespace tarnix::process_lock
