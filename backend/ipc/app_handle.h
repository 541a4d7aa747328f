// The application handle ("app"): the one way commands and the engine reach
// the windowing shell. The desktop shell implements it on GTK
// (shell/app_shell.h); lib/headless_app.h is the windowless implementation
// that ipc-call and the tests use. Every operation may be called from any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::ipc {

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
};

}  // namespace tarnix::ipc
