/*
 * Runs the app's GTK windows, their WebKit pages, the tray and the main loop. start() builds the
 * web context, the bridge and the configured windows in that order, because each needs the one
 * before; run() then blocks until the loop is ended and returns the exit code. Window state
 * belongs to the main thread: window calls from other threads are posted with run_on_main, and
 * those that need an answer wait for it. The label set and the monitor list are kept under
 * records_mu_, so they can be answered on any thread. Scripts for a page pass through deliver,
 * which holds them until on_load_changed sees the page loaded.
 */
#include "shell/app_shell.h"

#include <glib-unix.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "app/app_config.h"
#include "app/tray_menu.h"
#include "platform/macos_window.h"
#include "shell/gtk/clipboard.h"
#include "shell/gtk/dialogs.h"
#include "shell/gtk/file_manager.h"
#include "shell/gtk/notify.h"
#include "shell/gtk/shortcuts.h"
#include "shell/main_thread.h"
#include "shell/navigation.h"
#include "shell/origin.h"
#include "shell/scheme.h"
#include "util/log.h"
#include "util/version.h"

namespace tarnix::shell {

namespace {

constexpr const char* kAppShellLogTarget = "brevandor::shell";

constexpr double kShadowDensityActive = 0.5;
constexpr double kShadowDensityInactive = 0.35;
constexpr double kTrayMenuMinWidth = 200.0;

// Sent by request_close just before it hides the quick-import window; hide_window hides the same
// window without sending it.
constexpr std::string_view kQuickImportHiddenEvent = "quick-import://window-hidden";

bool is_main(std::string_view label) {
  return label == app::config::kMainWindowLabel;
}

// "0.7.4" -> {0, 7, 4}; missing or malformed parts count as 0.
std::array<guint64, 3> version_parts(std::string_view version) {
  // Reads digits from left to right and stops at the first character that is neither a digit nor a
  // dot: "1.12.3-rc1" gives {1, 12, 3}, since the dash ends the scan.
  std::array<guint64, 3> parts{};
  std::size_t index = 0;
  for (char c : version) {
    if (c == '.') {
      if (++index == parts.size()) break;
    } else if (c >= '0' && c <= '9') {
      parts[index] = parts[index] * 10 + static_cast<guint64>(c - '0');
    } else {
      break;
    }
  }
  return parts;
}

// g_unix_signal_add runs this from the main loop and not inside the signal handler itself, so
// logging and GTK calls are allowed here. Returning G_SOURCE_CONTINUE keeps the source installed,
// so a second signal while the app is ending is caught too.
gboolean on_stop_signal(gpointer /*data*/) {
  log::info(kAppShellLogTarget, "stop requested");
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// Whether the screen can show what lies behind a window: an RGBA visual on a
// compositing screen.
bool screen_shows_through(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return gdk_screen_get_rgba_visual(screen) != nullptr && gdk_screen_is_composited(screen);
}

// Lets the window and its web view draw no background of their own where the
// screen can show it.
void make_transparent(GtkWidget* window, WebKitWebView* view) {
  if (screen_shows_through(window)) {
    // A window's visual has to be chosen before the window is realized; create_window calls this
    // while the window has not been shown yet.
    gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)));
    gtk_widget_set_app_paintable(window, TRUE);
  }
  // The web view's background is cleared even where the screen shows nothing through. The window
  // is then not app-paintable, so its ordinary GTK background appears behind the page.
  const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
  webkit_web_view_set_background_color(view, &clear);
}

// True when the machine offers a GPU render node (/dev/dri/renderD*). Without
// one, WebKit's accelerated compositing runs on Mesa's software rasteriser,
// which on two cores takes hundreds of milliseconds per frame of a card page;
// painting without compositing takes a fraction of that there.
bool has_gpu_render_node() {
  // Looked up once per process: the static keeps the first answer for every later window. A
  // missing or unreadable /dev/dri sets the error, skips the loop and counts as no render node.
  static const bool found = [] {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error)) {
      // rfind with position 0 can match only at the start of the name, so this is a prefix test:
      // "renderD128" passes and "card0" does not.
      if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
  }();
  return found;
}

// The default window icon of the configuration (raw RGBA pixels).
GdkPixbuf* window_icon() {
  // The pixbuf refers to these pixels without copying them and has no destroy function, so they
  // must stay alive for as long as an icon made from them; the static reference sees to that. The
  // caller owns the returned reference.
  static const app::config::WindowIconPixels& pixels = app::config::default_window_icon();
  return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  app::config::kWindowIconSize, app::config::kWindowIconSize,
                                  app::config::kWindowIconSize * 4, nullptr, nullptr);
}

// Moves a window's top left corner to x, y. GTK remembers the position it
// last asked the X server for and, when a hidden window is shown, moves it
// only if the position asked now differs; a move while the window is shown
// goes to the X server at once and is not remembered. A window moved while
// shown, then hidden and asked back to the position remembered, would so open
// where the earlier move left it: a hidden window that has its own X window
// is moved there too.
void move_window(GtkWidget* window, int x, int y) {
  gtk_window_move(GTK_WINDOW(window), x, y);
  GdkWindow* own = gtk_widget_get_window(window);
  if (own != nullptr && !gtk_widget_get_mapped(window)) gdk_window_move(own, x, y);
}

// Runs `task` on the main thread and answers its result; at once there.
template <class T>
T on_main_and_wait(std::function<T()> task) {
  // Without this shortcut a call from the main thread would wait for a task that the same thread
  // has yet to run.
  if (on_main_thread()) return task();
  // The promise is shared because a std::function must be copyable and a std::promise is not. The
  // caller blocks until the value is set, which is why some callers can capture their arguments by
  // reference.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  run_on_main([promise, task = std::move(task)] { promise->set_value(task()); });
  return answer.get();
}

}  // namespace

// The watchdog goes first because its callback holds a pointer to this object. After a normal
// run() the tray and the windows are already gone and on_window_destroy has cleared the window
// pointers, so the loop then finds nothing left to destroy.
AppShell::~AppShell() {
  if (watchdog_ != 0) g_source_remove(watchdog_);
  tray_.reset();
  for (auto& window : windows_) {
    if (window->window != nullptr) gtk_widget_destroy(window->window);
  }
}

void AppShell::start(ShellOptions options, ipc::CallGate& calls) {
  options_ = std::move(options);
  // Both directories are needed for a data manager of the app's own; if either is missing, both
  // are ignored and WebKit's default locations are used.
  if (options_.web_data_dir.empty() || options_.web_cache_dir.empty()) {
    context_.reset(webkit_web_context_new());
  } else {
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", options_.web_data_dir.c_str(), "base-cache-directory",
        options_.web_cache_dir.c_str(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  }
  // The scheme has to be known to the context before create_window loads the main window's page
  // from the app origin.
  register_app_scheme(context_.get());
  if (options_.automation) {
    log::info(kAppShellLogTarget, "automation mode");
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    // Connected before any view is created, so that a session starting early still gets its
    // application info and the handler that hands it a view.
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Built before the windows because create_window attaches each view to it. The three callbacks
  // tell it which window a view belongs to, send an event to all windows and run a window
  // operation whose answer goes through the reply.
  bridge_ = std::make_unique<Bridge>(
      calls, [this](WebKitWebView* view) { return label_of(view); },
      [this](std::string_view event, const json::Json& payload) { emit_all(event, payload); },
      [this](const std::string& label, const std::string& operation, const json::Json& args,
             ipc::Reply reply) { run_operation(label, operation, args, std::move(reply)); });

  GdkPixbuf* icon = window_icon();
  gtk_window_set_default_icon(icon);
  // GTK took its own reference to the icon, so the one returned by window_icon is dropped here.
  g_object_unref(icon);

  for (const app::config::WindowConfig& config : app::config::windows()) create_window(config);
  // Filled once by hand, since the signals below report later changes only and monitors() answers
  // from the stored list.
  refresh_monitors();
  GdkScreen* screen = gdk_screen_get_default();
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);

  if (find(app::config::kMainWindowLabel) != nullptr) {
    const std::string_view main = app::config::kMainWindowLabel;
    // A failure in either of these two adjustments is logged and start-up goes on, as neither is
    // needed for the window to work.
    if (auto set = platform::macos_window::set_shadow_density(main, kShadowDensityActive,
                                                              kShadowDensityInactive);
        !set) {
      log::warn(kAppShellLogTarget, "failed to adjust the native window shadow density: {}",
                set.error());
    }
    if (auto set = platform::macos_window::disable_webview_rubber_banding(main); !set) {
      log::warn(kAppShellLogTarget, "failed to disable webview rubber banding: {}", set.error());
    }
  }
}

Result<void> AppShell::build_tray(ipc::StateRegistry& states,
                                  const std::filesystem::path& icon_dir) {
  // The menu comes first because its capture and link items are what gets handed to the state
  // registry below. The icon is shown last, so the items are registered before the user can open
  // the menu.
  TARNIX_TRY(tray_,
             shell::gtk::Tray::build_menu([this](std::string_view id) { on_tray_item(id); }));
  states.manage(std::make_shared<app::tray_menu::TrayCaptureMenuItem>(
      app::tray_menu::TrayCaptureMenuItem{tray_->capture_item()}));
  states.manage(std::make_shared<app::tray_menu::TrayLinkMenuItem>(
      app::tray_menu::TrayLinkMenuItem{tray_->link_item()}));
  if (auto set = platform::macos_window::set_tray_menu_min_width(app::tray_menu::kCaptureLabel,
                                                                 kTrayMenuMinWidth);
      !set) {
    log::warn(kAppShellLogTarget, "failed to set tray menu width: {}", set.error());
  }
  TARNIX_CHECK(tray_->show(icon_dir, app::config::kExecutableName));
  return Ok();
}

void AppShell::start_watchdog(unsigned seconds) {
  // A timer that is still pending is kept and the new request ignored. Once the timer has fired,
  // on_watchdog has set the id back to 0 and a new one can be started. The delay is given to GLib
  // in milliseconds: 20 seconds become 20000.
  if (watchdog_ != 0) return;
  watchdog_seconds_ = seconds;
  watchdog_ = g_timeout_add(seconds * 1000, on_watchdog, this);
}

void AppShell::fail_startup(std::string_view title, std::string_view message, int exit_code) {
  // The exit code is applied when the dialog calls back, not when this returns.
  shell::gtk::show_error_dialog(title, message, [this, exit_code] { quit(exit_code); });
}

void AppShell::quit(int exit_code) {
  // The code is stored before the loop is ended because run() returns it right after.
  // gtk_main_quit may be called only while a loop is running, hence the level test.
  run_on_main([this, exit_code] {
    exit_code_ = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void AppShell::request_restart() {
  run_on_main([this] {
    log::info(kAppShellLogTarget, "restart requested");
    // Ends the loop just as quit(0) does; the flag is what tells a restart from an ordinary exit.
    restart_ = true;
    exit_code_ = 0;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

int AppShell::run() {
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
  gtk_main();
  log::info(kAppShellLogTarget, "main loop ended");
  // Windows still open go now, while the call gate their bridge talks to
  // still exists.
  tray_.reset();
  // on_window_destroy clears the pointers inside each entry but leaves the entry in the vector, so
  // destroying windows while walking the vector does not disturb the loop.
  for (auto& window : windows_) {
    if (window->window != nullptr) gtk_widget_destroy(window->window);
  }
  return exit_code_;
}

void AppShell::create_window(const app::config::WindowConfig& config) {
  auto entry = std::make_unique<Window>();
  entry->label = std::string(config.label);
  // The entry keeps a pointer into the configuration, read later by the size setters, so the
  // configuration must outlive the window.
  entry->config = &config;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, std::string(config.title).c_str());
  gtk_window_set_default_size(gtk_window, config.size.width, config.size.height);
  GdkGeometry limits{};
  // The maximum is added to the hints only when one is configured. Without its flag GTK ignores
  // the zero maximum fields; with it they would count as a real limit.
  auto hints = GDK_HINT_MIN_SIZE;
  limits.min_width = config.min_size.width;
  limits.min_height = config.min_size.height;
  if (config.max_size) {
    hints = static_cast<GdkWindowHints>(hints | GDK_HINT_MAX_SIZE);
    limits.max_width = config.max_size->width;
    limits.max_height = config.max_size->height;
  }
  gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, hints);
  // A configured position wins over centering: a window with both is placed at the position.
  if (config.position) {
    gtk_window_move(gtk_window, config.position->x, config.position->y);
  } else if (config.centered) {
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, config.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, config.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The context, the content manager and the automation flag can be given only while the view is
  // being constructed. Just the main view is marked as controlled, and on_automation_view later
  // hands out that one.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   content, "is-controlled-by-automation",
                   options_.automation && is_main(config.label) ? TRUE : FALSE, nullptr));
  g_object_unref(content);  // the view holds its own reference

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Must be set before the page loads, so that the view does not start on software-rendered
  // compositing.
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (options_.automation) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  // The page is told it may be transparent only when both the configuration asks for it and the
  // screen can show it; otherwise its clear areas would have nothing to reveal.
  bridge_->attach(view, content, config.label, config.transparent && screen_shows_through(window));
  guard_navigation(view);
  if (config.transparent) {
    make_transparent(window, view);
    // Shown before its page is there, such a window would be invisible: it
    // draws the page's card, and its web view (whose first paints are of an
    // empty, clear page) stays unseen, until the page has loaded.
    g_signal_connect(window, "draw", G_CALLBACK(on_draw_placeholder), this);
    // on_load_changed sets the opacity back to 1. The main window's view is left visible from the
    // start.
    if (!is_main(config.label)) gtk_widget_set_opacity(GTK_WIDGET(view), 0.0);
  }
  // A window the user may not resize is held at its size by hints
  // (hold_window_size), not marked unresizable.
  if (!config.resizable) {
    hold_window_size(gtk_window, GTK_WIDGET(view), config.size.width, config.size.height);
  }
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));  // the window itself stays hidden until shown

  entry->window = window;
  entry->view = view;
  // Until the entry is in the list, the handlers connected above find no window for their widget
  // and do nothing. Entries are held by unique_ptr, so a Window keeps its address when the vector
  // grows; hold_keys relies on that when it passes the address to signal handlers.
  windows_.push_back(std::move(entry));
  {
    // has_window reads the labels from other threads, so the set needs the lock although the
    // window list, which is used on the main thread, does not.
    std::lock_guard lock(records_mu_);
    labels_.insert(std::string(config.label));
  }

  // The main window's page loads at once. The others wait until they are
  // first shown or sent an event of their own: until then they have no web
  // process, and neither compete with the main interface while it starts
  // nor hold memory while the app idles.
  windows_.back()->pending_page =
      std::string(app::config::kAppOrigin) + "/" + std::string(config.page);
  if (is_main(config.label)) load_page(*windows_.back());
  if (config.visible) show(*windows_.back());
}

AppShell::Window* AppShell::find(std::string_view label) {
  // Destroyed windows stay in the list with a null window pointer. They are passed over here, so a
  // label that build_window has created again leads to the living window and not to the old entry.
  for (auto& window : windows_) {
    if (window->label == label && window->window != nullptr) return window.get();
  }
  return nullptr;
}

AppShell::Window* AppShell::find(GtkWidget* widget) {
  for (auto& window : windows_) {
    // The null test matters because destroyed entries have a null window pointer and would match a
    // null widget.
    if (window->window == widget && widget != nullptr) return window.get();
  }
  return nullptr;
}

std::optional<std::string> AppShell::label_of(WebKitWebView* view) const {
  for (const auto& window : windows_) {
    if (window->view == view && window->window != nullptr) return window->label;
  }
  return std::nullopt;
}

void AppShell::load_page(Window& window) {
  // The pending address doubles as the mark that the page has not been asked for. It is cleared
  // once loading starts, so show and deliver can both call this and the page still loads once.
  if (window.pending_page.empty()) return;
  webkit_web_view_load_uri(window.view, window.pending_page.c_str());
  window.pending_page.clear();
}

void AppShell::show(Window& window) {
  // What the user types into a window that shows before its page is held
  // for the page, which takes it once it can.
  if (!window.page_loaded && !is_main(window.label)) hold_keys(window);
  // Keys are held before the page is requested and before the window appears, so the first key the
  // user presses already has somewhere to go.
  load_page(window);
  gtk_widget_show(window.window);
  gtk_window_deiconify(GTK_WINDOW(window.window));
  gtk_window_present(GTK_WINDOW(window.window));
  if (!window.ever_shown) {
    log::info(kAppShellLogTarget, "window {} shown", window.label);
    window.ever_shown = true;
  }
}

void AppShell::request_close(Window& window) {
  // Typed text that the page has not taken yet is dropped, so it does not turn up when the window
  // is next opened.
  window.held_keys.drop();
  if (window.label == app::config::kQuickImportWindowLabel) {
    emit_to(window.label, kQuickImportHiddenEvent, json::Json(nullptr));
  }
  gtk_widget_hide(window.window);
}

void AppShell::restore_main_window() {
  run_on_main([this] {
    Window* main = find(app::config::kMainWindowLabel);
    if (main == nullptr) return;
    // Read before show, which makes the window visible and asks for it to be deiconified;
    // afterwards the earlier state could no longer be told. The shadow is reasserted only if the
    // window really came back from hidden or iconified.
    const bool was_hidden = main->iconified || !gtk_widget_get_visible(main->window);
    show(*main);
    if (was_hidden) platform::macos_window::schedule_shadow_reassert(main->label);
  });
}

bool AppShell::open_main_inspector() {
  // Answered from the main thread's point of view: the main window exists
  // from start() until the end of the process.
  if (!on_main_thread()) {
    run_on_main([this] { open_main_inspector(); });
    return true;
  }
  Window* main = find(app::config::kMainWindowLabel);
  if (main == nullptr) return false;
  // create_window turns the developer extras off for every view, and the inspector needs them, so
  // they are switched on for this view first.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(main->view), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(main->view));
  return true;
}

Result<void> AppShell::reveal_path(const std::filesystem::path& absolute) {
  // On the main thread the caller gets the true result. From any other thread the answer is Ok at
  // once, and a later failure shows up in the log alone.
  if (on_main_thread()) return shell::gtk::reveal_in_file_manager(absolute);
  run_on_main([absolute] {
    if (auto shown = shell::gtk::reveal_in_file_manager(absolute); !shown) {
      log::warn(kAppShellLogTarget, "could not reveal {}: {}", log::path(absolute), shown.error());
    }
  });
  return Ok();
}

Result<void> AppShell::notify(std::string_view title, std::string_view body) {
  // Not posted to the main thread: the notification is sent from the thread of the caller, who
  // gets its result directly.
  return shell::gtk::post_notification(std::string(title), std::string(body));
}

void AppShell::deliver(Window& window, const std::string& script, bool load) {
  // A page goes through three states here: loaded, where the script runs at once; not requested,
  // where a broadcast is dropped but a script addressed to this window starts the load; and
  // loading, where the script waits in held_scripts. For example, emit_to on a window not shown
  // yet loads its page and queues the script for it.
  if (window.page_loaded) {
    evaluate(window, script);
    return;
  }
  if (!window.pending_page.empty()) {
    // No page yet: a broadcast has no one to reach, and the page starts from
    // the current state when it loads.
    if (!load) return;
    load_page(window);
  }
  window.held_scripts.push_back(script);
}

void AppShell::evaluate(Window& window, const std::string& script) {
  // The length is passed explicitly and no callback is given, so the script's result and any error
  // it raises are not reported back.
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void AppShell::emit_all(std::string_view event, const json::Json& payload) {
  // The script is made on the calling thread, before posting, because the event name and the
  // payload are borrowed and may be gone by the time the task runs. All windows share the one
  // text.
  run_on_main([this, script = Bridge::event_script(event, payload)] {
    for (auto& window : windows_) {
      if (window->window != nullptr) deliver(*window, script, false);
    }
  });
}

void AppShell::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  run_on_main([this, label = std::string(label), script = Bridge::event_script(event, payload)] {
    // An unknown or destroyed window is passed over without a report. The true flag lets the event
    // start a page that has not been loaded yet, unlike a broadcast.
    if (Window* window = find(label)) deliver(*window, script, true);
  });
}

void AppShell::report_size(Window& window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window.window), &width, &height);
  // Configure events also arrive when a window merely moves, so an unchanged size is not sent
  // again: dragging a window of 800 by 600 sends nothing.
  if (width == window.width && height == window.height) return;
  window.width = width;
  window.height = height;
  json::Json payload = json::Json::object();
  payload["width"] = width;
  payload["height"] = height;
  payload["maximized"] = window.maximized;
  emit_to(window.label, "window://resized", payload);
}

void AppShell::on_tray_item(std::string_view id) {
  log::info(kAppShellLogTarget, "tray item {} chosen", id);
  if (id == "show") {
    restore_main_window();
  } else if (id == "preferences") {
    // The event is sent after the window is asked to show; if the page is still loading, deliver
    // holds it until the load has finished.
    restore_main_window();
    emit_to(app::config::kMainWindowLabel, app::tray_menu::kTrayActionEvent,
            json::Json("preferences"));
  } else if (id == "feedback") {
    emit_to(app::config::kMainWindowLabel, app::tray_menu::kTrayActionEvent,
            json::Json("feedback"));
  } else if (id == "quit") {
    quit(0);
  }
  // Capture and link do nothing here until set_quick_capture_action has supplied an action. The
  // item's id is passed on so that one action can tell the two apart.
  if ((id == "capture" || id == "link") && quick_capture_action_) quick_capture_action_(id);
}

void AppShell::set_quick_capture_action(std::function<void(std::string_view id)> action) {
  quick_capture_action_ = std::move(action);
}

void AppShell::window_action(std::string_view label, std::function<void(Window&)> action) {
  // The label is copied because the caller's text may be gone when the task runs. The window is
  // looked up at that point and not before, so an action on a window destroyed in the meantime is
  // dropped.
  run_on_main([this, label = std::string(label), action = std::move(action)] {
    if (Window* window = find(label)) action(*window);
  });
}

void AppShell::set_window_min_size(std::string_view label, double width, double height) {
  window_action(label, [width, height](Window& w) {
    // A window the user cannot resize has the size the program gives it.
    if (w.config != nullptr && !w.config->resizable) return;
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(width);
    limits.min_height = static_cast<int>(height);
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  });
}

void AppShell::set_window_size(std::string_view label, double width, double height) {
  window_action(label, [width, height](Window& w) {
    const int wide = static_cast<int>(width);
    const int high = static_cast<int>(height);
    if (w.config != nullptr && !w.config->resizable) {
      // Such a window is kept at its size by hints, and a plain resize would be limited by the old
      // ones; the hold is therefore set anew with the new size.
      hold_window_size(GTK_WINDOW(w.window), GTK_WIDGET(w.view), wide, high);
      return;
    }
    gtk_window_set_default_size(GTK_WINDOW(w.window), wide, high);
    gtk_window_resize(GTK_WINDOW(w.window), wide, high);
    gtk_widget_queue_resize(w.window);
  });
}

void AppShell::set_window_position(std::string_view label, int x, int y) {
  window_action(label, [x, y](Window& w) {
    // The caller gives device pixels while GTK moves windows in scaled units. At a scale factor of
    // 2, the point 300, 201 becomes 150, 100, as integer division drops the half.
    const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
    move_window(w.window, x / scale, y / scale);
  });
}

void AppShell::center_window(std::string_view label) {
  window_action(label, [](Window& w) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* own = gtk_widget_get_window(w.window);
    // A window without an X window yet is on no monitor, so the primary one is taken. A display
    // may have no primary monitor; then the first one serves, and with no monitor at all the
    // window stays where it is.
    GdkMonitor* monitor = own != nullptr ? gdk_display_get_monitor_at_window(display, own)
                                         : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    gtk_widget_get_size_request(GTK_WIDGET(w.view), &width, &height);
    move_window(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

void AppShell::show_window(std::string_view label) {
  window_action(label, [this](Window& w) { show(w); });
}

void AppShell::hide_window(std::string_view label) {
  window_action(label, [](Window& w) {
    // Held keys are dropped as in request_close, but no hidden event is sent: here the program
    // asked for the hiding and not the user.
    w.held_keys.drop();
    gtk_widget_hide(w.window);
  });
}

void AppShell::focus_window(std::string_view label) {
  window_action(label, [](Window& w) { gtk_window_present(GTK_WINDOW(w.window)); });
}

bool AppShell::has_window(std::string_view label) {
  // Answered from the label set without waiting for the main thread. on_window_destroy removes the
  // label, so a destroyed window no longer counts.
  std::lock_guard lock(records_mu_);
  return labels_.find(label) != labels_.end();
}

Result<void> AppShell::build_window(std::string_view label) {
  return on_main_and_wait<Result<void>>([this, label = std::string(label)]() -> Result<void> {
    // Asking for a window that already exists succeeds and changes nothing. One that was destroyed
    // is built again from its configuration, as a new entry.
    if (find(label) != nullptr) return Ok();
    for (const app::config::WindowConfig& config : app::config::windows()) {
      if (config.label == label) {
        create_window(config);
        return Ok();
      }
    }
    return Err("no window is configured with the label " + label);
  });
}

Result<bool> AppShell::window_visible(std::string_view label) {
  return on_main_and_wait<Result<bool>>([this, label = std::string(label)]() -> Result<bool> {
    Window* w = find(label);
    // A missing window is an error, which keeps it apart from a window that exists and is hidden,
    // for which the answer is false.
    if (w == nullptr) return Err("window not found: " + label);
    return gtk_widget_get_visible(w->window) != FALSE;
  });
}

Result<bool> AppShell::window_focused(std::string_view label) {
  return on_main_and_wait<Result<bool>>([this, label = std::string(label)]() -> Result<bool> {
    Window* w = find(label);
    if (w == nullptr) return Err("window not found: " + label);
    return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
  });
}

void AppShell::refresh_monitors() {
  std::vector<ipc::Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Monitor geometry comes in scaled units and is stored in device pixels: a monitor at x 1280
    // and 1280 wide with scale 2 is listed at x 2560 with width 2560.
    const double scale = gdk_monitor_get_scale_factor(monitor);
    list.push_back(ipc::Monitor{area.x * scale, area.y * scale, area.width * scale,
                                area.height * scale, scale});
  }
  // The list is built before the lock is taken, so a reader waits for no more than the swap.
  std::lock_guard lock(records_mu_);
  monitors_ = std::move(list);
}

void AppShell::on_monitors_changed(GdkScreen* /*screen*/, gpointer self) {
  static_cast<AppShell*>(self)->refresh_monitors();
}

Result<std::vector<ipc::Monitor>> AppShell::monitors() {
  std::lock_guard lock(records_mu_);
  // An empty list is reported as an error, so a caller who gets a list can rely on at least one
  // entry. The list is copied while the lock is held.
  if (monitors_.empty()) return Err("no monitors");
  return monitors_;
}

Result<std::pair<double, double>> AppShell::pointer_position() {
  using Answer = Result<std::pair<double, double>>;
  return on_main_and_wait<Answer>([]() -> Answer {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Err("no pointer device");
    GdkScreen* screen = nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // The pointer's place is in scaled units and is multiplied by the scale of the monitor under
    // it: x 500 on a monitor with scale 2 gives 1000. Where no monitor is found, the values are
    // returned unscaled.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const double scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair{x * scale, y * scale};
  });
}

Result<ipc::RgbaImage> AppShell::clipboard_image() {
  // The image arrives through a callback, not as a return value, so on_main_and_wait cannot be
  // used and the promise is fulfilled inside the callback. There is no shortcut for the main
  // thread: call this from another thread, since the wait would hold up the loop that has to
  // deliver the image.
  auto promise = std::make_shared<std::promise<Result<ipc::RgbaImage>>>();
  auto answer = promise->get_future();
  run_on_main([promise] {
    shell::gtk::read_clipboard_image([promise](Result<json::Json> read) {
      if (!read) {
        promise->set_value(Err(read.error()));
        return;
      }
      ipc::RgbaImage image;
      image.width = (*read)["width"].get<std::uint32_t>();
      image.height = (*read)["height"].get<std::uint32_t>();
      gsize size = 0;
      guchar* bytes = g_base64_decode((*read)["rgba"].get<std::string>().c_str(), &size);
      // The decoded bytes are copied into the image with their explicit length, because pixel data
      // may contain zero bytes; the buffer from GLib is then freed.
      image.rgba.assign(reinterpret_cast<const char*>(bytes), size);
      g_free(bytes);
      promise->set_value(std::move(image));
    });
  });
  return answer.get();
}

Result<void> AppShell::set_clipboard_picture(const std::string& encoded) {
  return on_main_and_wait<Result<void>>(
      [&encoded]() { return shell::gtk::write_clipboard_picture(encoded); });
}

Result<void> AppShell::register_shortcut(const std::string& accelerator, ShortcutHandler handler) {
  return on_main_and_wait<Result<void>>([&accelerator, handler = std::move(handler)]() {
    // The handler is told true each time the shortcut fires; no release is reported through this
    // binding. The accelerator is borrowed for the wait, while the handler is copied because it
    // outlives this call.
    return shell::gtk::bind_shortcut(accelerator, [handler] { handler(true); });
  });
}

Result<void> AppShell::unregister_shortcut(const std::string& accelerator) {
  return on_main_and_wait<Result<void>>(
      [&accelerator]() { return shell::gtk::unbind_shortcut(accelerator); });
}

gboolean AppShell::on_watchdog(gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  // The source ends when this returns, so its id is cleared first; otherwise the destructor would
  // try to remove a source that no longer exists.
  shell->watchdog_ = 0;
  Window* main = shell->find(app::config::kMainWindowLabel);
  if (main != nullptr && !gtk_widget_get_visible(main->window)) {
    // Both cases lead to the same action and differ in the log: a window shown earlier has since
    // been hidden, while one not shown yet means the interface has not asked for it in time.
    if (main->ever_shown) {
      log::info(kAppShellLogTarget, "the main window is hidden {} s after start-up; showing it",
                shell->watchdog_seconds_);
    } else {
      log::warn(kAppShellLogTarget,
                "the interface did not report ready within {} s; showing the main window",
                shell->watchdog_seconds_);
    }
    shell->restore_main_window();
  } else if (main != nullptr) {
    log::info(kAppShellLogTarget, "the main window is shown {} s after start-up",
              shell->watchdog_seconds_);
  }
  return G_SOURCE_REMOVE;
}

void AppShell::on_automation_started(WebKitWebContext* /*context*/,
                                     WebKitAutomationSession* session, gpointer self) {
  log::info(kAppShellLogTarget, "automation session {} started",
            webkit_automation_session_get_id(session));
  WebKitApplicationInfo* info = webkit_application_info_new();
  const std::string name(app::config::kProductName);
  const auto parts = version_parts(version::app_version());
  webkit_application_info_set_name(info, name.c_str());
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info by now, so the one made here is released.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* AppShell::on_automation_view(WebKitAutomationSession* /*session*/, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* main = shell->find(app::config::kMainWindowLabel);
  if (main == nullptr) return nullptr;
  // The session is given the main window's existing view and no new one is created. It has to be
  // visible to be driven, so it is shown first.
  shell->show(*main);
  return main->view;
}

void AppShell::on_view_close(WebKitWebView* view, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  // Pages cannot close the app's windows; an automation session that ends
  // closes its browsing context, which ends the app.
  if (!shell->options_.automation) return;
  for (auto& window : shell->windows_) {
    if (window->view == view && window->window != nullptr) gtk_widget_destroy(window->window);
  }
}

void AppShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* shell = static_cast<AppShell*>(self);
  for (auto& window : shell->windows_) {
    // Only the first finished load counts; later navigations in the same view find page_loaded set
    // and are passed over.
    if (window->view != view || window->page_loaded) continue;
    window->page_loaded = true;
    if (!is_main(window->label))
      log::info(kAppShellLogTarget, "window {} page loaded", window->label);
    if (window->window != nullptr) {
      // Brings back the view that create_window made invisible. The redraw then removes the
      // placeholder card, because on_draw_placeholder stops drawing once page_loaded is set.
      gtk_widget_set_opacity(GTK_WIDGET(view), 1.0);
      gtk_widget_queue_draw(window->window);
    }
    // The list is emptied before the scripts run, in the order they were held. As page_loaded is
    // already true, any script that arrives from now on runs directly and is not queued behind
    // them.
    for (const auto& script : std::exchange(window->held_scripts, {})) {
      shell->evaluate(*window, script);
    }
  }
}

// A window's title follows its page's title (in the page's language); a page
// without one leaves the configured title.
void AppShell::on_title_changed(WebKitWebView* view, GParamSpec* /*spec*/, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  const gchar* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') return;
  for (auto& window : shell->windows_) {
    if (window->view == view && window->window != nullptr) {
      gtk_window_set_title(GTK_WINDOW(window->window), title);
    }
  }
}

void AppShell::on_window_destroy(GtkWidget* widget, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  bool was_main = false;
  for (auto& window : shell->windows_) {
    if (window->window == widget) {
      was_main = is_main(window->label);
      {
        std::lock_guard lock(shell->records_mu_);
        shell->labels_.erase(window->label);
      }
      // Clearing the pointers is what marks the entry as destroyed for find, label_of and the
      // loops over all windows.
      window->window = nullptr;
      window->view = nullptr;
      if (window->held_im != nullptr) {
        // The input method is detached from the window before it is released, since the window it
        // points to is going away.
        gtk_im_context_set_client_window(window->held_im, nullptr);
        g_clear_object(&window->held_im);
      }
    }
  }
  // The end of the main window ends the app. When run() itself is destroying the windows the loop
  // has already ended, and the level test avoids a second quit.
  if (was_main && gtk_main_level() > 0) gtk_main_quit();
}

gboolean AppShell::on_delete(GtkWidget* widget, GdkEvent* /*event*/, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  if (Window* window = shell->find(widget)) shell->request_close(*window);
  return TRUE;  // never destroyed by a close request
}

gboolean AppShell::on_configure(GtkWidget* widget, GdkEvent* /*event*/, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  if (Window* window = shell->find(widget)) shell->report_size(*window);
  return FALSE;
}

gboolean AppShell::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* window = shell->find(widget);
  if (window == nullptr) return FALSE;
  window->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (maximized != window->maximized) {
    window->maximized = maximized;
    // No real window has width 0, so report_size sees a difference and sends the event with the
    // new maximized value. The stored state is updated first because the event carries it.
    window->width = 0;  // report the new state even if the size stayed
    shell->report_size(*window);
  }
  return FALSE;
}

// The card a transparent window's page draws (the quick-import window's:
// the bar of its link field, else its panel), in the interface's light or
// dark colours, drawn under the web view until the page has loaded.
gboolean AppShell::on_draw_placeholder(GtkWidget* widget, cairo_t* cr, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* window = shell->find(widget);
  if (window == nullptr || window->page_loaded || !screen_shows_through(widget)) return FALSE;
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  if (width < 2 || height < 2) return FALSE;
  // A card up to 64 high gets fully round ends and a taller one fixed corners: height 56 gives
  // radius 28, height 400 gives 16.
  const double radius = height <= 64 ? height / 2 : 16;
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  cairo_save(cr);
  // Starts a fresh path, so that no line is drawn from an earlier point to the first arc. The four
  // arcs run clockwise from the top right corner, and cairo joins them with the straight edges.
  cairo_new_sub_path(cr);
  cairo_arc(cr, width - radius, radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, width - radius, height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, radius, height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  if (dark) {
    cairo_set_source_rgb(cr, 0x28 / 255.0, 0x28 / 255.0, 0x28 / 255.0);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
  }
  // Keeps the path, so the same outline can be stroked as a thin border, about 6 percent opaque,
  // white on the dark card and black on the light one.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgba(cr, dark ? 1 : 0, dark ? 1 : 0, dark ? 1 : 0, 0x0f / 255.0);
  cairo_stroke(cr);
  cairo_restore(cr);
  return FALSE;  // the web view draws over it
}

gboolean AppShell::on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* window = shell->find(widget);
  if (window == nullptr) return FALSE;
  // Connected to both focus signals; the event itself tells which one it is, and the page receives
  // true for gained and false for lost.
  shell->emit_to(window->label, "window://focus-changed", json::Json(event->in != 0));
  if (gtk_widget_get_visible(widget) && !window->iconified) {
    platform::macos_window::schedule_shadow_reassert(window->label);
  }
  return FALSE;
}

namespace {

// A paste held for a window's page, waiting for the clipboard's text.
struct HeldPaste {
  AppShell* shell;
  // A label and not a Window pointer, because the clipboard may answer after the window is gone;
  // looking the label up again then finds nothing.
  std::string label;
  // What held_keys.paste() returned, given back to fill so that the late text is matched with this
  // paste and not with another.
  std::uint64_t ticket;
};

}  // namespace

// The window's own input method while it holds keys: what the user
// composes with it (an input method's text, a compose sequence) is held as
// typed text.
void AppShell::hold_keys(Window& window) {
  window.held_keys.start();
  if (window.window == nullptr) return;
  // The input method is created at the first hold and reused for later ones, so its signals are
  // connected once. They carry the address of the Window, which stays the same for the life of its
  // entry.
  if (window.held_im == nullptr) {
    window.held_im = gtk_im_multicontext_new();
    g_signal_connect(window.held_im, "commit",
                     G_CALLBACK(+[](GtkIMContext*, gchar* text, gpointer data) {
                       auto* w = static_cast<Window*>(data);
                       if (w->held_keys.active() && text != nullptr) w->held_keys.type(text);
                     }),
                     &window);
    g_signal_connect(window.held_im, "preedit-start", G_CALLBACK(+[](GtkIMContext*, gpointer data) {
                       static_cast<Window*>(data)->held_composing = true;
                     }),
                     &window);
    g_signal_connect(window.held_im, "preedit-end", G_CALLBACK(+[](GtkIMContext*, gpointer data) {
                       static_cast<Window*>(data)->held_composing = false;
                     }),
                     &window);
  }
  // A widget has no GdkWindow before it is realized, and the input method needs one as its client.
  // This runs before the window is shown, so it is realized here.
  gtk_widget_realize(window.window);
  gtk_im_context_set_client_window(window.held_im, gtk_widget_get_window(window.window));
  // Leftovers of an earlier composition are discarded before the input method takes the focus, so
  // a new hold starts with nothing half typed.
  gtk_im_context_reset(window.held_im);
  window.held_composing = false;
  gtk_im_context_focus_in(window.held_im);
}

gboolean AppShell::on_key_release(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* window = shell->find(widget);
  if (window == nullptr || !window->held_keys.active() || window->held_im == nullptr) return FALSE;
  // Some input methods follow key releases as well as presses, so they are passed on while keys
  // are held. The result says whether the input method used the event.
  return gtk_im_context_filter_keypress(window->held_im, event);
}

// Ahead of the view: while the window holds its keys, what would have
// edited the page's field is held for the page instead.
gboolean AppShell::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  auto* shell = static_cast<AppShell*>(self);
  Window* window = shell->find(widget);
  if (window == nullptr || !window->held_keys.active()) return FALSE;
  HeldKeys& held = window->held_keys;
  // A composition under way takes every key until it ends.
  if (window->held_im != nullptr && window->held_composing &&
      gtk_im_context_filter_keypress(window->held_im, event)) {
    return TRUE;
  }
  // Leaves out lock keys such as Caps Lock and Num Lock, so Ctrl+V is still recognised with Num
  // Lock on. With Caps Lock on the key arrives as a capital V, which is why both forms are tested.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = event->keyval;
  if ((mods == GDK_CONTROL_MASK && (key == GDK_KEY_v || key == GDK_KEY_V)) ||
      (mods == GDK_SHIFT_MASK && (key == GDK_KEY_Insert || key == GDK_KEY_KP_Insert))) {
    // The paste is entered among the held keys now, before the clipboard is asked, because its
    // text may come after further keys have been typed.
    auto* paste = new HeldPaste{shell, window->label, held.paste()};
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes ownership, so the request is freed whether or not the window still exists. A
          // clipboard without text fills the paste with an empty string, so it does not stay open.
          std::unique_ptr<HeldPaste> paste(static_cast<HeldPaste*>(data));
          if (Window* w = paste->shell->find(paste->label)) {
            w->held_keys.fill(paste->ticket, text != nullptr ? text : "");
          }
        },
        paste);
    return TRUE;
  }
  if (mods == 0 && (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter)) {
    held.enter();
    return TRUE;
  }
  if (mods == 0 && key == GDK_KEY_BackSpace) {
    held.erase();
    return TRUE;
  }
  // When the input method accepts the key, the commit handler from hold_keys stores the text;
  // returning here keeps the same character from being typed a second time below.
  if (window->held_im != nullptr && gtk_im_context_filter_keypress(window->held_im, event)) {
    return TRUE;
  }
  // Combinations with Ctrl, Alt and the like are left to GTK's normal handling. Shift is let
  // through because it is part of typing capitals and symbols.
  if ((mods & ~GDK_SHIFT_MASK) != 0) return FALSE;
  const gunichar c = gdk_keyval_to_unicode(key);
  // Keys without a character, such as the arrows, convert to 0 and are refused here together with
  // control characters and Delete.
  if (c < 0x20 || c == 0x7f || !g_unichar_validate(c)) return FALSE;
  std::array<gchar, 8> utf8{};
  const gint n = g_unichar_to_utf8(c, utf8.data());
  // The buffer is larger than any UTF-8 sequence GLib writes, and the returned length sets the end
  // of the text: for é, n is 2.
  held.type(std::string(utf8.data(), static_cast<std::size_t>(n)));
  return TRUE;
}

}  // namespace tarnix::shell
