// A quick-capture world for the tests: a CaptureState whose threads are
// kept for the test to join, and a headless app with the quick-import
// window and one 1920 x 1080 monitor.
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/headless_app.h"
#include "library/capture/state.h"

namespace tarnix::library::capture {

struct CaptureWorld {
  CaptureWorld() {
    app.add_window(kQuickWindow);
    app.set_monitors(std::vector<ipc::Monitor>{{0, 0, 1920, 1080, 1}});
    state.spawn = [this](std::function<void()> task) {
      if (refuse_threads) return false;
      std::lock_guard lock(mu);
      threads.emplace_back(std::move(task));
      return true;
    };
  }
  ~CaptureWorld() { join(); }

  // Joins every thread started so far, and those they start.
  void join() {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(mu);
        batch.swap(threads);
      }
      if (batch.empty()) return;
      for (auto& t : batch) t.join();
    }
  }

  // The events sent so far as "window event payload".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : app.events())
      out.push_back(e.window + " " + e.name + " " + e.payload.dump());
    return out;
  }

  app::HeadlessApp app;
  CaptureState state;
  bool refuse_threads = false;
  std::mutex mu;
  std::vector<std::thread> threads;
};

}  // namespace tarnix::library::capture
