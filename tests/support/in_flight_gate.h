// A gate for a test server's handler that shows how many requests a client
// keeps in flight: each request waits in pass() until `width` of them are
// inside at once (or all `total` have come, for the last few), so a client
// that sends side by side is seen at its full width, and one that sends more
// at once than it should is seen past it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarnix::testing {

class InFlightGate {
 public:
  InFlightGate(int width, std::size_t total) : width_(width), total_(total) {}

  // Called by the handler for each request; returns when it may be answered.
  void pass() {
    std::unique_lock lock(mu_);
    ++received_;
    most_ = std::max(most_, ++inside_);
    changed_.notify_all();
    // The time-out only ends the wait of a client that never reaches its width.
    if (!changed_.wait_for(lock, std::chrono::seconds(20),
                           [&] { return inside_ >= width_ || received_ >= total_; }))
      gave_up_ = true;
    --inside_;
  }

  // The most requests inside at once.
  int most() const {
    std::lock_guard lock(mu_);
    return most_;
  }
  // True when a request waited in vain for the width to be reached.
  bool gave_up() const {
    std::lock_guard lock(mu_);
    return gave_up_;
  }

 private:
  const int width_;
  const std::size_t total_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;
  int most_ = 0;
  std::size_t received_ = 0;
  bool gave_up_ = false;
};

}  // namespace tarnix::testing
