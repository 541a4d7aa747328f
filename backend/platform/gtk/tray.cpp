#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/macos_window.h"
#include "shell/main_thread.h"
#include "util/log.h"

namespace tarnix::platform::gtk {

namespace {

constexpr const char* kTarget = "brevandor::tray";
constexpr const char* kIconName = "brevandor-tray";

// The tray icon: 32 x 32 RGBA, black strokes of varying opacity forming an S.
constexpr std::array<std::uint8_t, 348> kTrayIconPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7a, 0x7a,
    0xf4, 0x00, 0x00, 0x01, 0x23, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xd5, 0x96, 0x3b, 0x0a, 0x83,
    0x40, 0x10, 0x86, 0xbd, 0x81, 0x60, 0x6b, 0x23, 0xa9, 0xec, 0x6d, 0xb5, 0x17, 0xbc, 0x80, 0x39,
    0x81, 0xad, 0xb9, 0x83, 0x5e, 0x21, 0x17, 0xf0, 0x02, 0xa9, 0x45, 0xb0, 0x4e, 0x6b, 0xb7, 0x84,
    0x1c, 0x21, 0x75, 0xca, 0x64, 0x8a, 0x11, 0x64, 0x18, 0x1f, 0x98, 0x9d, 0x09, 0xfe, 0xf0, 0x35,
    0x3a, 0xec, 0x3f, 0x3b, 0x3b, 0xfb, 0x70, 0x9c, 0x03, 0x2b, 0x00, 0x62, 0x24, 0xd0, 0x32, 0xf5,
    0x80, 0x0a, 0x78, 0x02, 0x1f, 0xc2, 0x13, 0xff, 0x79, 0x52, 0xe6, 0x67, 0xe0, 0xc5, 0x18, 0x53,
    0x5e, 0x18, 0x6b, 0x55, 0xc5, 0x06, 0x63, 0x4a, 0x61, 0xcb, 0x3c, 0xde, 0x61, 0x3e, 0x12, 0xdb,
    0x48, 0xa0, 0x67, 0x06, 0x7e, 0x03, 0x35, 0x90, 0x22, 0x35, 0x7e, 0xa3, 0x71, 0xbd, 0xc4, 0xec,
    0x1f, 0x40, 0xc8, 0xc4, 0x86, 0xf8, 0x8f, 0xc6, 0xff, 0xa4, 0x8a, 0x19, 0x30, 0x5d, 0x88, 0x4f,
    0x6d, 0x98, 0x4e, 0x75, 0x63, 0x66, 0xaf, 0xaa, 0xde, 0xf6, 0x9a, 0x1e, 0xae, 0x02, 0x5b, 0x7a,
    0x20, 0x02, 0x7c, 0xa9, 0x04, 0xb6, 0xec, 0x02, 0x83, 0x74, 0x40, 0x09, 0xb8, 0xd2, 0x7d, 0x40,
    0xcf, 0x01, 0x43, 0xb8, 0x03, 0x99, 0x74, 0x15, 0xa6, 0x98, 0x19, 0x72, 0xad, 0xbb, 0xc0, 0x2c,
    0x10, 0x69, 0xdc, 0x86, 0x09, 0x70, 0x01, 0x06, 0x26, 0x81, 0x46, 0xe3, 0x3d, 0x30, 0xea, 0x04,
    0xb4, 0xd2, 0x55, 0xe0, 0x5e, 0x44, 0x53, 0x25, 0x4c, 0x02, 0xa5, 0xf6, 0xd9, 0x41, 0xab, 0x70,
    0xd5, 0x4e, 0xa0, 0x91, 0xee, 0x83, 0xbf, 0x56, 0xc0, 0xe0, 0x3a, 0xcf, 0x49, 0xa4, 0x07, 0xe8,
    0x80, 0x2d, 0x76, 0x3c, 0x95, 0xd8, 0x2e, 0x68, 0x98, 0x41, 0x07, 0xdc, 0xfb, 0x89, 0xc6, 0x39,
    0x10, 0xad, 0x9c, 0x76, 0x2a, 0x27, 0x61, 0xbe, 0xc3, 0x3c, 0xb7, 0xdd, 0xdd, 0x19, 0xde, 0x74,
    0x6b, 0xc6, 0xd6, 0x6f, 0xc3, 0xa9, 0x5c, 0xec, 0xea, 0x8e, 0x31, 0x16, 0x7b, 0x0f, 0xcc, 0xc9,
    0xc7, 0x35, 0x16, 0x7d, 0x11, 0x89, 0xeb, 0x0b, 0x48, 0x5e, 0xeb, 0x87, 0x78, 0xfb, 0x54, 0xb7,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// A menu item of the tray whose label can be replaced from any thread.
class GtkMenuItemHandle final : public tray_menu::MenuItemHandle {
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

// Decodes the embedded icon; the process cannot go on without it.
GdkPixbuf* decode_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (loader != nullptr &&
      gdk_pixbuf_loader_write(loader, kTrayIconPng.data(), kTrayIconPng.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  }
  g_clear_error(&error);
  if (loader != nullptr) g_object_unref(loader);
  if (pixbuf == nullptr) {
    log::error(kTarget, "failed to load tray icon");
    log::flush();
    std::abort();
  }
  return pixbuf;
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::build_menu(OnItem on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->on_item_ = std::move(on_item);
  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return Err("failed to create the tray menu");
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
  GdkPixbuf* icon = decode_icon();
  std::error_code made;
  std::filesystem::create_directories(icon_dir, made);
  const std::string file = (icon_dir / (std::string(kIconName) + ".png")).string();
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::string text = "failed to write the tray icon " + file + ": " +
                       (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return Err(std::move(text));
  }

  if (auto width = macos_window::tray_menu_min_width(labels())) {
    gtk_widget_set_size_request(menu_, static_cast<int>(*width), -1);
  }

  const std::string id(indicator_id);
  indicator_ = app_indicator_new_with_path(
      id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (indicator_ == nullptr) return Err("failed to create the tray icon");
  const std::string title(tray_menu::kTooltip);
  app_indicator_set_title(indicator_, title.c_str());
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return Ok();
}

}  // namespace tarnix::platform::gtk
