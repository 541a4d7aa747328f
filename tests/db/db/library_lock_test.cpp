// DbState's library lock with a real database and a real lock file held by
// this test: a change waits for the holder and, when the (injected) clock
// passes the time-out, fails with the text; a read never waits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "library/scan.h"
#include "support/temp_dir.h"
#include "util/process_lock.h"

namespace tarnix::db {
namespace {

namespace fs = std::filesystem;
using library::scan::get_skill_scan_state;
using library::scan::save_skill_scan_state;
using namespace std::chrono_literals;

class LibraryLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = init_database(dir_ / kDatabaseFileName);
    ASSERT_TRUE(conn) << conn.error().display();
    process_lock::Waiting waiting;
    waiting.now = [this] { return now_; };
    waiting.sleep = [this](process_lock::Waiting::Clock::duration d) {
      now_ += d;
      if (++sleeps_ == release_at_) holder_.reset();
    };
    state_ = std::make_unique<DbState>(std::move(*conn), lock_file(), waiting);

    auto held = process_lock::acquire(lock_file());
    ASSERT_TRUE(held) << held.error();
    holder_.emplace(std::move(*held));
  }

  fs::path lock_file() const { return dir_ / kLockFileName; }
  std::vector<std::string> stored_paths() {
    auto stored = get_skill_scan_state(*state_);
    EXPECT_TRUE(stored) << stored.error();
    return stored ? stored->last_scan_paths : std::vector<std::string>{};
  }

  testing::TempDir dir_;
  std::unique_ptr<DbState> state_;
  std::optional<process_lock::ProcessLock> holder_;  // another process's change
  process_lock::Waiting::Clock::time_point now_{};
  int sleeps_ = 0;
  int release_at_ = -1;
};

TEST_F(LibraryLockTest, AChangeWaitsForTheHolderAndGivesUpAfterTheTimeOut) {
  auto saved = save_skill_scan_state(*state_, {{"/a", 1}}, {"/skills"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "另一个 Brevandor 进程正在修改技能库，等待 30 秒后仍未完成，请稍后重试");
  EXPECT_EQ(now_.time_since_epoch(), 30s);
  // Nothing was written, and the connection lock is free again (reads
  // do not wait for the library lock).
  const int sleeps = sleeps_;
  EXPECT_EQ(stored_paths(), std::vector<std::string>{});
  EXPECT_EQ(sleeps_, sleeps);
  EXPECT_FALSE(state_->is_poisoned());
}

TEST_F(LibraryLockTest, AChangeRunsOnceTheHolderLetsGoAndReleasesTheLockAfterwards) {
  release_at_ = 4;
  auto saved = save_skill_scan_state(*state_, {{"/a", 1}}, {"/skills"});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(sleeps_, 4);
  EXPECT_EQ(stored_paths(), std::vector<std::string>{"/skills"});

  process_lock::Waiting no_wait;
  no_wait.timeout = 0s;
  EXPECT_TRUE(process_lock::acquire(lock_file(), no_wait));
}

TEST_F(LibraryLockTest, DeferredStartUpStepsRunOnceUnderTheFirstChange) {
  int runs = 0;
  bool held_during_run = false;
  state_->defer_until_first_change([&](Connection&) {
    ++runs;
    process_lock::Waiting no_wait;
    no_wait.timeout = 0s;
    held_during_run = !process_lock::acquire(lock_file(), no_wait);
  });
  // Reads neither wait for the holder nor run the steps.
  EXPECT_EQ(stored_paths(), std::vector<std::string>{});
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(sleeps_, 0);

  release_at_ = 1;
  ASSERT_TRUE(save_skill_scan_state(*state_, {{"/a", 1}}, {"/skills"}));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(held_during_run);
  ASSERT_TRUE(save_skill_scan_state(*state_, {{"/a", 1}}, {"/b"}));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace tarnix::db
