// The clock seam: code that waits for time to pass (the watcher's quiet and
// mute windows) reads the time and waits through the process's SteadyClock
// instead of std::chrono::steady_clock, so that a test can put a clock of
// its own in place (tests/support/fake_clock.h) and make time pass at will.
//
// The system clock is in use unless a test replaced it. Code fetches
// steady() once per wait or reading and keeps the pointer for that use, so
// a clock replaced meanwhile stays alive until it is no longer used.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnix::clock {

using SteadyTime = std::chrono::steady_clock::time_point;

class SteadyClock {
 public:
  virtual ~SteadyClock() = default;

  // The current time of this clock (monotonic).
  virtual SteadyTime now() = 0;

  // Waits on `cv`, with `lock` (on the mutex that guards what `ready` reads)
  // held on entry and on return, until `ready()` holds or, when a deadline
  // is given, this clock reaches it. Answers true when it returns because
  // `ready()` held, false when the deadline passed first. Like
  // std::condition_variable::wait_until, it may release and retake the lock
  // meanwhile; whoever makes `ready()` true notifies `cv` under the lock.
  virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          std::optional<SteadyTime> deadline,
                          const std::function<bool()>& ready) = 0;

  // Returns once this clock has reached `deadline` (at once when it has).
  virtual void sleep_until(SteadyTime deadline) = 0;
};

// The clock in use: the system's steady clock unless replaced. Thread-safe.
std::shared_ptr<SteadyClock> steady();

// Puts `clock` in use for the whole process; nullptr puts the system's
// steady clock back. For tests. Thread-safe.
void set_steady(std::shared_ptr<SteadyClock> clock);

}  // namespace tarnix::clock
