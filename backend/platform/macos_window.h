// Native window adjustments, Linux form.
//
// On macOS the application adjusts its windows' shadow density, re-asserts
// the shadow after a window comes back, switches elastic scrolling off in
// the web view and gives the tray menu a minimum width. On Linux the window
// manager draws shadows and WebKitGTK has no elastic scrolling, so those
// calls check their arguments exactly as on macOS, keep the values, log at
// debug level and change nothing. The tray menu's minimum width is kept
// here and applied by the tray as a size request of its menu
// (tray_menu_min_width()).
//
// All functions are thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::platform::macos_window {

// Both densities must lie within 0 and 1 inclusive (NaN does not); otherwise
// "shadow density must be between 0 and 1, got {active} / {inactive}" and
// nothing changes. On success the pair is kept for the whole process.
Result<void> set_shadow_density(std::string_view window_label, double active, double inactive);

// The pair last set, {0, 0} before the first successful call.
struct ShadowDensity {
  double active;
  double inactive;
};
ShadowDensity shadow_density();

// Asked after a window is shown again or changes focus. Nothing to redo on
// Linux; logs at debug level.
void schedule_shadow_reassert(std::string_view window_label);

// Always succeeds on Linux; logs at debug level.
Result<void> disable_webview_rubber_banding(std::string_view window_label);

// Keeps `marker` (the first marker kept stays for the life of the process)
// and `width` (every call replaces it). A marker containing a NUL character
// fails with "tray menu marker contains a NUL byte" and changes nothing.
Result<void> set_tray_menu_min_width(std::string_view marker, double width);

// The minimum width for a menu whose item labels are `titles`: the kept
// width when a marker is kept, the width is not 0 and some title contains
// the marker; nothing otherwise (the menu keeps its natural width).
std::optional<double> tray_menu_min_width(std::span<const std::string> titles);

}  // namespace tarnix::platform::macos_window
