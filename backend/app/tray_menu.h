// The tray menu's contents and the shortcut mirror in its labels.
//
// The tray (status bar) icon's menu is fixed: eight entries, top to bottom,
// with fixed ids and labels (kEntries). The desktop shell builds the real
// menu from this table. Two of its items, "capture" and "link", show the
// current global shortcut of their action; the shell registers a handle to
// each as the shared state objects TrayCaptureMenuItem and TrayLinkMenuItem,
// and the shortcut code relabels them through set_tray_capture_shortcut()
// and set_tray_link_shortcut(), e.g. from a command:
//
//   auto item = inv.state<tray_menu::TrayCaptureMenuItem>("trayItem");
//   tray_menu::set_tray_capture_shortcut(item ? *item : nullptr, "Alt+X");
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::app::tray_menu {

enum class EntryKind { kItem, kSeparator };

struct Entry {
  EntryKind kind;
  std::string_view id;     // empty for separators
  std::string_view label;  // empty for separators
};

inline constexpr std::string_view kCaptureLabel = "截图导入技能";
inline constexpr std::string_view kLinkLabel = "链接导入技能";

// The menu, top to bottom. Every item is enabled and has no accelerator.
inline constexpr std::array<Entry, 8> kEntries = {{
    {EntryKind::kItem, "show", "打开应用"},
    {EntryKind::kItem, "capture", kCaptureLabel},
    {EntryKind::kItem, "link", kLinkLabel},
    {EntryKind::kSeparator, "", ""},
    {EntryKind::kItem, "preferences", "偏好设置"},
    {EntryKind::kItem, "feedback", "意见反馈"},
    {EntryKind::kSeparator, "", ""},
    {EntryKind::kItem, "quit", "退出"},
}};

// The tray icon's tooltip (and title): the product name.
inline constexpr std::string_view kTooltip = "Brevandor";

// The event the tray sends to the window "main", with the payload
// "preferences" or "feedback" (a JSON string).
inline constexpr std::string_view kTrayActionEvent = "tray://action";

// The shortcut text in menu symbols. The text is split at every "+"; each
// part is trimmed, empty parts are dropped, and the rest is matched
// lower-cased: "alt"/"option" -> "⌥", "cmd"/"command"/"super" -> "⌘",
// "ctrl"/"control" -> "⌃", "shift" -> "⇧"; anything else is the part with
// its ASCII letters upper-cased. The results are joined without separator:
// "Alt+X" -> "⌥X", "ctrl + f5" -> "⌃F5", "" -> "".
std::string format_shortcut_for_menu(std::string_view shortcut);

// The label of an item that mirrors a shortcut: `base` alone without a
// shortcut, else `base`, two blanks and the formatted shortcut.
std::string shortcut_label(std::string_view base, std::optional<std::string_view> shortcut);

// A live menu item of the tray. Implemented by the desktop shell; set_text
// may be called from any thread.
class MenuItemHandle {
 public:
  virtual ~MenuItemHandle() = default;
  // Replaces the item's label; an error text when the item refuses it.
  virtual Result<void> set_text(std::string_view text) = 0;
};

// The shared state objects holding the capture and the link item.
struct TrayCaptureMenuItem {
  std::shared_ptr<MenuItemHandle> item;
};
struct TrayLinkMenuItem {
  std::shared_ptr<MenuItemHandle> item;
};

// Relabel the capture (link) item with `shortcut`, or with the plain label
// when there is none. A null `state` (start-up stopped before the tray was
// built) does nothing. When the item refuses the text, the warning
// "failed to update tray capture shortcut: {}" ("... link shortcut: {}") is
// logged and nothing else happens.
void set_tray_capture_shortcut(const std::shared_ptr<TrayCaptureMenuItem>& state,
                               std::optional<std::string_view> shortcut);
void set_tray_link_shortcut(const std::shared_ptr<TrayLinkMenuItem>& state,
                            std::optional<std::string_view> shortcut);

}  // namespace tarnix::app::tray_menu
