// Lanes of waiting work: tasks that mostly wait on a network peer, queued by
// the lane they belong to (API calls, pictures, ...) and the host they wait
// on. Each lane runs at most its `in_flight` tasks at once, and at most
// `per_host` of them for any one host, so that one lane's slow answers
// never hold another lane's tasks, and one slow host holds no more than its
// share of its lane. A task waits in its lane's queue (holding no thread)
// until both bounds let it start; tasks of a lane start in the order they
// were posted, but for those held back by their host's bound.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tarnix::lanes {

struct LaneLimits {
  std::size_t in_flight = 1;  // at least 1
  std::size_t per_host = 1;   // at least 1
};

class Lanes {
 public:
  // Hands a task that may start to a thread (a pool's post()).
  using Run = std::function<void(std::function<void()>)>;

  // `limits` by lane name; a task posted to a lane not named there goes to
  // `default_lane`, which must be named.
  Lanes(std::map<std::string, LaneLimits> limits, std::string default_lane, Run run);
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;

  // Queues `task` in `lane` for `host`, and starts it at once when the
  // lane's bounds allow. Thread-safe; `task` must not throw.
  void post(const std::string& lane, const std::string& host, std::function<void()> task);

  // Tasks of `lane` running now (for tests and figures).
  std::size_t running(const std::string& lane) const;

 private:
  struct Waiting {
    std::string host;
    std::function<void()> task;
  };
  struct Lane {
    LaneLimits limits;
    std::deque<Waiting> queue;
    std::size_t running = 0;
    std::map<std::string, std::size_t> running_per_host;
  };

  const std::string& lane_name(const std::string& lane) const;
  // Takes the tasks of `lane` that may start now, counting them as running.
  std::vector<Waiting> take_startable_locked(Lane& lane);
  void start(const std::string& lane, std::vector<Waiting> tasks);
  void finished(const std::string& lane, const std::string& host);

  std::string default_lane_;
  Run run_;
  mutable std::mutex mu_;
  std::map<std::string, Lane> lanes_;
};

}  // namespace tarnix::lanes
