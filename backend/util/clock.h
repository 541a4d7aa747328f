// The clock seam: code whose outcome depends on time (the watcher's quiet
// and mute windows, the manifest walk's judgement of how old a directory
// is) reads the time and waits through the process's Clock instead of the
// std::chrono clocks, so that a test can put a clock of its own in place
// (tests/support/fake_clock.h) and make time pass at will.
//
// The system's clocks are in use unless a test replaced them. Code fetches
// current() once per wait or reading and keeps the pointer for that use,
// so a clock replaced meanwhile stays alive until it is no longer used.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnix::clock {

using SteadyTime = std::chrono::steady_clock::time_point;

using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // The current monotonic time: what waits and windows are measured in.
  virtual SteadyTime now() = 0;

  // The current calendar time, in the terms of file timestamps.
  virtual SystemTime system_now() = 0;

  // Waits on `cv`, with `lock` (on the mutex that guards what `ready` reads)
  // held on entry and on return, until `ready()` holds or, when a deadline
  // is given, the monotonic time reaches it. Answers true when it returns because
  // `ready()` held, false when the deadline passed first. Like
  // std::condition_variable::wait_until, it may release and retake the lock
  // meanwhile; whoever makes `ready()` true notifies `cv` under the lock.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::optional<SteadyTime> deadline,
                          const std::function<bool()>& ready) = 0;

  // Returns once the monotonic time has reached `deadline` (at once when it
  // has).
  virtual void sleep_until(SteadyTime deadline) = 0;
};

// The clock in use: the system's clocks unless replaced. Thread-safe.
std::shared_ptr<Clock> current();

// Puts `clock` in use for the whole process; nullptr puts the system's
// clocks back. For tests. Thread-safe.
void set_current(std::shared_ptr<Clock> clock);

}  // namespace tarnix::clock
