/*
 * Queues tasks by lane and starts them as the bounds allow. Both post() and finished() pick
 * startable tasks under mu_, then hand them to run_ with the lock released, so a run_ that
 * executes tasks inline does not deadlock.
 */
#include "util/lanes.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tarnix::lanes {

Lanes::Lanes(std::map<std::string, LaneLimits> limits, std::string default_lane, Run run)
    : default_lane_(std::move(default_lane)), run_(std::move(run)) {
  // A bound of 0 would leave the lane's tasks queued forever, so it is raised to 1.
  for (auto& [name, lane_limits] : limits) {
    Lane lane;
    lane.limits.in_flight = std::max<std::size_t>(lane_limits.in_flight, 1);
    lane.limits.per_host = std::max<std::size_t>(lane_limits.per_host, 1);
    lanes_.emplace(name, std::move(lane));
  }
  if (!lanes_.contains(default_lane_)) lanes_.emplace(default_lane_, Lane{});
}

// The returned reference lives as long as this object: map keys do not move, and no lane is added
// or removed after construction.
const std::string& Lanes::lane_name(const std::string& lane) const {
  const auto it = lanes_.find(lane);
  return it == lanes_.end() ? default_lane_ : it->first;
}

void Lanes::post(const std::string& lane, const std::string& host, std::function<void()> task) {
  const std::string& name = lane_name(lane);
  std::vector<Waiting> ready;
  {
    std::lock_guard lock(mu_);
    Lane& queued = lanes_.at(name);
    queued.queue.push_back({host, std::move(task)});
    ready = take_startable_locked(queued);
  }
  start(name, std::move(ready));
}

std::size_t Lanes::running(const std::string& lane) const {
  std::lock_guard lock(mu_);
  return lanes_.at(lane_name(lane)).running;
}

std::vector<Lanes::Waiting> Lanes::take_startable_locked(Lane& lane) {
  std::vector<Waiting> ready;
  // With in_flight 3, per_host 1 and hosts a, a, b queued, the first a and b start; the second a
  // stays.
  for (auto it = lane.queue.begin();
       it != lane.queue.end() && lane.running < lane.limits.in_flight;) {
    std::size_t& of_host = lane.running_per_host[it->host];
    if (of_host >= lane.limits.per_host) {
      ++it;
      continue;
    }
    ++of_host;
    ++lane.running;
    ready.push_back(std::move(*it));
    it = lane.queue.erase(it);
  }
  return ready;
}

void Lanes::start(const std::string& lane, std::vector<Waiting> tasks) {
  for (auto& waiting : tasks) {
    // The closure holds this and a reference to the lane's name, so the Lanes must outlive it.
    run_([this, &lane, host = std::move(waiting.host), task = std::move(waiting.task)] {
      task();
      finished(lane, host);
    });
  }
}

void Lanes::finished(const std::string& lane, const std::string& host) {
  std::vector<Waiting> ready;
  {
    std::lock_guard lock(mu_);
    Lane& done = lanes_.at(lane);
    --done.running;
    if (auto it = done.running_per_host.find(host); it != done.running_per_host.end()) {
      // Idle hosts leave the map, which so holds only hosts with running tasks.
      if (--it->second == 0) done.running_per_host.erase(it);
    }
    ready = take_startable_locked(done);
  }
  start(lane, std::move(ready));
}

}  // namespace tarnix::lanes
