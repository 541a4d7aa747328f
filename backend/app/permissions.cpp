/*
 * Decides which framework operations a window may call and which addresses may be handed to the
 * shell. check() first tries the set shared by both known windows, then the extra set of the
 * quick-import window, and otherwise returns an error naming the operation and the window. The
 * address check is separate: check() looks at the operation's name only, so a granted shell open
 * says nothing about its argument. The tables are constants, and nothing here keeps state between
 * calls.
 */
#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/app_config.h"

namespace tarnix::app::permissions {

namespace {

// The operations the interface calls, granted to both windows. Operations of
// the framework that the interface never calls are left out of the set.
constexpr std::array<std::string_view, 31> kGranted = {
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|version",
    "plugin:autostart|disable",
    "plugin:autostart|enable",
    "plugin:autostart|is_enabled",
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|read_image_png",
    "plugin:clipboard-manager|write_image",
    "plugin:clipboard-manager|write_text",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:process|exit",
    "plugin:resources|close",
    "plugin:shell|open",
    "plugin:window|close",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|set_focus",
    "plugin:window|set_size",
    "plugin:window|set_theme",
    "plugin:window|show",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
};

// Granted to the quick-import window alone: its page takes the keys held
// while its link pill was shown before the page was there.
constexpr std::array<std::string_view, 1> kQuickImportOnly = {
    "plugin:window|take_held_keys",
};

// Compares without regard to ASCII case and independently of the locale: 'H' (72) plus 32 is 'h'
// (104), and bytes outside A to Z stay as they are. The sizes are compared first because
// std::equal reads as many characters from `b` as `a` has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

bool is_framework_operation(std::string_view name) {
  // Tests the prefix alone; a name that passes may still be refused by check().
  return name.starts_with("plugin:");
}

std::optional<std::string_view> permission_set_for(std::string_view window_label) {
  if (window_label == config::kMainWindowLabel || window_label == config::kQuickImportWindowLabel) {
    return kDefaultSet;
  }
  // Any other label has no set, so check() refuses every operation for it.
  return std::nullopt;
}

std::span<const std::string_view> granted_operations() {
  // The span points into a constant with static storage, so it stays valid for the whole run. It
  // leaves out the quick-import extras.
  return kGranted;
}

std::span<const std::string_view> quick_import_operations() {
  return kQuickImportOnly;
}

Result<void> check(std::string_view window_label, std::string_view operation) {
  // Names must match exactly, including case.
  if (permission_set_for(window_label) &&
      std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end()) {
    return Ok();
  }
  // For take_held_keys the shared set has no match, so the quick-import window is accepted here
  // while the main window falls through to the error.
  if (window_label == config::kQuickImportWindowLabel &&
      std::find(kQuickImportOnly.begin(), kQuickImportOnly.end(), operation) !=
          kQuickImportOnly.end()) {
    return Ok();
  }
  return Err(std::string(operation) + " not allowed on window `" + std::string(window_label) + "`");
}

Result<void> check_shell_open_url(std::string_view url) {
  const auto refused = [] {
    return Err("shell open refused: only http, https and mailto addresses may be opened");
  };
  const std::size_t colon = url.find(':');
  // Refuses text without a scheme separator as well as a bare "mailto:", where the colon is the
  // last character.
  if (colon == std::string_view::npos || colon + 1 == url.size()) return refused();
  const std::string_view scheme = url.substr(0, colon);
  const std::string_view rest = url.substr(colon + 1);
  // Scans the whole address, so a leading space or an embedded line break is refused for every
  // scheme. The unsigned type matters: as negative signed values, bytes from 0x80 up would count
  // as below 0x20 and be refused.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refused();
  }
  if (ascii_iequals(scheme, "mailto")) return Ok();
  if (ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https")) {
    // An absolute address with an authority: "//" and a host.
    if (rest.size() > 2 && rest.starts_with("//") && rest[2] != '/') return Ok();
  }
  return refused();
}

}  // namespace tarnix::app::permissions
