// Thread pools: the worker pool for async commands and the blocking pool for
// file-heavy work, plus run_blocking() to await a result from the latter.
//
// A task that lets an exception escape does not end the process: the pool
// catches it and logs it at error level under the target
// "tarnix_lib::util::thread_pool", then goes on with the next task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tarnix::thread_pool {

class ThreadPool {
 public:
  // A pool of exactly `threads` threads (at least 1), named "{name}-{i}".
  ThreadPool(std::size_t threads, std::string name);

  // A pool that starts with `threads` threads (at least 1) and adds one
  // whenever a task is posted while every thread is busy, up to
  // `max_threads` (at least `threads`). A thread beyond the first `threads`
  // that has waited `retire_after` for a task ends (a burst's threads do
  // not stay); the pool never falls below `threads`.
  ThreadPool(std::size_t threads, std::string name, std::size_t max_threads,
             std::chrono::milliseconds retire_after = kRetireAfter);

  // How long a thread beyond a growing pool's first ones waits idle before
  // it ends, unless the pool says otherwise.
  static constexpr std::chrono::milliseconds kRetireAfter{30'000};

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

  // True when called on one of this pool's threads.
  bool runs_on_current_thread() const;

 private:
  void spawn_locked();
  void run_thread(std::size_t index);
  // Joins the threads that have ended (after retiring).
  void join_retired();

  std::string name_;
  std::size_t min_threads_;
  std::size_t max_threads_;
  std::chrono::milliseconds retire_after_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::map<std::size_t, std::thread> threads_;  // by index
  std::vector<std::thread> retired_;            // ended, not yet joined
  std::size_t next_index_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The most threads the command pool grows to while its threads are busy.
inline constexpr unsigned kWorkerPoolMaxThreads = 16;

// The async command runtime: starts with max(2, hardware threads) threads
// and grows while every one is busy, up to max(kWorkerPoolMaxThreads,
// hardware threads); threads past the first end once idle.
ThreadPool& worker_pool();

// The pool for file-heavy and other blocking work: starts with 2 threads
// and grows on demand up to 64; threads past the first 2 end once idle.
ThreadPool& blocking_pool();

// The pool for commands that mostly wait on a network peer: starts with one
// thread and grows on demand up to 64, so that waits hold neither the
// worker pool nor the blocking pool; threads past the first end once idle.
ThreadPool& network_pool();

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// run_blocking() without its handling of exceptions.
template <class F>
auto run_blocking_rethrowing(F&& f) -> std::invoke_result_t<F> {
  if (blocking_pool().runs_on_current_thread()) return std::forward<F>(f)();
  using R = std::invoke_result_t<F>;
  // Shared with the task so the state outlives the worker's last touch of it.
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  std::future<R> result = task->get_future();
  blocking_pool().post([task] { (*task)(); });
  return result.get();
}

}  // namespace detail

// Runs `f` on the blocking pool, waits for it and returns its result. Meant
// for worker-pool threads (async commands) that hand file-heavy work over.
// Called on a blocking-pool thread, `f` runs right there instead, so that a
// pool whose threads all wait on work of their own never stalls.
//
// When `f` answers a Result, so does this, whatever happens: an exception
// thrown by `f` becomes the error "blocking task failed: {what}" of kind
// Interrupted (and is not logged by the pool). For any other `f` the exception is rethrown
// here.
template <class F>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
  if constexpr (detail::IsResult<std::invoke_result_t<F>>::value) {
    try {
      return detail::run_blocking_rethrowing(std::forward<F>(f));
    } catch (const std::exception& e) {
      return Err(ErrorKind::Interrupted, std::string("blocking task failed: ") + e.what());
    } catch (...) {
      return Err(ErrorKind::Interrupted, "blocking task failed");
    }
  } else {
    return detail::run_blocking_rethrowing(std::forward<F>(f));
  }
}

// The processors this process may run on (its affinity mask, which a
// container's or a user's limit narrows), at least 1; what the system has
// when the mask cannot be read. Work spread "a thread per processor" is
// spread over these: threads beyond them only wait their turn.
unsigned usable_processors();

// Runs work(0) .. work(count - 1), each on a thread of its own (on this
// thread when no thread can be had), and waits for all of them: for a few
// independent pieces of blocking work, such as probes that may each wait on
// a slow tool or walks bound by file-system calls. The first exception
// thrown by any `work` is rethrown here once all have ended.
void run_each_concurrently(std::size_t count, const std::function<void(std::size_t)>& work);

// run_each_concurrently for work the user does not wait on while it runs
// (a library listing's health checks): each thread of its own runs at a
// lower scheduling priority (kBackgroundNiceness more than this thread's),
// so that what the interface waits for meanwhile, a listing as stored among
// it, gets the processors first. Work done on this thread, when no thread
// can be had, keeps its priority.
inline constexpr int kBackgroundNiceness = 10;
void run_each_in_background(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace tarnix::thread_pool
