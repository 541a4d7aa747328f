/*
 * Turns shortcut texts into menu symbols and writes them into the labels of two tray items. Both
 * setters go through relabel, which has the label built anew from its fixed base each time, so
 * repeated updates never pile up. Nothing is kept between calls.
 */
#include "app/tray_menu.h"

#include "util/log.h"

namespace tarnix::app::tray_menu {

namespace {

constexpr const char* kTarget = "tarnix_lib::tray";

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes only the bytes A to Z, whatever the locale, so multi-byte UTF-8 characters in a key name
// pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string symbol_for(std::string_view part) {
  const std::string key = ascii_lower(part);
  if (key == "alt" || key == "option") return "⌥";
  if (key == "cmd" || key == "command" || key == "super") return "⌘";
  if (key == "ctrl" || key == "control") return "⌃";
  if (key == "shift") return "⇧";
  return ascii_upper(key);
}

void relabel(MenuItemHandle* item, std::string_view base, std::optional<std::string_view> shortcut,
             std::string_view which) {
  if (item == nullptr) return;
  if (auto set = item->set_text(shortcut_label(base, shortcut)); !set) {
    log::warn(kTarget, "failed to update tray {} shortcut: {}", which, set.error());
  }
}

}  // namespace

std::string format_shortcut_for_menu(std::string_view shortcut) {
  std::string out;
  for (;;) {
    const std::size_t plus = shortcut.find('+');
    // Without a further "+" the count is npos and the part is the whole rest. "ctrl + f5" gives
    // "ctrl " and then " f5", trimmed and turned into "⌃" and "F5".
    const std::string_view part = trim(shortcut.substr(0, plus));
    if (!part.empty()) out += symbol_for(part);
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (plus == std::string_view::npos) break;
    shortcut.remove_prefix(plus + 1);
  }
  return out;
}

std::string shortcut_label(std::string_view base, std::optional<std::string_view> shortcut) {
  std::string label(base);
  // Only an absent shortcut gives the bare label; one that is present but empty still adds the two
  // blanks.
  if (shortcut) {
    label += "  ";
    label += format_shortcut_for_menu(*shortcut);
  }
  return label;
}

void set_tray_capture_shortcut(const std::shared_ptr<TrayCaptureMenuItem>& state,
                               std::optional<std::string_view> shortcut) {
  if (state) relabel(state->item.get(), kCaptureLabel, shortcut, "capture");
}

void set_tray_link_shortcut(const std::shared_ptr<TrayLinkMenuItem>& state,
                            std::optional<std::string_view> shortcut) {
  if (state) relabel(state->item.get(), kLinkLabel, shortcut, "link");
}

}  // namespace tarnix::app::tray_menu
