// The quick-import window: finding or building it, its two shapes (the
// full window beside the pointer and the centred link pill), hiding it, and
// the placement of the full window beside an anchor.
//
// Shapes, in logical pixels: the full window is 360 wide and at least 280
// high; the link pill 360 x 48 with no minimum; the expanded pill 360 x 280.
// A failure of any window operation or emission is dropped and the
// following steps still run. Log records go to "tarnix_lib::commands::capture".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ipc/app_handle.h"
#include "library/capture/state.h"
#include "util/result.h"

namespace tarnix::library::capture {

inline constexpr double kWindowWidth = 360.0;
inline constexpr double kFullHeight = 280.0;
inline constexpr double kPillHeight = 48.0;
inline constexpr std::string_view kWindowHiddenEvent = "quick-import://window-hidden";

// Makes sure the window "quick-import" exists, building it (hidden) when it
// is missing, with the warning "quick-import window missing from config;
// creating at runtime". The error is the shell's text when building fails.
Result<void> ensure_quick_window(ipc::AppHandle& app);

// Shows the full window `height` high and focuses it; moves it beside the
// anchor of delivery `seq` when that is still the latest delivery and
// carries an anchor that lies on a monitor. Nothing without the window.
void show_quick_window(ipc::AppHandle& app, CaptureState& state, std::uint64_t seq, double height);

// Shows the link pill (360 x 48, no minimum size), centred and focused.
void show_link_pill(ipc::AppHandle& app);

// Sends "quick-import://window-hidden" (null) to the window, even when it
// does not exist, then hides it.
void hide_quick_window(ipc::AppHandle& app);

// Where the full window `height` logical pixels high goes beside the anchor
// (x, y), in physical pixels: on the first monitor whose rectangle holds
// the anchor, 12 logical pixels right of and below it, flipped to the left
// (above) where it would pass the monitor's right (bottom) edge, clamped
// into the monitor, rounded half away from zero and saturated to 32 bits.
// None when the monitors cannot be listed or none holds the anchor.
std::optional<std::pair<std::int32_t, std::int32_t>> anchor_placement(ipc::AppHandle& app, double x,
                                                                      double y, double height);

// The commands: `quick_link_expand` resizes to 360 x 280 (minimum too) and
// centres unless pinned, without showing; `quick_import_close` hides the
// window, or with `only_if_unfocused` only a visible window without focus.
void quick_link_expand(ipc::AppHandle& app, bool pinned);
void quick_import_close(ipc::AppHandle& app, bool only_if_unfocused);

}  // namespace tarnix::library::capture
