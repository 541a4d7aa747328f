/*
 * Answers the operations that pages call by name, such as window control, clipboard, file dialogs
 * and launch at login. A call comes in through run_operation(), which finds the calling window by
 * its label and looks the name up in one table built on first use. Handlers either return a result
 * that is replied at once, or keep the reply and answer from a callback. Bad arguments and
 * failures go back to the page as error texts. Apart from the table, the shared state is the set
 * of held clipboard pictures and the theme preference remembered in the shell.
 */
#include "shell/operations.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_config.h"
#include "app/permissions.h"
#include "platform/autostart.h"
#include "platform/open_uri.h"
#include "shell/gtk/clipboard.h"
#include "shell/gtk/dialogs.h"
#include "shell/main_thread.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/version.h"

namespace tarnix::shell {

namespace {

constexpr const char* kOperationsLogTarget = "brevandor::shell::operations";

// A required argument of an operation.
template <class T>
Result<T> arg(const json::Json& args, const char* key, std::string_view operation) {
  // A value that is not an object has no keys to search, so it takes the same path as an object
  // without the key. A key that is present but null goes on to the reader for T, which decides
  // whether to accept it.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) +
               ": missing required key " + key);
  }
  auto value = json::FromJson<T>::read(*it);
  if (!value) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) + ": " +
               value.error().text());
  }
  return std::move(*value);
}

Result<double> logical_size(const json::Json& args, const char* key, std::string_view operation) {
  TARNIX_TRY(double value, arg<double>(args, key, operation));
  // The finite test turns away NaN, which would pass both comparisons, and the upper bound keeps
  // the later rounding to int within range. Both ends are allowed: 1 and 100000 pass, 0.5 does
  // not.
  if (!std::isfinite(value) || value < 1.0 || value > 100000.0) {
    return Err("invalid args `" + std::string(key) + "` for " + std::string(operation) +
               ": expected a size of at least 1 pixel");
  }
  return value;
}

// Pictures read from the clipboard, each held for the pages under a resource
// id until a page closes it: {"width", "height", "rgba" (Base64)}. Main
// thread only.
struct HeldImages {
  using Map = std::map<std::uint64_t, json::Json>;
  // The counter only goes up, so the id of a closed picture is not handed out again for a newer
  // one, and a page holding an old id gets an error instead of the wrong picture.
  std::uint64_t next_id = 1;
  Map by_id;
};

// One set for the whole process, made on first use. Pictures are not tied to the window that read
// them, so one that is not closed stays in memory until the process ends.
HeldImages& held_images() {
  static HeldImages held;
  return held;
}

// The held picture named by the argument `rid`.
Result<HeldImages::Map::iterator> held_image(const json::Json& args, std::string_view operation) {
  // The iterator lets a caller read the entry or erase it without a second search. It is valid
  // only until that entry is erased, so use it within the same call and do not store it.
  TARNIX_TRY(auto rid, arg<std::uint64_t>(args, "rid", operation));
  auto found = held_images().by_id.find(rid);
  if (found == held_images().by_id.end()) {
    return Err("resource id " + std::to_string(rid) + " is invalid");
  }
  return found;
}

// Reads the link that Linux keeps to the running program, so the result does not depend on the
// working directory or on how the program was started.
Result<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Err("cannot find the running executable: " + os_error::description(error));
  return path;
}

}  // namespace

void OperationTable::add(std::string name, OperationHandler handler) {
  // Adding a name a second time replaces the earlier handler without a word, so names must differ
  // across the whole table.
  handlers_[std::move(name)] = std::move(handler);
}

void OperationTable::run(const OperationCall& call, ipc::Reply reply) const {
  auto it = handlers_.find(call.name);
  if (it == handlers_.end()) {
    reply(Err(std::string(call.name) + " is not available"));
    return;
  }
  // From here the handler owns the reply and has to answer it, now or later. The call itself is a
  // temporary made in run_operation(), so handlers that answer later capture the reply and not the
  // call.
  it->second(call, std::move(reply));
}

std::vector<std::string> OperationTable::names() const {
  std::vector<std::string> out;
  out.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

void AppShell::run_operation(const std::string& label, const std::string& operation,
                             const json::Json& args, ipc::Reply reply) {
  // The label is looked up anew for each call, so a request from a window that is no longer known
  // gets an error, and handlers can count on a window being there.
  Window* window = find(label);
  if (window == nullptr) {
    reply(Err("window " + label + " not found"));
    return;
  }
  operations().run(OperationCall{*this, *window, operation, args}, std::move(reply));
}

const OperationTable& AppShell::operations() {
  // Built once and then only read. The handlers hold no shell or window of their own; they take
  // both from the call, which is why one table is enough for the process.
  static const OperationTable table = [] {
    OperationTable t;
    // An operation that answers at once.
    using Immediate = std::function<Result<json::Json>(const OperationCall&)>;
    // Wraps a function that returns its result into a handler that replies with it. The reference
    // to the table is used only while the table is being built; the stored handler keeps just the
    // function. The reply goes out after the function has finished, so the page hears back once
    // the work has been done or has failed.
    auto at_once = [&t](std::string name, Immediate run) {
      t.add(std::move(name), [run = std::move(run)](const OperationCall& call, ipc::Reply reply) {
        reply(run(call));
      });
    };
    // The answer for operations with nothing to tell: a successful JSON null.
    const auto done = [] { return Result<json::Json>(json::Json(nullptr)); };

    at_once("plugin:process|exit", [done](const OperationCall& call) {
      call.shell.quit(0);
      return done();
    });
    // The calling window.
    at_once("plugin:window|show", [done](const OperationCall& call) {
      call.shell.show(call.window);
      return done();
    });
    at_once("plugin:window|minimize", [done](const OperationCall& call) {
      // A window configured as not minimizable ignores the request, and the page still gets a
      // success.
      if (call.window.config->minimizable) gtk_window_iconify(GTK_WINDOW(call.window.window));
      return done();
    });
    at_once("plugin:window|close", [done](const OperationCall& call) {
      call.shell.request_close(call.window);
      return done();
    });
    // Shared by the two names registered below, so both follow the same rule: the current state
    // decides the direction, and a window configured as not maximizable stays as it is.
    const Immediate toggle_maximize = [done](const OperationCall& call) {
      GtkWindow* gtk_window = GTK_WINDOW(call.window.window);
      if (call.window.config->maximizable) {
        if (gtk_window_is_maximized(gtk_window)) {
          gtk_window_unmaximize(gtk_window);
        } else {
          gtk_window_maximize(gtk_window);
        }
      }
      return done();
    };
    at_once("plugin:window|toggle_maximize", toggle_maximize);
    at_once("plugin:window|internal_toggle_maximize", toggle_maximize);
    at_once("plugin:window|is_maximized", [](const OperationCall& call) -> Result<json::Json> {
      return json::Json(gtk_window_is_maximized(GTK_WINDOW(call.window.window)) != FALSE);
    });
    at_once("plugin:window|is_visible", [](const OperationCall& call) -> Result<json::Json> {
      return json::Json(gtk_widget_get_visible(call.window.window) != FALSE);
    });
    at_once("plugin:window|set_focus", [done](const OperationCall& call) {
      gtk_window_present(GTK_WINDOW(call.window.window));
      return done();
    });
    // The keys held for the calling window's page (shell/held_keys.h),
    // answered once every held paste has its text; holding ends.
    t.add("plugin:window|take_held_keys", [](const OperationCall& call, ipc::Reply reply) {
      // The reply moves into the taker, which may run within this call or later, when the
      // clipboard text of a waiting paste arrives.
      call.window.held_keys.take(
          [reply = std::move(reply)](json::Json held) { reply(std::move(held)); });
    });
    at_once("plugin:window|start_dragging", [done](const OperationCall& call) {
      GtkWidget* widget = call.window.window;
      if (gtk_widget_get_visible(widget)) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer != nullptr) {
          int x = 0;
          int y = 0;
          // GTK needs the pointer's position in root coordinates to start the move, and the page's
          // request carries none, so the device is asked. There is no event to take a time from
          // either, hence the current-time constant.
          gdk_device_get_position(pointer, nullptr, &x, &y);
          gtk_window_begin_move_drag(GTK_WINDOW(widget), GDK_BUTTON_PRIMARY, x, y,
                                     GDK_CURRENT_TIME);
        }
      }
      return done();
    });
    at_once("plugin:window|set_size", [done](const OperationCall& call) -> Result<json::Json> {
      // Both sizes are checked before the window is touched, so a valid width with a bad height
      // changes nothing.
      TARNIX_TRY(double width, logical_size(call.args, "width", call.name));
      TARNIX_TRY(double height, logical_size(call.args, "height", call.name));
      // Window sizes are whole pixels; halves round away from zero, so 799.5 becomes 800.
      const int w = static_cast<int>(std::lround(width));
      const int h = static_cast<int>(std::lround(height));
      // GTK does not apply a plain resize to a window that the user cannot resize, so such a
      // window has its size held through its view instead.
      if (!call.window.config->resizable) {
        hold_window_size(GTK_WINDOW(call.window.window), GTK_WIDGET(call.window.view), w, h);
      } else {
        gtk_window_resize(GTK_WINDOW(call.window.window), w, h);
      }
      return done();
    });
    at_once("plugin:window|set_theme", [done](const OperationCall& call) -> Result<json::Json> {
      const json::Json& args = call.args;
      auto theme = args.is_object() ? args.find("theme") : args.end();
      // Left empty when the theme is missing or null, which means going back to the preference
      // found at the start. Any other value than the two names is refused before a setting
      // changes.
      std::optional<bool> dark;
      if (args.is_object() && theme != args.end() && !theme->is_null()) {
        if (*theme == "dark") {
          dark = true;
        } else if (*theme == "light") {
          dark = false;
        } else {
          return Err("invalid args `theme` for " + std::string(call.name) + ": " +
                     json::invalid_type(*theme, "`light` or `dark`"));
        }
      }
      GtkSettings* settings = gtk_settings_get_default();
      std::optional<bool>& initial_prefer_dark = call.shell.initial_prefer_dark_;
      // The preference is read once, before the first write below, because afterwards the setting
      // holds what a page chose. With FALSE at the start, "dark" sets TRUE and a later null brings
      // back FALSE.
      if (!initial_prefer_dark) {
        gboolean initial = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &initial, nullptr);
        initial_prefer_dark = initial != FALSE;
      }
      const gboolean prefer_dark = dark.value_or(*initial_prefer_dark) ? TRUE : FALSE;
      // These are the process's default settings, so the choice reaches all windows that use them
      // and not just the calling one.
      g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
      return done();
    });

    // Events a page sends to every window, as the bridge's emit() does.
    at_once("plugin:event|emit", [done](const OperationCall& call) -> Result<json::Json> {
      const json::Json& args = call.args;
      auto event = args.find("event");
      if (event == args.end() || !event->is_string()) {
        return Err("invalid args `event` for " + std::string(call.name) + ": expected a string");
      }
      auto payload = args.find("payload");
      // A missing payload is sent as null, so listeners get a payload value either way.
      call.shell.emit_all(event->get<std::string>(),
                          payload != args.end() ? *payload : json::Json(nullptr));
      return done();
    });

    // The application's identity.
    at_once("plugin:app|version", [](const OperationCall&) -> Result<json::Json> {
      return json::Json(version::app_version());
    });
    at_once("plugin:app|name", [](const OperationCall&) -> Result<json::Json> {
      return json::Json(app::config::kProductName);
    });
    at_once("plugin:app|identifier", [](const OperationCall&) -> Result<json::Json> {
      return json::Json(app::config::kIdentifier);
    });

    // Launch at login.
    at_once("plugin:autostart|enable", [done](const OperationCall&) -> Result<json::Json> {
      // The path of the program running now is what gets registered, so if it cannot be read, the
      // operation fails before launch at login is touched.
      TARNIX_TRY(auto exe, executable_path());
      TARNIX_CHECK(platform::autostart::enable(exe));
      log::info(kOperationsLogTarget, "launch at login enabled");
      return done();
    });
    at_once("plugin:autostart|disable", [done](const OperationCall&) -> Result<json::Json> {
      TARNIX_CHECK(platform::autostart::disable());
      log::info(kOperationsLogTarget, "launch at login disabled");
      return done();
    });
    at_once("plugin:autostart|is_enabled", [](const OperationCall&) -> Result<json::Json> {
      TARNIX_TRY(bool enabled, platform::autostart::is_enabled());
      return json::Json(enabled);
    });

    // The clipboard.
    at_once("plugin:clipboard-manager|write_text",
            [done](const OperationCall& call) -> Result<json::Json> {
              TARNIX_TRY(auto text, arg<std::string>(call.args, "text", call.name));
              shell::gtk::write_clipboard_text(text);
              return done();
            });
    // A picture the page made (PNG or another format GdkPixbuf reads), put on
    // the clipboard as an image.
    at_once("plugin:clipboard-manager|write_image",
            [done](const OperationCall& call) -> Result<json::Json> {
              TARNIX_TRY(auto bytes, arg<std::vector<std::uint8_t>>(call.args, "bytes", call.name));
              // The bytes are copied unchanged into a string, which serves here as a plain byte
              // buffer and may contain zeros.
              const std::string encoded(bytes.begin(), bytes.end());
              if (auto put = shell::gtk::write_clipboard_picture(encoded); !put) {
                return Err("invalid args `bytes` for " + std::string(call.name) + ": " +
                           put.error().text());
              }
              return done();
            });
    // A clipboard picture is held under a resource id until the page closes it.
    t.add("plugin:clipboard-manager|read_image", [](const OperationCall&, ipc::Reply reply) {
      shell::gtk::read_clipboard_image([reply = std::move(reply)](Result<json::Json> image) {
        if (image) {
          // An id is taken only once a picture has arrived, so a failed read uses none up and its
          // error is passed on as it is.
          const std::uint64_t rid = held_images().next_id++;
          // The copy is stored before the id is added, so the id appears in the page's answer but
          // not in the held entry.
          held_images().by_id[rid] = *image;
          (*image)["rid"] = rid;
        }
        reply(std::move(image));
      });
    });
    // The clipboard's picture as PNG bytes (a byte answer), without holding it.
    t.add("plugin:clipboard-manager|read_image_png", [](const OperationCall&, ipc::Reply reply) {
      shell::gtk::read_clipboard_png(
          [reply = std::move(reply)](Result<std::vector<std::uint8_t>> png) {
            // The error is wrapped anew because the reply carries a different result type than the
            // clipboard read.
            if (!png) return reply(Err(png.error()));
            reply(json::byte_answer(std::move(*png)));
          });
    });
    at_once("plugin:image|size", [](const OperationCall& call) -> Result<json::Json> {
      TARNIX_TRY(auto image, held_image(call.args, call.name));
      const json::Json& held = image->second;
      return json::Json{{"width", held.at("width")}, {"height", held.at("height")}};
    });
    at_once("plugin:image|rgba", [](const OperationCall& call) -> Result<json::Json> {
      TARNIX_TRY(auto image, held_image(call.args, call.name));
      // The pixels are copied into the answer and the entry stays, so a page can ask again until
      // it closes the picture.
      return image->second.at("rgba");
    });
    at_once("plugin:resources|close", [done](const OperationCall& call) -> Result<json::Json> {
      TARNIX_TRY(auto image, held_image(call.args, call.name));
      // After this the id is unknown, so closing the same picture twice answers the second call
      // with the invalid-id error.
      held_images().by_id.erase(image);
      return done();
    });

    // Native file dialogs, attached to the calling window.
    for (const bool save : {false, true}) {
      // The loop registers both dialogs with one body. The flag is captured by value, since the
      // handler runs long after the loop variable is gone.
      t.add(save ? "plugin:dialog|save" : "plugin:dialog|open",
            [save](const OperationCall& call, ipc::Reply reply) {
              auto options = shell::gtk::read_file_dialog_options(call.args);
              // Options that cannot be read are answered here, before the reply is moved into the
              // callback below; after that move only the callback may answer.
              if (!options) return reply(Err(options.error()));
              auto chosen = [reply = std::move(reply)](json::Json path) { reply(std::move(path)); };
              GtkWindow* parent = GTK_WINDOW(call.window.window);
              if (save) {
                shell::gtk::save_file_dialog(parent, *options, std::move(chosen));
              } else {
                shell::gtk::open_file_dialog(parent, *options, std::move(chosen));
              }
            });
    }

    // Web and mail addresses, in the user's default application.
    t.add("plugin:shell|open", [](const OperationCall& call, ipc::Reply reply) {
      auto url = arg<std::string>(call.args, "url", call.name);
      if (!url) return reply(Err(url.error()));
      // The check has to come before the address reaches the desktop, which would start whatever
      // application is registered for its scheme. The log line leaves the address out, while the
      // page gets the reason.
      if (auto allowed = app::permissions::check_shell_open_url(*url); !allowed) {
        log::warn(kOperationsLogTarget,
                  "refused to open an address that is not a web or mail address");
        return reply(Err(allowed.error()));
      }
      // Opening finishes later, so the page's answer waits for the outcome: null on success,
      // otherwise an error text that includes the cause.
      platform::open_uri::open_async(*url, [reply = std::move(reply)](Result<void> opened) {
        if (opened) return reply(json::Json(nullptr));
        log::warn(kOperationsLogTarget, "could not open a link: {}", opened.error());
        reply(Err("failed to open the address: " + opened.error().text()));
      });
    });
    return t;
  }();
  return table;
}

}  // namespace tarnix::shell
