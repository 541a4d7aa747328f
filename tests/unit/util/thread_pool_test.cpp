#include "util/thread_pool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"
#include "util/result.h"

namespace tarnix::thread_pool {
namespace {

TEST(ThreadPool, RunsManyTasks) {
  std::atomic<int> done{0};
  {
    ThreadPool pool(4, "test");
    EXPECT_EQ(pool.thread_count(), 4u);
    for (int i = 0; i < 10000; ++i) pool.post([&] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 10000);
}

TEST(ThreadPool, DestructorDrainsQueuedAndFollowUpTasks) {
  std::atomic<int> done{0};
  std::latch release(1);
  {
    ThreadPool pool(1, "drain");
    pool.post([&] { release.wait(); });  // holds the only thread while the queue fills
    for (int i = 0; i < 100; ++i) {
      pool.post([&] {
        done.fetch_add(1);
        pool.post([&] { done.fetch_add(1); });
      });
    }
    release.count_down();
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(ThreadPool, SingleThreadRunsInPostOrder) {
  std::vector<int> order;
  {
    ThreadPool pool(1, "order");
    for (int i = 0; i < 50; ++i) pool.post([&order, i] { order.push_back(i); });
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, GrowsWhileAllThreadsAreBusy) {
  // Each task holds its thread until released, so a pool that grows has a
  // thread for every task posted (up to its maximum) by the time post()
  // returns. One that did not grow would fail here, not hang: the tasks
  // still run one after the other once released.
  std::latch release(1);
  std::atomic<int> done{0};
  {
    ThreadPool pool(1, "grow", 4);
    for (int i = 0; i < 6; ++i) {
      pool.post([&] {
        release.wait();
        done.fetch_add(1);
      });
      EXPECT_GE(pool.thread_count(), std::min<std::size_t>(i + 1, 4)) << "after task " << i;
      EXPECT_LE(pool.thread_count(), 4u) << "after task " << i;
    }
    release.count_down();
  }
  EXPECT_EQ(done.load(), 6);
}

TEST(ThreadPool, ThreadsOfABurstEndOnceIdleAndThePoolGrowsAgain) {
  ThreadPool pool(1, "retire", 6, std::chrono::milliseconds(1));
  const auto burst = [&] {
    std::latch release(1);
    std::atomic<int> done{0};
    for (int i = 0; i < 6; ++i) {
      pool.post([&] {
        release.wait();
        done.fetch_add(1);
      });
    }
    EXPECT_EQ(pool.thread_count(), 6u);
    release.count_down();
    // Once the tasks are done the burst's threads go, down to the first.
    // (The bound only ends a failing run.)
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((done.load() < 6 || pool.thread_count() > 1) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(pool.thread_count(), 1u);
  };
  burst();
  burst();
  std::atomic<bool> ran{false};
  pool.post([&] { ran = true; });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ran && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(ran);
}

TEST(ThreadPool, FixedPoolDoesNotGrow) {
  ThreadPool pool(2, "fixed");
  std::latch release(1);
  for (int i = 0; i < 10; ++i) pool.post([&] { release.wait(); });
  EXPECT_EQ(pool.thread_count(), 2u);
  release.count_down();
}

TEST(ThreadPool, EscapingExceptionIsLoggedAndThePoolGoesOn) {
  testing::TempDir dir;
  log::init(dir.path());
  std::atomic<int> done{0};
  {
    ThreadPool pool(1, "throws");
    pool.post([] { throw std::runtime_error("task broke"); });
    pool.post([] { throw 7; });
    pool.post([&] { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 1);
  log::flush();
  std::ifstream in(dir / "brevandor.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[ERROR][tarnix_lib::util::thread_pool] task on pool throws failed: "
                            "task broke"),
            std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("[ERROR][tarnix_lib::util::thread_pool] task on pool throws failed "
                            "with a non-standard exception"),
            std::string::npos)
      << text.str();
}

TEST(RunBlocking, ReturnsTheValue) {
  EXPECT_EQ(run_blocking([] { return 41 + 1; }), 42);
  EXPECT_EQ(run_blocking([] { return std::string("text"); }), "text");
  auto owned = run_blocking([] { return std::make_unique<int>(5); });
  ASSERT_TRUE(owned);
  EXPECT_EQ(*owned, 5);
  int touched = 0;
  run_blocking([&] { touched = 1; });
  EXPECT_EQ(touched, 1);
}

TEST(RunBlocking, RunsOnAnotherThread) {
  const auto caller = std::this_thread::get_id();
  EXPECT_NE(run_blocking([] { return std::this_thread::get_id(); }), caller);
}

TEST(RunBlocking, PropagatesTheException) {
  EXPECT_THROW(run_blocking([]() -> int { throw std::invalid_argument("bad input"); }),
               std::invalid_argument);
  try {
    run_blocking([] { throw std::runtime_error("exact text"); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "exact text");
  }
}

TEST(RunBlocking, FromWorkerThreadsAndNested) {
  std::atomic<int> sum{0};
  std::latch done(16);
  for (int i = 0; i < 16; ++i) {
    worker_pool().post([&, i] {
      // A nested call from a blocking-pool thread: the pool grows instead of
      // waiting on itself.
      sum.fetch_add(run_blocking([i] { return run_blocking([i] { return i; }); }));
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(sum.load(), 120);
}

// Called from a blocking-pool thread, the work runs right there: a full pool
// whose threads all wait on work of their own can never stall.
TEST(RunBlocking, RunsInlineOnABlockingPoolThread) {
  const bool same_thread = run_blocking([] {
    const auto outer = std::this_thread::get_id();
    return run_blocking([] { return std::this_thread::get_id(); }) == outer;
  });
  EXPECT_TRUE(same_thread);
}

// Work that answers a Result answers one whatever happens: a task that throws
// gives an error of kind Interrupted instead of an exception; the task's own
// errors pass as they are.
TEST(RunBlocking, AResultTaskThatThrowsAnswersAnErrorText) {
  EXPECT_EQ(run_blocking([]() -> Result<int> { return 7; }), 7);
  EXPECT_EQ(run_blocking([]() -> Result<int> { return Err("refused"); }).error().text(), "refused");
  EXPECT_EQ(
      run_blocking([]() -> Result<int> { return Err(ErrorKind::NotFound, "gone"); }).error().kind(),
      ErrorKind::NotFound);
  Result<int> broken = Err("");
  EXPECT_NO_THROW(broken = run_blocking([]() -> Result<int> { throw std::runtime_error("boom"); }));
  EXPECT_EQ(broken.error().text(), "blocking task failed: boom");
  EXPECT_EQ(broken.error().kind(), ErrorKind::Interrupted);
  Result<void> odd = Ok();
  EXPECT_NO_THROW(odd = run_blocking([]() -> Result<void> { throw 5; }));
  EXPECT_EQ(odd.error().text(), "blocking task failed");
  EXPECT_EQ(odd.error().kind(), ErrorKind::Interrupted);
}

TEST(Pools, HaveTheirSizes) {
  EXPECT_GE(worker_pool().thread_count(), 2u);
  EXPECT_GE(worker_pool().thread_count(), std::thread::hardware_concurrency());
  EXPECT_GE(blocking_pool().thread_count(), 1u);
  EXPECT_LE(blocking_pool().thread_count(), 64u);
}

// Commands hold their worker for as long as they run: with every thread
// the pool starts with held by a long command, a short one still gets a
// thread of its own and answers before any long one ends.
TEST(Pools, AShortCommandRunsWhileLongOnesHoldEveryStartingWorker) {
  const std::size_t held = std::max(2u, std::thread::hardware_concurrency());
  std::latch release(1);
  std::latch ended(static_cast<std::ptrdiff_t>(held));
  for (std::size_t i = 0; i < held; ++i) {
    worker_pool().post([&] {
      release.wait();
      ended.count_down();
    });
  }
  std::promise<void> short_one;
  auto answered = short_one.get_future();
  worker_pool().post([&] { short_one.set_value(); });
  // The wait is a bound against hanging, not a window: the long tasks
  // never end before the latch is released.
  const bool ran_first = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.count_down();
  EXPECT_TRUE(ran_first) << "a short task waited behind " << held << " long ones";
  answered.wait();
  ended.wait();  // no task is left reading the latches
}

// Work spread a thread per processor counts the processors the process may
// run on, not every processor of the machine: each width of mask, down to
// one processor, is what it answers.
TEST(UsableProcessors, FollowTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  }
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(usable_processors(), allowed.size());
  for (const std::size_t width : {std::size_t{1}, std::size_t{2}}) {
    if (width > allowed.size()) continue;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (std::size_t i = 0; i < width; ++i) CPU_SET(allowed[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof(narrow), &narrow), 0);
    EXPECT_EQ(usable_processors(), width);
    ASSERT_EQ(sched_setaffinity(0, sizeof(original), &original), 0);
  }
}

// The niceness of the calling thread alone.
int own_thread_niceness() {
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(RunEachInBackground, RunsEachOnALowerPriorityThreadAndLeavesTheCallersAsItWas) {
  const int caller = own_thread_niceness();
  struct Case {
    bool background;
    int expected;
  };
  for (const Case c :
       {Case{true, std::min(caller + kBackgroundNiceness, 19)}, Case{false, caller}}) {
    std::vector<int> seen(3, -100);
    std::vector<std::thread::id> ran_on(3);
    auto work = [&](std::size_t i) {
      seen[i] = own_thread_niceness();
      ran_on[i] = std::this_thread::get_id();
    };
    if (c.background) {
      run_each_in_background(3, work);
    } else {
      run_each_concurrently(3, work);
    }
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(seen[i], c.expected) << "background " << c.background << ", piece " << i;
      EXPECT_NE(ran_on[i], std::this_thread::get_id());
    }
    EXPECT_EQ(own_thread_niceness(), caller);
  }
}

TEST(RunEachInBackground, RethrowsAPiecesException) {
  EXPECT_THROW(run_each_in_background(2,
                                      [](std::size_t i) {
                                        if (i == 1) throw std::runtime_error("piece");
                                      }),
               std::runtime_error);
}

}  // namespace
}  // namespace tarnix::thread_pool
