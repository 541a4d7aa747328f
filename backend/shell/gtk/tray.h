// The tray (status bar) icon and its menu, on libayatana-appindicator.
//
// The menu is built from app::tray_menu::kEntries. The indicator exports it over
// the session bus (StatusNotifierItem with a dbusmenu), and falls back to a
// legacy system-tray icon where the desktop has no StatusNotifier host.
// Main thread only, except the item handles, whose set_text may be called
// from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_menu.h"
#include "util/result.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GtkWidget GtkWidget;

namespace tarnix::shell::gtk {

class Tray {
 public:
  // Called on the main thread with the id of the chosen item.
  using OnItem = std::function<void(std::string_view id)>;

  // Makes the eight entries in order and puts them into one menu. Fails
  // with an error text when an item or the menu cannot be made.
  static Result<std::unique_ptr<Tray>> build_menu(OnItem on_item);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The live capture and link items, for TrayCaptureMenuItem / TrayLinkMenuItem.
  std::shared_ptr<app::tray_menu::MenuItemHandle> capture_item() const { return capture_; }
  std::shared_ptr<app::tray_menu::MenuItemHandle> link_item() const { return link_; }

  // Makes the tray icon with the menu and shows it: the embedded symbolic
  // icon "com.tarnix.desktop-symbolic" is decoded (the process stops with
  // "failed to load tray icon" when it does not decode) and written as an
  // SVG file into `icon_dir` (created), which becomes the indicator's icon
  // theme path; the indicator asks for the icon by name, so an icon theme
  // holding it serves it as well. Title, icon description, the
  // StatusNotifierItem's ToolTip and the legacy tray icon's tooltip are
  // "Brevandor". The menu gets the minimum width set
  // through macos_window::set_tray_menu_min_width() as a size request. An
  // error text when the icon file or the indicator cannot be made.
  Result<void> show(const std::filesystem::path& icon_dir, std::string_view indicator_id);

  // The item labels, top to bottom (separators as ""), as the menu has them.
  std::vector<std::string> labels() const;

 private:
  Tray() = default;

  OnItem on_item_;
  GtkWidget* menu_ = nullptr;  // one reference held
  std::vector<GtkWidget*> items_;
  std::shared_ptr<app::tray_menu::MenuItemHandle> capture_;
  std::shared_ptr<app::tray_menu::MenuItemHandle> link_;
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* bus_ = nullptr;  // one reference held, while the tooltip filter is on it
  unsigned tooltip_filter_ = 0;
};

}  // namespace tarnix::shell::gtk
