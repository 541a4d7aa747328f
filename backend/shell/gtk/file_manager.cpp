/*
 * Turns a path into a file URI and asks the session bus for a file manager that can show the item
 * selected. With no bus or no such file manager, it opens the parent folder at once and passes
 * that result to the caller. Otherwise the ShowItems call goes out asynchronously, and its
 * callback opens the folder if the call fails. Only failures found before the call is sent
 * therefore reach the caller; later ones are logged.
 */
#include "shell/gtk/file_manager.h"

#include <gio/gio.h>

#include <string>

#include "platform/open_uri.h"
#include "util/log.h"

namespace tarnix::shell::gtk {

namespace {

constexpr const char* kFileManagerLogTarget = "brevandor::file_manager";
constexpr int kShowItemsTimeoutMs = 5000;
constexpr int kBusQueryTimeoutMs = 1000;
constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

std::string file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  g_clear_error(&error);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// "/home/u/a.txt" gives "/home/u", and "/" gives "/". The path itself comes back only when it has
// no parent part.
std::filesystem::path parent_folder(const std::filesystem::path& absolute) {
  std::filesystem::path folder = absolute.parent_path();
  return folder.empty() ? absolute : folder;
}

void open_folder_async(const std::filesystem::path& absolute) {
  const std::string uri = file_uri(parent_folder(absolute));
  // The lambda holds its own copy of the URI because it may run after this function has returned.
  platform::open_uri::open_async(uri, [uri](Result<void> opened) {
    if (!opened)
      log::warn(kFileManagerLogTarget, "could not open folder {}: {}", uri, opened.error());
  });
}

// True when the session bus has, or can start, a file manager that answers
// ShowItems.
bool file_manager_on_bus(GDBusConnection* bus) {
  // Blocks the calling thread for at most kBusQueryTimeoutMs. A failed call is logged and gives
  // null, which the callers below treat as "not found"; a reply that is not null must be
  // unreferenced by them.
  auto ask = [bus](const char* method, GVariant* args, const GVariantType* type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        type, G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
      log::info(kFileManagerLogTarget, "the session bus did not answer {} ({})", method,
                error != nullptr ? error->message : "unknown error");
    }
    g_clear_error(&error);
    return reply;
  };
  bool found = false;
  if (GVariant* owned =
          ask("NameHasOwner", g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"))) {
    gboolean has = FALSE;
    g_variant_get(owned, "(b)", &has);
    found = has != FALSE;
    g_variant_unref(owned);
  }
  if (found) return true;
  // Nobody owns the name yet, but the bus may be able to start a service for it, and the later
  // ShowItems call would then launch it.
  if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    // With "&s" the name points into the reply, so nothing is freed per item and the reply must
    // outlive the loop.
    while (!found && g_variant_iter_next(iter, "&s", &name)) {
      found = g_strcmp0(name, kFileManagerName) == 0;
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
  }
  return found;
}

// Opens the parent folder of `absolute` with the default application for
// folders and answers whether it could be started.
Result<void> open_folder_now(const std::filesystem::path& absolute) {
  return platform::open_uri::open(file_uri(parent_folder(absolute)));
}

// Carries the path to the callback, since the caller's reference may be gone by then.
struct ShowItemsCall {
  std::filesystem::path absolute;
};

// Owns `data` and deletes it on both outcomes. The reply's content is unused; only its arrival
// counts as success.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ShowItemsCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    log::info(kFileManagerLogTarget, "no file manager answered ShowItems ({}); opening the folder",
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    open_folder_async(call->absolute);
  }
  delete call;
}

}  // namespace

Result<void> reveal_in_file_manager(const std::filesystem::path& absolute) {
  const std::string uri = file_uri(absolute);
  if (uri.empty()) return Err("cannot make a file URI of " + absolute.string());

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log::info(kFileManagerLogTarget, "no session bus ({}); opening the folder",
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return open_folder_now(absolute);
  }
  if (!file_manager_on_bus(bus)) {
    g_object_unref(bus);
    log::info(kFileManagerLogTarget, "no file manager on the session bus; opening the folder");
    return open_folder_now(absolute);
  }

  // The "^as" format reads a null-terminated array and copies its strings, so these locals need
  // not outlive the call. The trailing empty string is the startup id argument.
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, kFileManagerName, "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_show_items, new ShowItemsCall{absolute});
  // The pending call keeps its own reference to the connection, so this one can go now.
  g_object_unref(bus);
  return Ok();
}

}  // namespace tarnix::shell::gtk
