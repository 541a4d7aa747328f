/*
 * Launches a URI through GIO, blocking or with a callback; both ways pass GIO's flag and GError
 * through outcome(), so they report failures alike.
 */
#include "platform/open_uri.h"

#include <gio/gio.h>

#include <utility>

namespace tarnix::platform::open_uri {

namespace {

// The outcome of a launch call; takes the error.
Result<void> outcome(gboolean launched, GError*& error) {
  if (launched) return Ok();
  // Copied before the clear below, which frees the message along with the error.
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return Err(std::move(text));
}

void on_launched(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<Done*>(data);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri_finish(result, &error);
  (*done)(outcome(launched, error));
  delete done;
}

}  // namespace

Result<void> open(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  return outcome(launched, error);
}

void open_async(const std::string& uri, Done done) {
  // GIO carries only a raw pointer, so the callback moves to the heap to outlive this call;
  // on_launched() deletes it after calling it.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                          new Done(std::move(done)));
}

}  // namespace tarnix::platform::open_uri
