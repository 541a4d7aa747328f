#include "util/clock.h"

#include <thread>
#include <utility>

namespace tarnix::clock {

namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() override { return std::chrono::system_clock::now(); }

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

struct Installed {
  std::mutex mu;
  std::shared_ptr<Clock> clock;
};

// Never destroyed, so that a thread still waiting while the process exits
// never meets a dead mutex.
Installed& installed() {
  static auto* state = new Installed{{}, std::make_shared<SystemClock>()};
  return *state;
}

}  // namespace

std::shared_ptr<Clock> current() {
  Installed& state = installed();
  std::lock_guard lock(state.mu);
  return state.clock;
}

void set_current(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<SystemClock>();
  Installed& state = installed();
  std::shared_ptr<Clock> previous;
  {
    std::lock_guard lock(state.mu);
    previous = std::exchange(state.clock, std::move(clock));
  }
  // `previous` is released here, outside the lock.
}

}  // namespace tarnix::clock
