#include "shell/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "platform/macos_window.h"
#include "shell/main_thread.h"
#include "tray_icon.h"
#include "util/log.h"

namespace tarnix::shell::gtk {

namespace {

constexpr const char* kTrayLogTarget = "brevandor::tray";
// The icon by name: symbolic, so the panel tints it to its own colours.
constexpr const char* kIconName = "com.tarnix.desktop-symbolic";

// A menu item of the tray whose label can be replaced from any thread.
class GtkMenuItemHandle final : public app::tray_menu::MenuItemHandle {
 public:
  explicit GtkMenuItemHandle(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
  ~GtkMenuItemHandle() override {
    GtkWidget* item = item_;
    shell::run_on_main([item] { g_object_unref(item); });
  }

  Result<void> set_text(std::string_view text) override {
    if (text.find('\0') != std::string_view::npos) return Err("label contains a NUL byte");
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return Err("label is not valid UTF-8");
    }
    GtkWidget* item = item_;
    shell::run_on_main([item, label = std::string(text)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    });
    return Ok();
  }

 private:
  GtkWidget* item_;
};

struct Activation {
  Tray::OnItem* on_item;
  std::string id;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  (*activation->on_item)(activation->id);
}

void free_activation(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Activation*>(data);
}

// Checks that the embedded icon decodes; the process cannot go on without it.
void check_icon_decodes() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  GError* error = nullptr;
  const auto* data = reinterpret_cast<const guchar*>(kTrayIconSvg.data());
  const bool decoded =
      loader != nullptr && gdk_pixbuf_loader_write(loader, data, kTrayIconSvg.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_clear_error(&error);
  if (loader != nullptr) g_object_unref(loader);
  if (!decoded) {
    log::error(kTrayLogTarget, "failed to load tray icon");
    log::flush();
    std::abort();
  }
}

// Where the desktop has no StatusNotifier host the indicator falls back to
// a legacy system-tray icon; this subclass gives that icon the tooltip too.
GtkStatusIcon* (*parent_fallback)(AppIndicator*) = nullptr;

GtkStatusIcon* fallback_with_tooltip(AppIndicator* indicator) {
  GtkStatusIcon* icon = parent_fallback(indicator);
  if (icon != nullptr) {
    const std::string tooltip(app::tray_menu::kTooltip);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return icon;
}

void tray_indicator_class_init(gpointer klass, gpointer /*data*/) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  parent_fallback = indicator_class->fallback;
  indicator_class->fallback = fallback_with_tooltip;
}

GType tray_indicator_type() {
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TarnixTrayIndicator", sizeof(AppIndicatorClass),
      tray_indicator_class_init, sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

// The StatusNotifierItem's tooltip. The indicator library exports the item
// without a ToolTip property (only Title), and hosts that show tooltips read
// ToolTip. A filter on the session bus connection answers the property for
// the item's object: a Get of ToolTip is answered here, and the answer to a
// GetAll gets ToolTip added. Filters run on the bus's worker thread; what
// they share is set once before the filter is added, except the pending
// GetAll serials, which the mutex guards.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

struct TooltipFilter {
  std::string path;       // the item's object path
  std::string icon_name;  // the tooltip's icon, by name
  std::string title;      // the tooltip's text
  std::mutex mu;
  std::set<std::pair<std::string, guint32>> pending_get_all;  // (sender, serial)
};

// (sa(iiay)ss): icon name, icon pixmaps (none), title, description.
GVariant* tooltip_value(const TooltipFilter& filter) {
  return g_variant_new("(s@a(iiay)ss)", filter.icon_name.c_str(),
                       g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                       filter.title.c_str(), "");
}

bool is_properties_call(GDBusMessage* message, const TooltipFilter& filter, const char* member) {
  const char* path = g_dbus_message_get_path(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* name = g_dbus_message_get_member(message);
  return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
         path != nullptr && filter.path == path && interface != nullptr &&
         g_strcmp0(interface, kPropertiesInterface) == 0 && g_strcmp0(name, member) == 0;
}

GDBusMessage* on_bus_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
  auto* filter = static_cast<TooltipFilter*>(data);
  if (incoming) {
    GVariant* body = g_dbus_message_get_body(message);
    if (is_properties_call(message, *filter, "Get") && body != nullptr &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
      const char* interface = nullptr;
      const char* property = nullptr;
      g_variant_get(body, "(&s&s)", &interface, &property);
      if (g_strcmp0(interface, kItemInterface) != 0 || g_strcmp0(property, "ToolTip") != 0) {
        return message;
      }
      GDBusMessage* reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, g_variant_new("(v)", tooltip_value(*filter)));
      g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                     nullptr);
      g_object_unref(reply);
      g_object_unref(message);
      return nullptr;  // answered here
    }
    if (is_properties_call(message, *filter, "GetAll") && body != nullptr &&
        g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
      const char* interface = nullptr;
      g_variant_get(body, "(&s)", &interface);
      const char* sender = g_dbus_message_get_sender(message);
      if (g_strcmp0(interface, kItemInterface) == 0) {
        std::lock_guard lock(filter->mu);
        filter->pending_get_all.emplace(sender != nullptr ? sender : "",
                                        g_dbus_message_get_serial(message));
      }
    }
    return message;
  }

  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    return message;
  }
  {
    const char* destination = g_dbus_message_get_destination(message);
    std::lock_guard lock(filter->mu);
    if (filter->pending_get_all.erase({destination != nullptr ? destination : "",
                                       g_dbus_message_get_reply_serial(message)}) == 0) {
      return message;
    }
  }
  GVariant* body = g_dbus_message_get_body(message);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) return message;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  GVariant* held = g_variant_get_child_value(body, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, held);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (g_strcmp0(key, "ToolTip") != 0) g_variant_builder_add(&properties, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_unref(held);
  g_variant_builder_add(&properties, "{sv}", "ToolTip", tooltip_value(*filter));
  GError* error = nullptr;
  GDBusMessage* copy = g_dbus_message_copy(message, &error);
  if (copy == nullptr) {
    g_clear_error(&error);
    g_variant_builder_clear(&properties);
    return message;
  }
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &properties));
  g_object_unref(message);
  return copy;
}

void free_tooltip_filter(gpointer data) {
  delete static_cast<TooltipFilter*>(data);
}

// The object path under which the indicator exports its item: its id with
// every character other than a letter, digit or "_" turned into "_".
std::string item_path(std::string_view id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    path += kept ? c : '_';
  }
  return path;
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::build_menu(OnItem on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Err("failed to create the tray menu");
  tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));

  for (const app::tray_menu::Entry& entry : app::tray_menu::kEntries) {
    GtkWidget* item = nullptr;
    if (entry.kind == app::tray_menu::EntryKind::kSeparator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    }
    if (item == nullptr) return Err("failed to create the tray menu item " + std::string(entry.id));
    if (entry.kind == app::tray_menu::EntryKind::kItem) {
      gtk_widget_set_sensitive(item, TRUE);
      g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                            new Activation{&tray->on_item_, std::string(entry.id)}, free_activation,
                            GConnectFlags{});
      if (entry.id == "capture") tray->capture_ = std::make_shared<GtkMenuItemHandle>(item);
      if (entry.id == "link") tray->link_ = std::make_shared<GtkMenuItemHandle>(item);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    tray->items_.push_back(item);
  }
  gtk_widget_show_all(tray->menu_);
  return tray;
}

Tray::~Tray() {
  if (bus_ != nullptr) {
    g_dbus_connection_remove_filter(bus_, tooltip_filter_);
    g_object_unref(bus_);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

std::vector<std::string> Tray::labels() const {
  std::vector<std::string> out;
  for (GtkWidget* item : items_) {
    const char* label =
        GTK_IS_SEPARATOR_MENU_ITEM(item) ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    out.emplace_back(label != nullptr ? label : "");
  }
  return out;
}

Result<void> Tray::show(const std::filesystem::path& icon_dir, std::string_view indicator_id) {
  check_icon_decodes();
  std::error_code made;
  std::filesystem::create_directories(icon_dir, made);
  const std::string file = (icon_dir / (std::string(kIconName) + ".svg")).string();
  GError* error = nullptr;
  const bool saved = g_file_set_contents(file.c_str(), kTrayIconSvg.data(),
                                         static_cast<gssize>(kTrayIconSvg.size()), &error);
  if (!saved) {
    std::string text = "failed to write the tray icon " + file + ": " +
                       (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return Err(std::move(text));
  }

  if (auto width = platform::macos_window::tray_menu_min_width(labels())) {
    gtk_widget_set_size_request(menu_, static_cast<int>(*width), -1);
  }

  // The icon is asked for by name; the icon theme path (where it was just
  // written) finds it also where the package's icon theme entry is not
  // installed, as when running from the build tree.
  const std::string id(indicator_id);
  indicator_ = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id.c_str(), "category",
                                          "ApplicationStatus", "icon-name", kIconName,
                                          "icon-theme-path", icon_dir.c_str(), nullptr));
  if (indicator_ == nullptr) return Err("failed to create the tray icon");
  const std::string tooltip(app::tray_menu::kTooltip);
  app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_icon_full(indicator_, kIconName, tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);

  // The item's tooltip, on the bus connection the indicator exports it on
  // (the process's shared session bus connection).
  GError* bus_error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (bus_ == nullptr) {
    log::warn(kTrayLogTarget, "no session bus for the tray tooltip: {}",
              bus_error != nullptr ? bus_error->message : "unknown error");
    g_clear_error(&bus_error);
  } else {
    auto* filter = new TooltipFilter{item_path(id), kIconName, tooltip, {}, {}};
    tooltip_filter_ =
        g_dbus_connection_add_filter(bus_, on_bus_message, filter, free_tooltip_filter);
  }
  return Ok();
}

}  // namespace tarnix::shell::gtk
