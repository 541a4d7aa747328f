/*
 * Keeps the queue and its flag under one mutex but runs commands outside it, so a handler may call
 * dispatch() again without deadlocking.
 */
#include "ipc/call_gate.h"

#include <utility>

namespace tarnix::ipc {

CallGate::CallGate(Dispatcher& dispatcher, std::set<std::string, std::less<>> passing)
    : dispatcher_(dispatcher), passing_(std::move(passing)) {
  for (const auto& [name, mode] : dispatcher_.table()) registered_.insert(name);
}

bool CallGate::dispatch(const std::string& name, Payload payload, std::string window, Reply reply) {
  {
    std::lock_guard lock(mu_);
    // An unregistered name falls through, so the dispatcher's own false reaches the caller.
    if (holding_ && registered_.contains(name) && !passing_.contains(name)) {
      held_.push_back(Held{name, std::move(payload), std::move(window), std::move(reply)});
      return true;
    }
  }
  return dispatcher_.dispatch(name, std::move(payload), std::move(window), std::move(reply));
}

void CallGate::release() {
  for (;;) {
    Held call;
    {
      std::lock_guard lock(mu_);
      // Finding the queue empty and clearing holding_ share one lock; otherwise a call queued
      // between them would never run.
      if (held_.empty()) {
        holding_ = false;
        return;
      }
      call = std::move(held_.front());
      held_.pop_front();
    }
    dispatcher_.dispatch(call.name, std::move(call.payload), std::move(call.window),
                         std::move(call.reply));
  }
}

}  // namespace tarnix::ipc
