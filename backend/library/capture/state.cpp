/*
 * Numbers the deliveries and lets a delivery thread sleep until the page acknowledges its number
 * or time runs out, with separate locks for the latest delivery, the acknowledgements and the
 * relayout record.
 */
#include "library/capture/state.h"

#include <system_error>
#include <thread>

namespace tarnix::library::capture {

std::uint64_t DeliveryGate::begin(std::optional<Anchor> anchor) {
  std::lock_guard lock(latest_mu_);
  latest_.seq += 1;
  latest_.anchor = anchor;
  return latest_.seq;
}

bool DeliveryGate::wait(std::uint64_t seq, std::chrono::steady_clock::duration timeout) {
  auto clock = clock::current();
  const auto deadline = clock->now() + timeout;
  std::unique_lock lock(ack_waiter_);
  return clock->wait_until(ack_signal_, lock, deadline, [this, seq] {
    std::lock_guard acked(acked_mu_);
    return acked_.count(seq) != 0;
  });
}

void DeliveryGate::ack(std::uint64_t seq) {
  // Held across the insert and the notify, so that a waiter cannot test the set, miss the number
  // and fall asleep after the wake-up has gone.
  std::lock_guard waiter(ack_waiter_);
  {
    std::lock_guard acked(acked_mu_);
    acked_.insert(seq);
  }
  ack_signal_.notify_all();
}

DeliveryGate::Latest DeliveryGate::latest() const {
  std::lock_guard lock(latest_mu_);
  return latest_;
}

DeliveryGate::Relayout DeliveryGate::relayout() const {
  std::lock_guard lock(relayout_mu_);
  return relayout_;
}

void DeliveryGate::note_relayout(std::uint64_t seq, double height) {
  std::lock_guard lock(relayout_mu_);
  // After a record for 4, a late one for 3 is dropped, while another for 4 replaces the height.
  if (seq >= relayout_.seq) relayout_ = Relayout{seq, height};
}

bool CaptureState::spawn_detached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tarnix::library::capture
