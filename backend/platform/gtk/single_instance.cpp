/*
 * Registers a GtkApplication under the given id to find out whether another process already holds
 * it. The constructor settles the role: a secondary process calls hand_over(), which activates the
 * primary, and there on_activate() runs the callback kept by on_second_launch().
 */
#include "platform/gtk/single_instance.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "util/log.h"

namespace tarnix::platform::gtk {

namespace {
constexpr const char* kTarget = "brevandor::single_instance";
}  // namespace

SingleInstance::SingleInstance(std::string_view app_id) {
  const std::string id(app_id);
  app_ = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // The handler keeps a raw `this`, so the object must stay at one address while app_ can still
  // emit.
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    log::warn(kTarget, "single-instance guard unavailable: {}",
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  secondary_ = g_application_get_is_remote(G_APPLICATION(app_)) != FALSE;
}

SingleInstance::~SingleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

void SingleInstance::hand_over() {
  g_application_activate(G_APPLICATION(app_));
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_))) {
    // The activation is only queued for the bus; without the flush a process exiting right
    // afterwards could lose it.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void SingleInstance::on_second_launch(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void SingleInstance::on_activate(GtkApplication* /*app*/, gpointer self) {
  auto* guard = static_cast<SingleInstance*>(self);
  log::info(kTarget, "another launch handed over to this instance");
  if (guard->callback_) guard->callback_();
}

}  // namespace tarnix::platform::gtk
