// The desktop shell: the GTK windows, their web views, the tray and the
// application handle that commands use to reach them.
//
// The shell owns one WebKit web context on which the "tarnix" scheme is
// registered. start() creates both windows of the built-in configuration,
// "main" and "quick-import", hidden, each with a web view for
// "tarnix://localhost/index.html" and the IPC bridge attached. The main
// window's page loads at once; another window's page (and with it its web
// process) only when that window is first shown or first sent an event of
// its own (emit_to). Events sent to a window whose page has not finished
// loading are held and handed to it, in order, once it has; a broadcast
// (emit_all) skips a window whose page has not been asked for, since that
// page starts from the current state when it loads. Nothing shows
// a window by itself: the main window is shown by restore_main_window()
// (the interface's ready report, the tray, a second launch) or by the
// start-up watchdog, which looks once, 10 seconds (or the seconds it was
// given) after start_watchdog(), and shows the main window if it is not
// visible then (recording what it found either way). Closing a window only
// hides it (the quick-import window first gets the event
// "quick-import://window-hidden"); the process ends through quit() (the
// tray's quit item), the start-up failure dialog, or SIGINT / SIGTERM.
//
// With `automation` set (the --automation flag) WebKit automation is allowed
// on the context, the main view is created as controlled by automation, and
// a WebDriver session gets the main view as its browsing context (the window
// is shown then); when the session closes that view, the app ends. Without
// it, automation stays off.
//
// The framework operations that pages reach through the bridge
// ("plugin:..." names, shell/bridge.h) are carried out here, through the
// table of shell/operations.h, after the bridge has checked them against the
// window's permission set.
//
// A window other than the main one that is shown before its page has
// loaded holds its keys for the page (shell/held_keys.h) until the page
// takes them with "plugin:window|take_held_keys" or the window is hidden:
// its text, BackSpace and Enter keys and its pastes (Ctrl+V, Shift+Insert:
// the clipboard's text) are held instead of reaching the view, other keys
// pass.
//
// All AppHandle operations may be called from any thread; the work itself
// happens on the main thread. Everything else: main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "ipc/call_gate.h"
#include "ipc/dispatcher.h"
#include "shell/bridge.h"
#include "shell/gtk.h"
#include "shell/gtk/tray.h"
#include "shell/held_keys.h"

namespace tarnix::shell {

inline constexpr unsigned kStartupWatchdogSeconds = 10;

struct ShellOptions {
  bool automation = false;
  // Where WebKit keeps the pages' persistent data (local storage, IndexedDB,
  // ...) and its caches; WebKit's defaults when empty.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
};

class OperationTable;

class AppShell final : public ipc::AppHandle {
 public:
  // One of the shell's windows with its web view (main thread only).
  struct Window {
    std::string label;
    const app::config::WindowConfig* config = nullptr;
    GtkWidget* window = nullptr;  // owned by GTK (a toplevel)
    WebKitWebView* view = nullptr;
    bool ever_shown = false;
    bool iconified = false;
    bool maximized = false;
    int width = 0;  // last size reported to the page
    int height = 0;
    std::string pending_page;               // not asked for yet
    bool page_loaded = false;               // its first load has finished
    std::vector<std::string> held_scripts;  // events waiting for the page
    HeldKeys held_keys;                     // keys waiting for the page
    GtkIMContext* held_im = nullptr;        // input method composing held text
    bool held_composing = false;            // held_im shows a composition
  };

  AppShell() = default;
  ~AppShell() override;

  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // Builds the web context and both windows (hidden) and starts loading the
  // interface in the main one; then applies the native window adjustments to the
  // main window (their failures are logged as warnings). After gtk_init,
  // once. The pages' commands go through `calls`, which must outlive the
  // shell's windows.
  void start(ShellOptions options, ipc::CallGate& calls);

  // Builds the tray and its menu, registers app::tray_menu::TrayCaptureMenuItem
  // and TrayLinkMenuItem in `states`, sets the menu's minimum width (a
  // failure is logged as the warning "failed to set tray menu width: {}")
  // and shows the tray icon, whose image file goes to `icon_dir`. An error
  // text when an item, the menu or the icon cannot be made.
  Result<void> build_tray(ipc::StateRegistry& states, const std::filesystem::path& icon_dir);

  // Starts the one-shot start-up watchdog: it looks `seconds` after this
  // call (kStartupWatchdogSeconds unless a test build was told otherwise).
  void start_watchdog(unsigned seconds = kStartupWatchdogSeconds);

  // Start-up stopped: shows the native error dialog; when it is dismissed
  // the main loop ends and run() returns `exit_code`.
  void fail_startup(std::string_view title, std::string_view message, int exit_code);

  // Ends the main loop; run() then returns `exit_code`.
  void quit(int exit_code);

  // Runs the main loop until quit() or SIGINT / SIGTERM (exit code 0), then
  // closes the windows. Returns the process exit code.
  int run();

  void restore_main_window() override;
  bool open_main_inspector() override;
  void emit_all(std::string_view event, const json::Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;
  // Asks the desktop's file manager (shell/gtk/file_manager.h). On the
  // main thread, where synchronous commands run, the answer is its own;
  // from another thread the request is handed to the main thread and a
  // failure there is logged.
  Result<void> reveal_path(const std::filesystem::path& absolute) override;
  // Ends the main loop as quit(0) does and marks the exit as a restart,
  // which main() carries out once run() has returned.
  void request_restart() override;
  // Whether the main loop ended for a restart.
  bool restart_requested() const { return restart_; }
  // Posts the notification on the calling thread (shell/gtk/notify.h).
  Result<void> notify(std::string_view title, std::string_view body) override;

  // Window actions are queued to the main thread (run at once there);
  // has_window and monitors answer from records the main thread keeps; the
  // other queries, the clipboard and the shortcuts wait for the main thread
  // when called from another.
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

  // What the tray items "capture" and "link" do (set before the tray is
  // built); without it they do nothing.
  void set_quick_capture_action(std::function<void(std::string_view id)> action);

  // The framework operations the shell carries out, by name
  // (shell/operations.h); built on first use.
  static const OperationTable& operations();

 private:
  Window* find(std::string_view label);
  Window* find(GtkWidget* window);
  std::optional<std::string> label_of(WebKitWebView* view) const;
  // Creates a window (hidden unless the configuration says visible) whose
  // view loads the configured page of the app's origin.
  void create_window(const app::config::WindowConfig& config);
  // Starts loading the window's page unless it has been started already.
  void load_page(Window& window);
  void show(Window& window);
  // A close request: the window is hidden, never destroyed.
  void request_close(Window& window);
  // Hands an event script to the window's page, holding it until the page
  // has loaded. A page not asked for yet is asked for when `load` is set;
  // otherwise the script is dropped.
  void deliver(Window& window, const std::string& script, bool load);
  void evaluate(Window& window, const std::string& script);
  void report_size(Window& window);
  void on_tray_item(std::string_view id);
  // Runs `action` on the main window `label` on the main thread, queued
  // from another thread.
  void window_action(std::string_view label, std::function<void(Window&)> action);
  // Re-reads the monitors into the record monitors() answers from.
  void refresh_monitors();
  static void on_monitors_changed(GdkScreen* screen, gpointer self);

  // Runs a framework operation, already permitted, for the window `label`
  // through operations() (shell/operations.cpp).
  void run_operation(const std::string& label, const std::string& operation, const json::Json& args,
                     ipc::Reply reply);

  static gboolean on_watchdog(gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_title_changed(WebKitWebView* view, GParamSpec* spec, gpointer self);
  static void on_window_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer self);
  static gboolean on_draw_placeholder(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean on_key_release(GtkWidget* widget, GdkEventKey* event, gpointer self);
  // Begins holding the window's keys, its input method's text included.
  static void hold_keys(Window& window);

  ShellOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::unique_ptr<shell::gtk::Tray> tray_;
  guint watchdog_ = 0;
  unsigned watchdog_seconds_ = kStartupWatchdogSeconds;
  int exit_code_ = 0;
  bool restart_ = false;
  std::optional<bool> initial_prefer_dark_;
  std::function<void(std::string_view)> quick_capture_action_;
  mutable std::mutex records_mu_;
  std::set<std::string, std::less<>> labels_;  // windows that exist
  std::vector<ipc::Monitor> monitors_;
};

}  // namespace tarnix::shell
