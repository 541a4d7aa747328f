#include "util/clock.h"

#include <thread>
#include <utility>

namespace tarnix::clock {

namespace {

class SystemSteadyClock final : public SteadyClock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }

  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                  std::optional<SteadyTime> deadline, const std::function<bool()>& ready) override {
    if (!deadline) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, *deadline, ready);
  }

  void sleep_until(SteadyTime deadline) override { std::this_thread::sleep_until(deadline); }
};

struct Current {
  std::mutex mu;
  std::shared_ptr<SteadyClock> clock;
};

// Never destroyed, so that a thread still waiting while the process exits
// never meets a dead mutex.
Current& current() {
  static auto* state = new Current{{}, std::make_shared<SystemSteadyClock>()};
  return *state;
}

}  // namespace

std::shared_ptr<SteadyClock> steady() {
  Current& state = current();
  std::lock_guard lock(state.mu);
  return state.clock;
}

void set_steady(std::shared_ptr<SteadyClock> clock) {
  if (!clock) clock = std::make_shared<SystemSteadyClock>();
  Current& state = current();
  std::shared_ptr<SteadyClock> previous;
  {
    std::lock_guard lock(state.mu);
    previous = std::exchange(state.clock, std::move(clock));
  }
  // `previous` is released here, outside the lock.
}

}  // namespace tarnix::clock
