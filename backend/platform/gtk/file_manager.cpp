/*
 * Shows an item in the desktop's file manager, with its parent folder as the fallback.
 * reveal_in_file_manager sends a request over the session bus, and if that fails or times out,
 * on_show_items opens the folder with the default handler. Without a session bus the folder is
 * opened directly and its error returned. Failures after the bus call has been sent are only
 * logged, so an Ok result does not prove that a window appeared.
 */
#include "platform/gtk/file_manager.h"

#include <gio/gio.h>

#include <string>

#include "util/log.h"

namespace tarnix::platform::gtk {

namespace {

constexpr const char* kTarget = "brevandor::file_manager";
// In milliseconds: a service that does not answer holds back the folder fallback for about 5
// seconds.
constexpr int kShowItemsTimeoutMs = 5000;

// An empty result stands for failure, for instance on a relative path, which g_filename_to_uri
// rejects.
std::string file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  g_clear_error(&error);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

std::filesystem::path parent_folder(const std::filesystem::path& absolute) {
  std::filesystem::path folder = absolute.parent_path();
  return folder.empty() ? absolute : folder;
}

// Owns data, the copy of the URI made by open_folder_async, whose own string is gone by the time
// this runs; it is freed only after the log line has used it.
void on_folder_opened(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  gchar* uri = static_cast<gchar*>(data);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    log::warn(kTarget, "could not open folder {}: {}", uri,
              error != nullptr ? error->message : "unknown error");
  }
  g_clear_error(&error);
  g_free(uri);
}

void open_folder_async(const std::filesystem::path& absolute) {
  const std::string uri = file_uri(parent_folder(absolute));
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_folder_opened,
                                          g_strdup(uri.c_str()));
}

// Carries the path across the asynchronous call so that the fallback can still derive the folder;
// on_show_items deletes it on success and failure alike.
struct ShowItemsCall {
  std::filesystem::path absolute;
};

void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ShowItemsCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Any reply counts as success; a null one covers a missing service, a returned error and the
  // timeout.
  if (reply != nullptr) {
    g_variant_unref(reply);
  } else {
    log::info(kTarget, "no file manager answered ShowItems ({}); opening the folder",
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
    log::info(kTarget, "no session bus ({}); opening the folder",
              error != nullptr ? error->message : "unknown error");
    // The error must be null again before its address is passed to the next GLib call.
    g_clear_error(&error);
    const std::string folder = file_uri(parent_folder(absolute));
    if (!g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error)) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return Err(std::move(text));
    }
    return Ok();
  }

  // The null entry ends the list, since ^as in the format below reads a C string array up to it.
  const gchar* uris[] = {uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kShowItemsTimeoutMs, nullptr, on_show_items, new ShowItemsCall{absolute});
  // The pending call holds its own reference to the connection, so this one can be released at
  // once.
  g_object_unref(bus);
  return Ok();
}

}  // namespace tarnix::platform::gtk
