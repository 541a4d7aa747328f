// PoisonLock<T>: a value behind a mutex that remembers a failed holder.
//
// When a holder's guard is destroyed while an exception unwinds through it,
// or the holder calls guard.poison() because it failed mid-change without
// throwing, the lock is poisoned for good: the value may be half-changed,
// so every later lock() fails with kPoisonedText.
//
//   PoisonLock<Db> db(...);
//   TARNIX_TRY(auto guard, db.lock());
//   guard->execute(...);
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace tarnix::poison_lock {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

template <class T>
class PoisonLock {
 public:
  // Exclusive access to the value while it lives. Movable, not copyable; a
  // moved-from guard holds nothing.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Poisons the lock if an exception is unwinding that was not yet in
    // flight when the guard was made; then unlocks.
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) poison();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

    // Marks the lock poisoned: every later lock() fails. The guard keeps its
    // access until it is destroyed.
    void poison() {
      if (owner_ != nullptr) owner_->poisoned_.store(true);
    }

   private:
    friend class PoisonLock;
    Guard(PoisonLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit PoisonLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Waits for the lock. A guard, or the error kPoisonedText (and the lock
  // released again) when the lock is poisoned.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mu_);
    if (poisoned_.load()) return Err(std::string(kPoisonedText));
    return Guard(this, std::move(held));
  }

  // Waits for the lock and gives a guard even when the lock is poisoned,
  // for a caller that goes on with the value as it is.
  Guard lock_ignoring_poison() { return Guard(this, std::unique_lock<std::mutex>(mu_)); }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace tarnix::poison_lock
