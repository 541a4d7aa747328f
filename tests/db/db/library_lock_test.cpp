// DbState's library lock with a real database and a real lock file held by
// this test: a change waits for the holder and, when the (injected) clock
// passes the time-out, fails with the text; a read never waits.
//
// DbState's read connections beside its one writer, on a real database
// file: a read neither waits for a change in progress nor sees any part of
// it, keeps one snapshot for its whole guard, writes nothing, and a
// poisoned writer still refuses every user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
  EXPECT_EQ(saved.error().text(),
            "另一个 Brevandor 进程正在修改技能库，等待 30 秒后仍未完成，请稍后重试");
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

class ReadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = init_database(dir_ / kDatabaseFileName);
    ASSERT_TRUE(conn) << conn.error().display();
    ASSERT_TRUE(conn->exec("CREATE TABLE pairs (id INTEGER PRIMARY KEY, half TEXT NOT NULL)"));
    state_ = std::make_unique<DbState>(std::move(*conn), dir_ / kLockFileName);
  }

  // The rows of `pairs` as the connection sees them.
  static std::int64_t rows(Connection& conn) {
    auto stmt = conn.prepare("SELECT count(*) FROM pairs");
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->int64(0).value_or(-1);
  }

  // Counts the rows through a read taken on another thread.
  std::int64_t rows_read_elsewhere() {
    return std::async(std::launch::async,
                      [this] {
                        auto read = state_->lock(Access::Read);
                        EXPECT_TRUE(read) << read.error();
                        return read ? rows(**read) : -1;
                      })
        .get();
  }

  testing::TempDir dir_;
  std::unique_ptr<DbState> state_;
};

TEST_F(ReadPoolTest, AReadDuringAChangeAnswersAtOnceWithTheLastCommit) {
  {
    auto change = state_->lock(Access::Change);
    ASSERT_TRUE(change) << change.error();
    ASSERT_TRUE((*change)->exec("BEGIN"));
    ASSERT_TRUE((*change)->exec("INSERT INTO pairs (half) VALUES ('left'), ('right')"));
    // The writer is held, its change half done: a read on another thread
    // answers (it would wait for the writer forever otherwise) and sees
    // none of the change.
    EXPECT_EQ(rows_read_elsewhere(), 0);
    ASSERT_TRUE((*change)->exec("COMMIT"));
    EXPECT_EQ(rows_read_elsewhere(), 2);
  }
  // A status command as the page issues it, while another task holds the
  // writer for its change.
  auto change = state_->lock(Access::Change);
  ASSERT_TRUE(change) << change.error();
  auto status = std::async(std::launch::async, [this] {
                  return library::scan::get_skill_scan_state(*state_);
                }).get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->last_scan_paths.empty());
}

TEST_F(ReadPoolTest, AReadKeepsOneSnapshotUntilItsGuardIsReleased) {
  {
    auto read = state_->lock(Access::Read);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(rows(**read), 0);
    std::async(std::launch::async, [this] {
      auto change = state_->lock(Access::Change);
      ASSERT_TRUE(change) << change.error();
      ASSERT_TRUE((*change)->exec("INSERT INTO pairs (half) VALUES ('left'), ('right')"));
    }).get();
    // Committed meanwhile, yet this read goes on seeing the database as its
    // first statement found it.
    EXPECT_EQ(rows(**read), 0);
  }
  auto read = state_->lock(Access::Read);  // a new read, on the same connection
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(rows(**read), 2);
}

TEST_F(ReadPoolTest, AReadWritesNothing) {
  auto read = state_->lock(Access::Read);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE((*read)->exec("INSERT INTO pairs (half) VALUES ('stray')"));
  EXPECT_EQ(rows(**read), 0);
}

TEST_F(ReadPoolTest, ReadsHoldConnectionsOfTheirOwnAndGiveThemBack) {
  std::vector<DbState::AccessGuard> held;
  std::set<Connection*> connections;
  for (std::size_t i = 0; i < DbState::kMaxReaders; ++i) {
    auto read = state_->lock(Access::Read);
    ASSERT_TRUE(read) << read.error();
    connections.insert(&**read);
    held.push_back(std::move(*read));
  }
  EXPECT_EQ(connections.size(), DbState::kMaxReaders);
  {
    auto writer = state_->lock(Access::Change);
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_FALSE(connections.contains(&**writer));
  }
  // One read ends; the next read gets its connection again, with the
  // transaction of the read before it ended.
  Connection* const given_back = &*held.back();
  held.pop_back();
  auto next = state_->lock(Access::Read);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(&**next, given_back);
  EXPECT_EQ(rows(**next), 0);
}

TEST_F(ReadPoolTest, AFailedReadLeavesTheWriterUsable) {
  {
    auto read = state_->lock(Access::Read);
    ASSERT_TRUE(read) << read.error();
    read->poison();
  }
  EXPECT_FALSE(state_->is_poisoned());
  auto read = state_->lock(Access::Read);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(rows(**read), 0);
}

TEST_F(ReadPoolTest, APoisonedWriterRefusesReadsAndChanges) {
  {
    auto change = state_->lock(Access::Change);
    ASSERT_TRUE(change) << change.error();
    change->poison();
  }
  for (const Access access : {Access::Read, Access::Change}) {
    auto refused = state_->lock(access);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "poisoned lock: another task failed inside");
  }
}

TEST(ReadPoolInMemoryTest, ADatabaseWithoutAFileReadsThroughTheWriter) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  DbState state(std::move(*conn));
  Connection* writer = nullptr;
  {
    auto change = state.lock(Access::Change);
    ASSERT_TRUE(change) << change.error();
    writer = &**change;
  }
  auto read = state.lock(Access::Read);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(&**read, writer);
}

}  // namespace
}  // namespace tarnix::db
