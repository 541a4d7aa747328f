// Lanes of waiting work on a real thread pool: a lane full of held tasks
// holds no task of another lane, one host holds no more than its share of
// its lane, and a task held back starts once one before it ends.
#include "util/lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_pool.h"

namespace tarnix::lanes {
namespace {

// Tasks that each hold their thread until the gate of their name opens, and
// note when they start and end.
class Gates {
 public:
  std::function<void()> task(const std::string& name) {
    return [this, name] {
      std::unique_lock lock(mu_);
      started_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_.contains(name); });
      ++ended_;
      changed_.notify_all();
    };
  }
  void open(const std::string& name) {
    std::lock_guard lock(mu_);
    open_.insert(name);
    changed_.notify_all();
  }
  // Waits until `count` tasks have started (the bound only ends a failing
  // run), and answers their names in the order they started.
  std::vector<std::string> started_after(std::size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_.size() >= count; });
    return started_;
  }
  void wait_ended(int count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  std::set<std::string> open_;
  int ended_ = 0;
};

std::set<std::string> as_set(const std::vector<std::string>& names) {
  return {names.begin(), names.end()};
}

TEST(Lanes, ALaneFullOfHeldTasksHoldsNoOtherLaneAndAHostOnlyItsShare) {
  Gates gates;
  {
    auto pool = std::make_unique<thread_pool::ThreadPool>(1, "lanes", 16);
    Lanes lanes(
        {{"api", {.in_flight = 3, .per_host = 2}}, {"picture", {.in_flight = 2, .per_host = 1}}},
        "api", [&](std::function<void()> task) { pool->post(std::move(task)); });
    // Pictures that never end hold their lane, one per host.
    lanes.post("picture", "a", gates.task("pic-a1"));
    lanes.post("picture", "a", gates.task("pic-a2"));
    lanes.post("picture", "b", gates.task("pic-b1"));
    lanes.post("picture", "c", gates.task("pic-c1"));
    EXPECT_EQ(as_set(gates.started_after(2)), (std::set<std::string>{"pic-a1", "pic-b1"}));
    EXPECT_EQ(lanes.running("picture"), 2u);

    // API calls start at once beside them, two per host; a lane it does not
    // know is the default one.
    lanes.post("api", "a", gates.task("api-a1"));
    lanes.post("api", "a", gates.task("api-a2"));
    lanes.post("api", "a", gates.task("api-a3"));
    lanes.post("unknown", "b", gates.task("api-b1"));
    auto started = gates.started_after(5);
    EXPECT_EQ(as_set({started.begin() + 2, started.end()}),
              (std::set<std::string>{"api-a1", "api-a2", "api-b1"}));
    EXPECT_EQ(lanes.running("api"), 3u);

    // A task held back starts once one of its lane and host ends: the
    // second picture of host a waits for the first, not for host b's.
    gates.open("pic-b1");
    started = gates.started_after(6);
    EXPECT_EQ(started.at(5), "pic-c1");
    gates.open("pic-a1");
    EXPECT_EQ(gates.started_after(7).at(6), "pic-a2");
    gates.open("api-a1");
    EXPECT_EQ(gates.started_after(8).at(7), "api-a3");
    for (const char* name : {"pic-a2", "pic-c1", "api-a2", "api-a3", "api-b1"}) gates.open(name);
    gates.wait_ended(8);
    pool.reset();  // every task's end is counted once the pool has drained
    EXPECT_EQ(lanes.running("api"), 0u);
    EXPECT_EQ(lanes.running("picture"), 0u);
  }
}

}  // namespace
}  // namespace tarnix::lanes
