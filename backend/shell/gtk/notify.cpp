/*
 * Sends a single notification through libnotify while holding one process-wide lock, which also
 * covers the first-use initialisation. The body is adapted to what the server says it can render.
 */
#include "shell/gtk/notify.h"

#include <libnotify/notify.h>

#include <mutex>

namespace tarnix::shell::gtk {

namespace {

constexpr const char* kAppName = "Brevandor";

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  // The search hands each capability and the wanted string to g_strcmp0, where zero means a match.
  // The list and its strings belong to the caller, hence the full free.
  const bool markup =
      g_list_find_custom(caps, "body-markup", reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Result<void> post_notification(const std::string& title, const std::string& body) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!notify_is_initted() && !notify_init(kAppName)) return Err("无法初始化桌面通知");

  std::string shown_body = body;
  if (server_reads_markup()) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown_body = escaped;
    g_free(escaped);
  }
  NotifyNotification* notification =
      notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(notification, &error) != FALSE;
  g_object_unref(notification);
  if (shown) return Ok();
  // Copied before the error is cleared, because the message is freed with it.
  std::string text = error != nullptr ? error->message : "notification service failed";
  g_clear_error(&error);
  return Err(std::move(text));
}

}  // namespace tarnix::shell::gtk
