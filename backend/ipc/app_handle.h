// The application handle ("app"): the one way commands and the engine reach
// the windowing shell. The desktop shell implements it on GTK
// (shell/app_shell.h); app/headless_app.h is the windowless implementation
// that ipc-call and the tests use. Every operation may be called from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::ipc {

// A monitor of the desktop: its whole rectangle in physical pixels of the
// desktop coordinate space and its scale factor.
struct Monitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// An image as width, height and tightly packed RGBA rows.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Shows, unminimizes and focuses the main window (the interface's ready
  // report). Does nothing when there is no main window.
  virtual void restore_main_window() = 0;

  // Opens the web inspector of the main window; false when there is none.
  virtual bool open_main_inspector() = 0;

  // Sends an event with its JSON payload to every window's page.
  virtual void emit_all(std::string_view event, const json::Json& payload) = 0;

  // Sends an event to the page of the window with `label` alone.
  virtual void emit_to(std::string_view label, std::string_view event,
                       const json::Json& payload) = 0;

  // Shows the item at the absolute path `absolute` in the file manager.
  // Returns once the request has been handed over (not when the file
  // manager has shown it); the error is the system's text when nothing
  // could be started at all.
  virtual Result<void> reveal_path(const std::filesystem::path& absolute) = 0;

  // Ends the application through the shell's own exit path and starts its
  // executable again (as installed now) with the same arguments. The request
  // is handed to the main loop; the calling command may never be answered.
  virtual void request_restart() = 0;
  // Posts one desktop notification with this title and body and nothing
  // else. Returns once the notification service has taken it; the error is
  // the service's own text when it could not be posted.
  virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
  // ---- Windows by label. The actions below are handed to the windowing
  // thread and never wait for it, so a caller holding a lock cannot stall
  // the main thread's own work; each does nothing for a missing window and
  // its failure is not reported. Sizes are logical pixels, positions
  // physical (the window's outer top-left corner).
  virtual void set_window_min_size(std::string_view label, double width, double height) = 0;
  virtual void set_window_size(std::string_view label, double width, double height) = 0;
  virtual void set_window_position(std::string_view label, int x, int y) = 0;
  virtual void center_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;

  // Whether a window with `label` exists. Answered without the main thread.
  virtual bool has_window(std::string_view label) = 0;
  // Builds the window `label` of the built-in configuration, hidden, when it
  // does not exist; the error text when it cannot be built (or the label is
  // not one of the configuration).
  virtual Result<void> build_window(std::string_view label) = 0;
  // Whether the window is visible / has the keyboard focus; an error text
  // when there is no such window. May wait for the main thread: never call
  // them holding a lock the main thread may need.
  virtual Result<bool> window_visible(std::string_view label) = 0;
  virtual Result<bool> window_focused(std::string_view label) = 0;

  // The monitors in a stable order. Answered without the main thread.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The mouse pointer position, physical pixels. May wait for the main thread.
  virtual Result<std::pair<double, double>> pointer_position() = 0;

  // ---- The clipboard (CLIPBOARD selection). Both may wait for the main
  // thread and must not be called on it.
  // Its image; an error text when it holds none or cannot be read.
  virtual Result<RgbaImage> clipboard_image() = 0;
  // Puts a picture (encoded image file bytes, e.g. PNG) on it.
  virtual Result<void> set_clipboard_picture(const std::string& encoded) = 0;

  // ---- System-wide keyboard shortcuts. `accelerator` is the interface's
  // form ("Alt+X"). The handler receives true for a press and false for a
  // release, on the main thread. Registering fails with an error text when
  // the accelerator cannot be parsed or another program holds it.
  using ShortcutHandler = std::function<void(bool pressed)>;
  virtual Result<void> register_shortcut(const std::string& accelerator,
                                         ShortcutHandler handler) = 0;
  virtual Result<void> unregister_shortcut(const std::string& accelerator) = 0;
};

}  // namespace tarnix::ipc
