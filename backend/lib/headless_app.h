// The windowless application handle, for ipc-call and the tests.
//
// There are no windows: restoring the main window only counts the request,
// there is no inspector (unless the options say otherwise), and events are
// recorded in memory in the order they were sent, for a caller to read.
// Revealing a path goes to the injected function, or without one to
// commands::open_path::default_revealer (xdg-open on the parent folder).
// Notifications are recorded in memory, in the order they were posted, and
// answered by the injected function when there is one (else they succeed).
// Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/app_handle.h"

namespace tarnix::app {

class HeadlessApp final : public ipc::AppHandle {
 public:
  using Reveal = std::function<Result<void>(const std::filesystem::path& absolute)>;
  using Notify = std::function<Result<void>(std::string_view title, std::string_view body)>;

  struct Options {
    // Replaces the default revealer when set.
    Reveal reveal;
    // What open_main_inspector() answers (a windowless app has none).
    bool has_inspector = false;
    // Answers notify() when set; a notification is recorded either way.
    Notify notify;
  };

  // A notification as it was posted.
  struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
  };

  // An event as it was sent: `window` is empty for one sent to every window.
  struct Event {
    std::string window;
    std::string name;
    json::Json payload;
    bool operator==(const Event&) const = default;
  };

  HeadlessApp() = default;
  explicit HeadlessApp(Options options) : options_(std::move(options)) {}

  void restore_main_window() override;
  bool open_main_inspector() override;
  void emit_all(std::string_view event, const json::Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;
  Result<void> reveal_path(const std::filesystem::path& absolute) override;
  // Only counts the request: there is nothing to restart.
  void request_restart() override;
  Result<void> notify(std::string_view title, std::string_view body) override;

  // How often restore_main_window() was called.
  std::size_t restore_requests() const;
  // How often request_restart() was called.
  std::size_t restart_requests() const;
  // Every event sent so far, oldest first.
  std::vector<Event> events() const;
  // Every notification posted so far, oldest first.
  std::vector<Notification> notifications() const;

 private:
  const Options options_;
  mutable std::mutex mu_;
  std::size_t restore_requests_ = 0;
  std::size_t restart_requests_ = 0;
  std::vector<Event> events_;
  std::vector<Notification> notifications_;
};

}  // namespace tarnix::app
