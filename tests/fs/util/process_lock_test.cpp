// The library lock on a real lock file: waiting through an injected clock,
// giving up after the time-out, and release with the holder.
#include "util/process_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tarnix::process_lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock that moves only when acquire() sleeps; `on_sleep` runs at every
// sleep with the number of sleeps so far.
struct FakeWaiting {
  Waiting::Clock::time_point now{};
  int sleeps = 0;
  std::function<void(int)> on_sleep = [](int) {};

  Waiting waiting() {
    Waiting w;
    w.now = [this] { return now; };
    w.sleep = [this](Waiting::Clock::duration d) {
      now += d;
      on_sleep(++sleeps);
    };
    return w;
  }
};

class ProcessLockTest : public ::testing::Test {
 protected:
  fs::path lock_file() const { return dir_ / "tarnix.lock"; }
  testing::TempDir dir_;
};

TEST_F(ProcessLockTest, AFreeLockIsTakenAtOnceAndReleasedWithItsHolder) {
  FakeWaiting clock;
  {
    auto held = acquire(lock_file(), clock.waiting());
    ASSERT_TRUE(held) << held.error();
    EXPECT_TRUE(held->held());
    EXPECT_TRUE(fs::is_regular_file(lock_file()));
  }
  auto again = acquire(lock_file(), clock.waiting());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(clock.sleeps, 0);
}

// Two holders in one process exclude each other as two processes do.
TEST_F(ProcessLockTest, AHeldLockMakesTheNextWaitThenFailWithTheText) {
  auto held = acquire(lock_file());
  ASSERT_TRUE(held) << held.error();
  FakeWaiting clock;
  auto second = acquire(lock_file(), clock.waiting());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kBusyText);
  EXPECT_EQ(second.error().kind(), ErrorKind::Conflict);
  EXPECT_EQ(clock.now.time_since_epoch(), 30s);
}

TEST_F(ProcessLockTest, TheWaiterTakesTheLockOnceTheHolderLetsGo) {
  std::optional<ProcessLock> holder;
  auto held = acquire(lock_file());
  ASSERT_TRUE(held) << held.error();
  holder.emplace(std::move(*held));
  FakeWaiting clock;
  clock.on_sleep = [&holder](int sleeps) {
    if (sleeps == 3) holder.reset();
  };
  auto second = acquire(lock_file(), clock.waiting());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(clock.sleeps, 3);

  // A moved-from lock holds nothing; the moved-to one keeps the lock.
  ProcessLock moved = std::move(*second);
  EXPECT_FALSE(second->held());
  Waiting no_wait;
  no_wait.timeout = 0s;
  EXPECT_FALSE(acquire(lock_file(), no_wait));
}

TEST_F(ProcessLockTest, AnUnopenableLockFileIsReported) {
  auto missing = acquire(dir_ / "missing" / "tarnix.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "无法打开技能库锁文件 " +
                                        (dir_ / "missing" / "tarnix.lock").string() +
                                        ": No such file or directory (os error 2)");
  // Only a busy lock is a conflict: start-up goes on without it then.
  EXPECT_NE(missing.error().kind(), ErrorKind::Conflict);
}

}  // namespace
}  // namespace tarnix::process_lock
