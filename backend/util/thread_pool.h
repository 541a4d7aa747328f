// Thread pools: the worker pool for async commands and the blocking pool for
// file-heavy work, plus run_blocking() to await a result from the latter.
//
// A task that lets an exception escape does not end the process: the pool
// catches it and logs it at error level under the target
// "tarnix_lib::util::thread_pool", then goes on with the next task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnix::thread_pool {

class ThreadPool {
 public:
  // A pool of exactly `threads` threads (at least 1), named "{name}-{i}".
  ThreadPool(std::size_t threads, std::string name);

  // A pool that starts with `threads` threads (at least 1) and adds one
  // whenever a task is posted while every thread is busy, up to
  // `max_threads` (at least `threads`). Threads added stay until the pool
  // is destroyed.
  ThreadPool(std::size_t threads, std::string name, std::size_t max_threads);

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs every task still queued, tasks that those tasks post included, then
  // joins the threads. Must not run on one of the pool's own threads.
  ~ThreadPool();

  // Queues `task` to run on one of the pool's threads. Tasks start in the
  // order they were posted. Thread-safe.
  void post(std::function<void()> task);

  // Number of threads the pool has now.
  std::size_t thread_count() const;

  const std::string& name() const { return name_; }

 private:
  void spawn_locked();
  void run_thread(std::size_t index);

  std::string name_;
  std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The async command runtime: max(2, hardware threads) fixed threads.
ThreadPool& worker_pool();

// The pool for file-heavy and other blocking work: starts with 2 threads
// and grows on demand up to 64.
ThreadPool& blocking_pool();

// Runs `f` on the blocking pool, waits for it and returns its result; an
// exception thrown by `f` is rethrown here (and not logged by the pool).
// Meant for worker-pool threads. Because the blocking pool grows while all
// its threads are busy, a call from a blocking-pool thread waits only when
// all 64 threads are themselves waiting, so nested calls deeper than that
// must not be made.
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  // Shared with the task so the state outlives the worker's last touch of it.
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  std::future<R> result = task->get_future();
  blocking_pool().post([task] { (*task)(); });
  return result.get();
}

}  // namespace tarnix::thread_pool
