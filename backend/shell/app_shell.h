// The desktop shell: the GTK windows, their web views and the application
// handle that commands use to reach them.
//
// The shell owns one WebKit web context on which the "tarnix" scheme is
// registered. start() creates the main window ("main") hidden, with its web
// view loading "tarnix://localhost/index.html" and the IPC bridge attached.
// The window is shown when the interface reports that it is ready
// (restore_main_window(), called by the main_window_ready command) or, if
// that has not happened 10 seconds after start(), by a watchdog, so that the
// window always appears. Closing the main window ends run().
//
// With `automation` set (the --automation flag) WebKit automation is allowed
// on the context, the main view is created as controlled by automation, and
// a WebDriver session gets the main view as its browsing context (the window
// is shown then). Without it, automation stays off.
//
// All AppHandle operations may be called from any thread; the work itself
// happens on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"
#include "lib/dispatcher.h"
#include "shell/bridge.h"
#include "shell/gtk.h"

namespace tarnix::shell {

struct ShellOptions {
  bool automation = false;
  // Where WebKit keeps the pages' persistent data (local storage, IndexedDB,
  // ...) and its caches; WebKit's defaults when empty.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
};

class AppShell final : public ipc::AppHandle {
 public:
  AppShell() = default;
  ~AppShell() override;

  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // Builds the web context and the main window and starts loading the
  // interface. Main thread, after gtk_init, once. `dispatcher` must outlive
  // the shell's windows.
  void start(ShellOptions options, ipc::Dispatcher& dispatcher);

  // Runs the main loop until the main window is closed or the process is
  // asked to stop (SIGINT, SIGTERM), then closes the remaining windows.
  // Returns the process exit code.
  int run();

  void restore_main_window() override;
  bool open_main_inspector() override;
  void emit_all(std::string_view event, const ipc::Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const ipc::Json& payload) override;

 private:
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK (a toplevel)
    WebKitWebView* view = nullptr;
    bool shown = false;
  };

  Window* find(std::string_view label);
  std::optional<std::string> label_of(WebKitWebView* view) const;
  // Creates a window (hidden unless the configuration says visible) whose
  // view loads the configured page of the app's origin.
  void create_window(const app_config::WindowConfig& config);
  void show(Window& window);
  void evaluate(Window& window, const std::string& script);

  static gboolean on_watchdog(gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);

  ShellOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::unique_ptr<Window>> windows_;
  guint watchdog_ = 0;
};

}  // namespace tarnix::shell
