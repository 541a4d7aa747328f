// A clock that a test drives (util/clock.h): its time moves only when the
// test advances it, and the test can tell when the code under test has
// begun a wait, so that no test depends on how fast the machine runs. Its
// calendar time starts an hour after the real one and moves with it.
//
//   auto clock = std::make_shared<FakeClock>();
//   UseClock use(clock);   // in use for the whole process until scope exit
//   ... start the code; clock->await_waits(1); clock->advance(3s); ...
//
// The await_* calls give up after ten seconds of real time: a safety net
// that turns a hang into a failure, never a condition on timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/clock.h"

namespace tarnix::testing {

class FakeClock final : public clock::Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Starts an hour after both the real steady clock and the latest time of
  // any earlier FakeClock of the process, so that deadlines left by earlier
  // clocks have long passed.
  FakeClock() {
    std::lock_guard lock(epoch_mutex());
    now_ = std::max(std::chrono::steady_clock::now(), latest()) + std::chrono::hours(1);
    latest() = now_;
    start_ = now_;
    system_start_ = std::chrono::system_clock::now() + std::chrono::hours(1);
  }
  ~FakeClock() override = default;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  clock::SteadyTime now() override {
    std::lock_guard lock(mu_);
    return now_;
  }

  clock::SystemTime system_now() override {
    std::lock_guard lock(mu_);
    return system_start_ +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }

  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::optional<clock::SteadyTime> deadline,
                  const std::function<bool()>& ready) override {
    Waiter self{lock.mutex(), &cv, clock::SteadyTime::min()};
    {
      std::lock_guard guard(mu_);
      waiters_.push_back(&self);
      ++waits_begun_;
    }
    changed_.notify_all();
    bool answer = false;
    for (;;) {
      if (ready()) {
        answer = true;
        break;
      }
      bool expired = false;
      {
        std::lock_guard guard(mu_);
        self.seen = now_;
        expired = deadline && now_ >= *deadline;
        if (expired) ++timeouts_;
      }
      changed_.notify_all();
      if (expired) break;
      // advance() takes `lock` before it notifies, so the notification
      // cannot fall between the look at the time above and this wait.
      cv.wait(lock);
    }
    lock.unlock();
    {
      std::unique_lock guard(mu_);
      changed_.wait(guard, [this] { return notifying_ == 0; });
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    }
    changed_.notify_all();
    lock.lock();
    return answer;
  }

  void sleep_until(clock::SteadyTime deadline) override {
    std::unique_lock guard(mu_);
    ++sleeps_begun_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return now_ >= deadline; });
  }

  // Moves the time forward by `step` and wakes every waiter; returns once
  // each waiter has looked at the new time (and waits on, or has returned).
  void advance(Duration step) {
    std::vector<Waiter*> woken;
    clock::SteadyTime reached;
    {
      std::lock_guard guard(mu_);
      now_ += step;
      reached = now_;
      woken = waiters_;
      ++notifying_;
    }
    {
      std::lock_guard lock(epoch_mutex());
      latest() = std::max(latest(), reached);
    }
    for (Waiter* waiter : woken) {
      std::lock_guard hold(*waiter->mutex);
      waiter->cv->notify_all();
    }
    std::unique_lock guard(mu_);
    --notifying_;
    changed_.notify_all();
    changed_.wait(guard, [this] {
      return std::all_of(waiters_.begin(), waiters_.end(),
                         [this](const Waiter* waiter) { return waiter->seen >= now_; });
    });
  }

  // Sets the calendar time to `time` now; it moves on with advance().
  void set_system_now(clock::SystemTime time) {
    std::lock_guard guard(mu_);
    system_start_ =
        time - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - start_);
  }

  // How many waits (wait_until calls) have begun so far.
  std::size_t waits_begun() {
    std::lock_guard guard(mu_);
    return waits_begun_;
  }

  // How many waits have ended because their deadline passed.
  std::size_t timeouts() {
    std::lock_guard guard(mu_);
    return timeouts_;
  }

  // True once `count` waits have begun; false after ten seconds of real time.
  bool await_waits(std::size_t count) {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, kSafetyNet, [&] { return waits_begun_ >= count; });
  }

  // True once `count` sleeps have begun; false after ten seconds of real time.
  bool await_sleeps(std::size_t count) {
    std::unique_lock guard(mu_);
    return changed_.wait_for(guard, kSafetyNet, [&] { return sleeps_begun_ >= count; });
  }

 private:
  static constexpr std::chrono::seconds kSafetyNet{10};

  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    clock::SteadyTime seen;  // the time this waiter last looked at
  };

  static std::mutex& epoch_mutex() {
    static std::mutex mu;
    return mu;
  }
  static clock::SteadyTime& latest() {
    static clock::SteadyTime time{};
    return time;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  clock::SteadyTime now_;
  clock::SteadyTime start_;
  clock::SystemTime system_start_;
  std::vector<Waiter*> waiters_;
  int notifying_ = 0;
  std::size_t waits_begun_ = 0;
  std::size_t timeouts_ = 0;
  std::size_t sleeps_begun_ = 0;
};

// Puts a clock in use for the process while in scope; the system's clock
// again afterwards.
class UseClock {
 public:
  explicit UseClock(std::shared_ptr<clock::Clock> clock) { clock::set_current(std::move(clock)); }
  ~UseClock() { clock::set_current(nullptr); }
  UseClock(const UseClock&) = delete;
  UseClock& operator=(const UseClock&) = delete;
};

}  // namespace tarnix::testing
