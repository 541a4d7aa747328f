/*
 * Builds the tray menu from a fixed entry table and shows it through an AppIndicator subclass.
 * build_menu() comes first and creates menu_, which show() then sizes and attaches to the
 * indicator. A click runs on_activate(), which passes the entry's id to the callback stored in the
 * Tray. Label changes go through shared handles that post to the main thread, because GTK widgets
 * may be touched only there. The Tray owns the menu and the indicator, while items_ merely borrows
 * the menu's children.
 */
#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/macos_window.h"
#include "shell/main_thread.h"
#include "tray_icon.h"
#include "util/log.h"

namespace tarnix::platform::gtk {

namespace {

constexpr const char* kTarget = "brevandor::tray";
// The icon by name: symbolic, so the panel tints it to its own colours.
constexpr const char* kIconName = "com.tarnix.desktop-symbolic";

// A menu item of the tray whose label can be replaced from any thread.
class GtkMenuItemHandle final : public tray_menu::MenuItemHandle {
 public:
  // Holds a reference of its own, so the item's memory outlives the menu if a handle does.
  explicit GtkMenuItemHandle(GtkWidget* item) : item_(GTK_WIDGET(g_object_ref(item))) {}
  ~GtkMenuItemHandle() override {
    // The pointer is copied out because the lambda may run after this handle is gone; capturing
    // `this` would dangle.
    GtkWidget* item = item_;
    shell::run_on_main([item] { g_object_unref(item); });
  }

  Result<void> set_text(std::string_view text) override {
    // GTK takes the label as a C string, so a NUL would silently cut it: "ab", NUL, "cd" would
    // show as "ab".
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

// One per clickable item. `on_item` borrows the Tray's own on_item_, so the Tray must stay at its
// address while the items can emit.
struct Activation {
  Tray::OnItem* on_item;
  std::string id;
};

void on_activate(GtkMenuItem* /*item*/, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  (*activation->on_item)(activation->id);
}

// GObject calls this when the handler's closure goes away, which makes it the one place an
// Activation is deleted.
void free_activation(gpointer data, GClosure* /*closure*/) {
  delete static_cast<Activation*>(data);
}

// Checks that the embedded icon decodes; the process cannot go on without it.
void check_icon_decodes() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  GError* error = nullptr;
  const auto* data = reinterpret_cast<const guchar*>(kTrayIconSvg.data());
  // The chain stops at the first failure, so `error` is set at most once. The pixbuf is asked for
  // only after close, which makes the loader finish parsing. A null loader, as when no SVG support
  // is installed, counts as not decoded.
  const bool decoded =
      loader != nullptr && gdk_pixbuf_loader_write(loader, data, kTrayIconSvg.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error) && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
  g_clear_error(&error);
  if (loader != nullptr) g_object_unref(loader);
  if (!decoded) {
    log::error(kTarget, "failed to load tray icon");
    // abort() runs no destructors or exit handlers, so the message has to be flushed first.
    log::flush();
    std::abort();
  }
}

// Where the desktop has no StatusNotifier host the indicator falls back to
// a legacy system-tray icon; this subclass gives that icon the tooltip too.
GtkStatusIcon* (*parent_fallback)(AppIndicator*) = nullptr;

// Lets the parent class create the icon, then adds the tooltip. parent_fallback is already set
// here, since GObject runs the class initialiser before the first instance exists.
GtkStatusIcon* fallback_with_tooltip(AppIndicator* indicator) {
  GtkStatusIcon* icon = parent_fallback(indicator);
  if (icon != nullptr) {
    const std::string tooltip(tray_menu::kTooltip);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return icon;
}

void tray_indicator_class_init(gpointer klass, gpointer /*data*/) {
  auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
  // The class structure starts as a copy of the parent's, so this reads the inherited function.
  // Saving it after the replacement would make the hook call itself.
  parent_fallback = indicator_class->fallback;
  indicator_class->fallback = fallback_with_tooltip;
}

GType tray_indicator_type() {
  // A type name can be registered once per process; the static makes later calls reuse the result.
  // The sizes are the parent's because the subclass adds no fields.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TarnixTrayIndicator", sizeof(AppIndicatorClass),
      tray_indicator_class_init, sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::build_menu(OnItem on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  // Stored before the loop because every Activation points at this member.
  tray->on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Err("failed to create the tray menu");
  // A new menu has a floating reference; sinking it makes it the Tray's own, given back in the
  // destructor, also when a later step returns an error.
  tray->menu_ = GTK_WIDGET(g_object_ref_sink(menu));

  for (const tray_menu::Entry& entry : tray_menu::kEntries) {
    GtkWidget* item = nullptr;
    if (entry.kind == tray_menu::EntryKind::kSeparator) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    }
    if (item == nullptr) return Err("failed to create the tray menu item " + std::string(entry.id));
    if (entry.kind == tray_menu::EntryKind::kItem) {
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
  // The indicator goes before the menu it shows. Destroying the menu destroys its items too, even
  // those a handle still references, which drops their click handlers while on_item_ still exists.
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

std::vector<std::string> Tray::labels() const {
  std::vector<std::string> out;
  for (GtkWidget* item : items_) {
    // A separator gives an empty string, so the result keeps the same positions as items_.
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
  // The file's base name must equal kIconName, or the lookup by name in icon_dir would miss it.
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

  if (auto width = macos_window::tray_menu_min_width(labels())) {
    // The cast drops the fraction, so 220.7 asks for 220 pixels; -1 leaves the height natural.
    gtk_widget_set_size_request(menu_, static_cast<int>(*width), -1);
  }

  // The icon is asked for by name; the icon theme path (where it was just
  // written) finds it also where the package's icon theme entry is not
  // installed, as when running from the build tree.
  const std::string id(indicator_id);
  // Created with g_object_new because app_indicator_new would make the plain parent type, without
  // the tooltip hook. The id and category can be set only at construction.
  indicator_ = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id.c_str(), "category",
                                          "ApplicationStatus", "icon-name", kIconName,
                                          "icon-theme-path", icon_dir.c_str(), nullptr));
  if (indicator_ == nullptr) return Err("failed to create the tray icon");
  const std::string tooltip(tray_menu::kTooltip);
  app_indicator_set_title(indicator_, tooltip.c_str());
  app_indicator_set_icon_full(indicator_, kIconName, tooltip.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  // Activated last, so the icon appears with its title and menu already in place.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return Ok();
}

}  // namespace tarnix::platform::gtk
