#include "shell/main_thread.h"

#include <atomic>
#include <thread>
#include <utility>

#include "shell/gtk.h"

namespace tarnix::shell {

namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_queued(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void delete_queued(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return g_main_thread.load() == std::this_thread::get_id();
}

void run_on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  // g_idle_add_full always queues to the default context, unlike
  // g_main_context_invoke, which runs the task on the calling thread when
  // that thread can acquire an idle context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new std::function<void()>(std::move(task)),
                  delete_queued);
}

}  // namespace tarnix::shell
