#include "shell/gtk/single_instance.h"

#include <gtk/gtk.h>

#include <string>
#include <utility>

#include "util/log.h"

// Last: the X11 headers define macros such as None.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace tarnix::shell::gtk {

namespace {

constexpr const char* kSingleInstanceLogTarget = "brevandor::single_instance";
constexpr const char* kStartupIdKey = "desktop-startup-id";

// The launch's startup-notification id: the one GDK took from the
// environment at start-up, else the environment's own.
const char* own_startup_id() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    if (const char* id = gdk_x11_display_get_startup_notification_id(display)) return id;
  }
#endif
  return g_getenv("DESKTOP_STARTUP_ID");
}

// A GApplication that carries the startup-notification id from a later
// launch to the running instance, which then focuses its window with it.
struct InstanceApp {
  GApplication parent;
};
struct InstanceAppClass {
  GApplicationClass parent_class;
};

G_DEFINE_TYPE(InstanceApp, instance_app, G_TYPE_APPLICATION)

// Later launch: the id goes with the activation request.
void instance_app_add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(instance_app_parent_class)->add_platform_data(app, builder);
  const char* id = own_startup_id();
  if (id != nullptr && *id != '\0') {
    g_variant_builder_add(builder, "{sv}", kStartupIdKey, g_variant_new_string(id));
  }
}

// Running instance: the request's id becomes the one the next window
// presentation uses.
void instance_app_before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(instance_app_parent_class)->before_emit(app, platform_data);
  const char* id = nullptr;
  if (!g_variant_lookup(platform_data, kStartupIdKey, "&s", &id) || id == nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id);
#endif
}

void instance_app_class_init(InstanceAppClass* klass) {
  auto* app_class = G_APPLICATION_CLASS(klass);
  app_class->add_platform_data = instance_app_add_platform_data;
  app_class->before_emit = instance_app_before_emit;
}

void instance_app_init(InstanceApp* /*self*/) {}

}  // namespace

SingleInstance::SingleInstance(std::string_view app_id) {
  const std::string id(app_id);
  app_ = G_APPLICATION(g_object_new(instance_app_get_type(), "application-id", id.c_str(), "flags",
                                    G_APPLICATION_DEFAULT_FLAGS, nullptr));
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    log::warn(kSingleInstanceLogTarget, "single-instance guard unavailable: {}",
              error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  secondary_ = g_application_get_is_remote(app_) != FALSE;
}

SingleInstance::~SingleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

void SingleInstance::hand_over() {
  g_application_activate(app_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void SingleInstance::on_second_launch(std::function<void()> callback) {
  callback_ = std::move(callback);
}

void SingleInstance::on_activate(GApplication* /*app*/, gpointer self) {
  auto* guard = static_cast<SingleInstance*>(self);
  log::info(kSingleInstanceLogTarget, "another launch handed over to this instance");
  if (guard->callback_) guard->callback_();
}

}  // namespace tarnix::shell::gtk
