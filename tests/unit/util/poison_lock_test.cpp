/*
 * Exercises a lock that owns its value and refuses later holders once one has failed while holding
 * it. lock() answers either a guard or an error, so in **guard the first star reaches the guard
 * and the second the value. Guards sit in inner blocks because they must be gone before the same
 * thread locks again.
 */
#include "util/poison_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarnix::poison_lock {
namespace {

TEST(PoisonLock, NormalUseDoesNotPoison) {
  PoisonLock<std::vector<int>> lock;
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(1);
    guard->get().push_back(2);
  }
  auto again = lock.lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, (std::vector<int>{1, 2}));
  EXPECT_FALSE(lock.is_poisoned());
}

TEST(PoisonLock, ThrowingHolderPoisons) {
  PoisonLock<int> lock(5);
  // The exception is caught inside the thread, since one that left it would end the program.
  // Unwinding destroys the guard before the handler is entered, and that is what poisons the lock.
  std::thread holder([&] {
    try {
      auto guard = lock.lock();
      ASSERT_TRUE(guard);
      **guard = 6;
      throw std::runtime_error("failed half-way");
    } catch (const std::runtime_error&) {
    }
  });
  holder.join();
  EXPECT_TRUE(lock.is_poisoned());
  auto later = lock.lock();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(later.error().text(), kPoisonedText);
  // The lock was released: another failed attempt does not block.
  EXPECT_FALSE(lock.lock());
  // The write made before the throw stays: poisoning marks the value as doubtful but does not
  // restore the 5.
  EXPECT_EQ(*lock.lock_ignoring_poison(), 6);
}

TEST(PoisonLock, ExplicitPoison) {
  PoisonLock<int> lock;
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    // Poisons without an exception, for a holder that finds out by itself that it left the value
    // half done.
    guard->poison();
  }
  auto later = lock.lock();
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), "poisoned lock: another task failed inside");
}

TEST(PoisonLock, ExceptionCaughtInsideTheHolderDoesNotPoison) {
  PoisonLock<int> lock;
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    // The guard lives outside this try block, so the exception never unwinds past it.
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(lock.is_poisoned());
}

struct LocksInDestructor {
  PoisonLock<int>& lock;
  ~LocksInDestructor() {
    // Runs during unwinding, but the guard lives and dies within it.
    auto guard = lock.lock();
    if (guard) **guard += 1;
  }
};

// An exception is already in flight when the guard is made and still is when it goes. Just asking
// whether one is in flight would poison the lock here; what counts is one that begins during the
// guard's life.
TEST(PoisonLock, GuardMadeDuringUnwindingDoesNotPoison) {
  PoisonLock<int> lock(0);
  try {
    LocksInDestructor cleanup{lock};
    throw std::runtime_error("unwind");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(**lock.lock(), 1);
}

TEST(PoisonLock, MovedGuardUnlocksOnce) {
  PoisonLock<int> lock(1);
  {
    auto result = lock.lock();
    ASSERT_TRUE(result);
    // The emptied guard inside result is destroyed at the end of the block too, and it must not
    // unlock a second time.
    auto guard = std::move(*result);
    *guard = 2;
  }
  EXPECT_EQ(**lock.lock(), 2);
}

TEST(PoisonLock, ExcludesConcurrentHolders) {
  PoisonLock<long> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        ++**guard;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 2000 steps; two holders at once could lose an increment and end lower.
  EXPECT_EQ(**lock.lock(), 16000);
}

}  // namespace
}  // namespace tarnix::poison_lock
