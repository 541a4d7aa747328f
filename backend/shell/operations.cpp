// The framework operations that pages reach through the bridge
// ("plugin:<area>|<operation>"); the bridge has checked each against the
// calling window's permission set before it gets here.
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app_config.h"
#include "permissions.h"
#include "platform/autostart.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/dialogs.h"
#include "shell/app_shell.h"
#include "shell/main_thread.h"
#include "util/log.h"
#include "util/os_error.h"

namespace tarnix::shell {

namespace {

constexpr const char* kTarget = "brevandor::shell::operations";

// A required argument of an operation.
template <class T>
Result<T> arg(const json::Json& args, const char* key, std::string_view operation) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) +
               ": missing required key " + key);
  }
  auto value = json::FromJson<T>::read(*it);
  if (!value) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) + ": " +
               value.error());
  }
  return std::move(*value);
}

Result<double> logical_size(const json::Json& args, const char* key, std::string_view operation) {
  TARNIX_TRY(double value, arg<double>(args, key, operation));
  if (!std::isfinite(value) || value < 1.0 || value > 100000.0) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) +
               ": expected a size of at least 1 pixel");
  }
  return value;
}

void on_uri_launched(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* reply = static_cast<ipc::Reply*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*reply)(json::Json(nullptr));
  } else {
    std::string text = error != nullptr ? error->message : "unknown error";
    log::warn(kTarget, "could not open a link: {}", text);
    (*reply)(Err("failed to open the address: " + text));
  }
  g_clear_error(&error);
  delete reply;
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Err("cannot find the running executable: " + os_error::description(error));
  return path;
}

}  // namespace

void AppShell::run_operation(const std::string& label, const std::string& operation,
                             const json::Json& args, ipc::Reply reply) {
  Window* window = find(label);
  if (window == nullptr) {
    reply(Err("window " + label + " not found"));
    return;
  }
  constexpr std::string_view kWindowArea = "plugin:window|";
  if (std::string_view(operation).starts_with(kWindowArea)) {
    reply(window_operation(*window, std::string_view(operation).substr(kWindowArea.size()), args));
    return;
  }

  if (operation == "plugin:app|version") return reply(json::Json(app_config::kVersion));
  if (operation == "plugin:app|name") return reply(json::Json(app_config::kProductName));
  if (operation == "plugin:app|identifier") return reply(json::Json(app_config::kIdentifier));

  if (operation == "plugin:autostart|enable") {
    auto exe = executable_path();
    if (!exe) return reply(Err(exe.error()));
    auto enabled = autostart::enable(*exe);
    if (!enabled) return reply(Err(enabled.error()));
    log::info(kTarget, "launch at login enabled");
    return reply(json::Json(nullptr));
  }
  if (operation == "plugin:autostart|disable") {
    auto disabled = autostart::disable();
    if (!disabled) return reply(Err(disabled.error()));
    log::info(kTarget, "launch at login disabled");
    return reply(json::Json(nullptr));
  }
  if (operation == "plugin:autostart|is_enabled") {
    auto enabled = autostart::is_enabled();
    if (!enabled) return reply(Err(enabled.error()));
    return reply(json::Json(*enabled));
  }

  if (operation == "plugin:clipboard-manager|write_text") {
    auto text = arg<std::string>(args, "text", operation);
    if (!text) return reply(Err(text.error()));
    platform::gtk::write_clipboard_text(*text);
    return reply(json::Json(nullptr));
  }
  if (operation == "plugin:clipboard-manager|read_image") {
    platform::gtk::read_clipboard_image(std::move(reply));
    return;
  }

  if (operation == "plugin:dialog|open" || operation == "plugin:dialog|save") {
    auto options = platform::gtk::read_file_dialog_options(args);
    if (!options) return reply(Err(options.error()));
    auto done = [reply = std::move(reply)](json::Json chosen) { reply(std::move(chosen)); };
    if (operation == "plugin:dialog|open") {
      platform::gtk::open_file_dialog(GTK_WINDOW(window->window), *options, std::move(done));
    } else {
      platform::gtk::save_file_dialog(GTK_WINDOW(window->window), *options, std::move(done));
    }
    return;
  }

  if (operation == "plugin:shell|open") {
    auto url = arg<std::string>(args, "url", operation);
    if (!url) return reply(Err(url.error()));
    if (auto allowed = permissions::check_shell_open_url(*url); !allowed) {
      log::warn(kTarget, "refused to open an address that is not a web or mail address");
      return reply(Err(allowed.error()));
    }
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, on_uri_launched,
                                            new ipc::Reply(std::move(reply)));
    return;
  }

  reply(Err(operation + " is not available"));
}

Result<json::Json> AppShell::window_operation(Window& window, std::string_view operation,
                                              const json::Json& args) {
  const std::string name = "plugin:window|" + std::string(operation);
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  if (operation == "show") {
    show(window);
  } else if (operation == "minimize") {
    if (window.config->minimizable) gtk_window_iconify(gtk_window);
  } else if (operation == "close") {
    request_close(window);
  } else if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
    if (window.config->maximizable) {
      if (gtk_window_is_maximized(gtk_window)) {
        gtk_window_unmaximize(gtk_window);
      } else {
        gtk_window_maximize(gtk_window);
      }
    }
  } else if (operation == "is_maximized") {
    return json::Json(gtk_window_is_maximized(gtk_window) != FALSE);
  } else if (operation == "is_visible") {
    return json::Json(gtk_widget_get_visible(window.window) != FALSE);
  } else if (operation == "set_focus") {
    gtk_window_present(gtk_window);
  } else if (operation == "start_dragging") {
    if (gtk_widget_get_visible(window.window)) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window.window));
      GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gtk_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      }
    }
  } else if (operation == "set_size") {
    TARNIX_TRY(double width, logical_size(args, "width", name));
    TARNIX_TRY(double height, logical_size(args, "height", name));
    const int w = static_cast<int>(std::lround(width));
    const int h = static_cast<int>(std::lround(height));
    // A window the user cannot resize takes the size its content asks for.
    if (!window.config->resizable) gtk_widget_set_size_request(GTK_WIDGET(window.view), w, h);
    gtk_window_resize(gtk_window, w, h);
  } else if (operation == "set_theme") {
    auto theme = args.is_object() ? args.find("theme") : args.end();
    std::optional<bool> dark;
    if (args.is_object() && theme != args.end() && !theme->is_null()) {
      if (*theme == "dark") {
        dark = true;
      } else if (*theme == "light") {
        dark = false;
      } else {
        return Err("invalid args `theme` for " + name + ": " +
                   json::invalid_type(*theme, "`light` or `dark`"));
      }
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (!initial_prefer_dark_) {
      gboolean initial = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &initial, nullptr);
      initial_prefer_dark_ = initial != FALSE;
    }
    const gboolean prefer_dark = dark.value_or(*initial_prefer_dark_) ? TRUE : FALSE;
    g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
  } else {
    return Err(name + " is not available");
  }
  return json::Json(nullptr);
}

}  // namespace tarnix::shell
