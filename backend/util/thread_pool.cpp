#include "util/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <exception>
#include <system_error>

#include "util/log.h"

namespace tarnix::thread_pool {
namespace {

constexpr std::string_view kTarget = "tarnix_lib::util::thread_pool";

// The pool whose thread this is, if any.
thread_local const ThreadPool* current_pool = nullptr;

void set_thread_name(const std::string& name) {
  // Linux limits thread names to 15 bytes.
  const std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads, std::string name)
    : ThreadPool(threads, std::move(name), threads) {}

ThreadPool::ThreadPool(std::size_t threads, std::string name, std::size_t max_threads,
                       std::chrono::milliseconds retire_after)
    : name_(std::move(name)), retire_after_(retire_after) {
  threads = std::max<std::size_t>(threads, 1);
  min_threads_ = threads;
  max_threads_ = std::max(max_threads, threads);
  // Make sure the log exists before (and so outlives) any pool task.
  (void)log::level();
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < threads; ++i) spawn_locked();
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  // Threads are only added under mu_ by post(); once every thread has seen
  // stopping_ with an empty queue no task is left that could post, and no
  // thread retires while stopping: the map is empty after the last join.
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) break;
      thread = std::move(threads_.begin()->second);
      threads_.erase(threads_.begin());
    }
    if (thread.joinable()) thread.join();
  }
  join_retired();
}

void ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_.size() < max_threads_) spawn_locked();
  }
  ready_.notify_one();
  join_retired();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

bool ThreadPool::runs_on_current_thread() const {
  return current_pool == this;
}

void ThreadPool::spawn_locked() {
  const std::size_t index = next_index_++;
  threads_.emplace(index, std::thread([this, index] { run_thread(index); }));
}

void ThreadPool::join_retired() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mu_);
    ended.swap(retired_);
  }
  // Each has let go of mu_ for good: it only returns from run_thread.
  for (auto& thread : ended) {
    if (thread.joinable()) thread.join();
  }
}

void ThreadPool::run_thread(std::size_t index) {
  set_thread_name(name_ + "-" + std::to_string(index));
  current_pool = this;
  std::unique_lock lock(mu_);
  const auto has_work = [this] { return stopping_ || !queue_.empty(); };
  for (;;) {
    ++idle_;
    bool woken = true;
    if (max_threads_ > min_threads_) {
      woken = ready_.wait_for(lock, retire_after_, has_work);
    } else {
      ready_.wait(lock, has_work);
    }
    --idle_;
    if (!woken) {
      if (threads_.size() <= min_threads_) continue;
      // Idle for its time in a pool above its size: this thread ends, to
      // be joined by the next post() or the destructor.
      const auto self = threads_.find(index);
      retired_.push_back(std::move(self->second));
      threads_.erase(self);
      return;
    }
    if (queue_.empty()) return;  // stopping and drained
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error(kTarget, "task on pool {} failed: {}", name_, e.what());
    } catch (...) {
      log::error(kTarget, "task on pool {} failed with a non-standard exception", name_);
    }
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
}

ThreadPool& worker_pool() {
  // Commands run here, and some hold their thread for seconds (a refreshing
  // listing, a scan): the pool grows while every thread is busy, so that a
  // short command never waits behind long ones, even where the machine has
  // only two processors.
  static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()), "worker",
                         std::max(kWorkerPoolMaxThreads, std::thread::hardware_concurrency()));
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool(2, "blocking", 64);
  return pool;
}

ThreadPool& network_pool() {
  static ThreadPool pool(1, "network", 64);
  return pool;
}

unsigned usable_processors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

namespace {

// Raises the niceness of the calling thread (alone: on Linux each thread
// has its own) by `more`, up to the highest there is. Best effort: a
// refusal leaves it as it was.
void lower_own_thread_priority(int more) {
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + more, 19));
}

void run_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& work,
                         bool background) {
  std::vector<std::exception_ptr> failures(count);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&, i] {
        if (background) lower_own_thread_priority(kBackgroundNiceness);
        guarded(i);
      });
    } catch (const std::system_error&) {
      guarded(i);  // no thread to be had: do it here
    }
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

void run_each_concurrently(std::size_t count, const std::function<void(std::size_t)>& work) {
  run_each_on_threads(count, work, false);
}

void run_each_in_background(std::size_t count, const std::function<void(std::size_t)>& work) {
  run_each_on_threads(count, work, true);
}

}  // namespace tarnix::thread_pool
