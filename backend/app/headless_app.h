// The windowless application handle, for ipc-call and the tests.
//
// There are no windows of its own: restoring the main window only counts the
// request, there is no inspector (unless the options say otherwise), and
// events are recorded in memory in the order they were sent, for a caller
// to read. A caller (a test) may add windows, which are then plain records:
// every window action is applied to its record and logged in order, e.g.
// "quick-import size 360x280" or "quick-import show". build_window() adds a
// record unless the caller made building fail. Monitors, the pointer and the
// clipboard image are what the caller set (none at first: the queries then
// fail); a picture put on the clipboard is recorded and becomes the
// clipboard's image, 0 x 0 with the picture's bytes as its pixels. Shortcuts are a set of
// accelerator texts with their handlers; an accelerator the caller marked
// as held elsewhere fails to register with the text it gave.
// Revealing a path goes to the injected function, or without one to
// platform::file_manager::reveal (xdg-open on the parent folder).
// Notifications are recorded in memory, in the order they were posted, and
// answered by the injected function when there is one (else they succeed).
// Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

  // A window's record.
  struct WindowRecord {
    bool visible = false;
    bool focused = false;
    double min_width = 0;
    double min_height = 0;
    double width = 0;
    double height = 0;
    std::optional<std::pair<int, int>> position;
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

  void set_window_min_size(std::string_view label, double width, double height) override;
  void set_window_size(std::string_view label, double width, double height) override;
  void set_window_position(std::string_view label, int x, int y) override;
  void center_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  bool has_window(std::string_view label) override;
  Result<void> build_window(std::string_view label) override;
  Result<bool> window_visible(std::string_view label) override;
  Result<bool> window_focused(std::string_view label) override;
  Result<std::vector<ipc::Monitor>> monitors() override;
  Result<std::pair<double, double>> pointer_position() override;
  Result<ipc::RgbaImage> clipboard_image() override;
  Result<void> set_clipboard_picture(const std::string& encoded) override;
  Result<void> register_shortcut(const std::string& accelerator, ShortcutHandler handler) override;
  Result<void> unregister_shortcut(const std::string& accelerator) override;

  // ---- The caller's side of the window, screen, clipboard and shortcut
  // records.
  void add_window(std::string_view label);
  void add_window(std::string_view label, WindowRecord record);
  std::optional<WindowRecord> window(std::string_view label) const;
  // Window actions in order, as "<label> <action>".
  std::vector<std::string> window_log() const;
  void clear_window_log();
  // The error build_window() answers from now on (none: it builds).
  void fail_window_builds(std::optional<std::string> error);
  void set_monitors(std::optional<std::vector<ipc::Monitor>> monitors);
  void set_pointer(std::optional<std::pair<double, double>> pointer);
  void set_clipboard_image(std::optional<ipc::RgbaImage> image);
  // The pictures put on the clipboard, oldest first.
  std::vector<std::string> clipboard_pictures() const;
  // Registration of `accelerator` fails with `error` from now on.
  void hold_shortcut_elsewhere(const std::string& accelerator, std::string error);
  // The registered accelerators.
  std::vector<std::string> shortcuts() const;
  // Register and unregister calls in order: "+Alt+X", "-Alt+X".
  std::vector<std::string> shortcut_log() const;
  // Runs the handler of a registered accelerator; false when there is none.
  bool press_shortcut(const std::string& accelerator, bool pressed);

  // How often restore_main_window() was called.
  std::size_t restore_requests() const;
  // How often request_restart() was called.
  std::size_t restart_requests() const;
  // Every event sent so far, oldest first.
  std::vector<Event> events() const;
  // Every notification posted so far, oldest first.
  std::vector<Notification> notifications() const;

 private:
  // Applies a window action to the record of `label` and logs it.
  void act(std::string_view label, const std::string& text,
           const std::function<void(WindowRecord&)>& apply);

  const Options options_;
  mutable std::mutex mu_;
  std::size_t restore_requests_ = 0;
  std::size_t restart_requests_ = 0;
  std::vector<Event> events_;
  std::vector<Notification> notifications_;
  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<std::string> window_log_;
  std::optional<std::string> build_error_;
  std::optional<std::vector<ipc::Monitor>> monitors_;
  std::optional<std::pair<double, double>> pointer_;
  std::optional<ipc::RgbaImage> clipboard_;
  std::vector<std::string> pictures_;
  std::map<std::string, ShortcutHandler> shortcuts_;
  std::map<std::string, std::string> held_elsewhere_;
  std::vector<std::string> shortcut_log_;
};

}  // namespace tarnix::app
