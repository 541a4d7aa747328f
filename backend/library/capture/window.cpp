/*
 * Gives the quick-import window its size, place and visibility through the shell's window calls.
 * The full window is sized first, then placed by anchor_placement, which finds the anchor's
 * monitor and solves each axis with place_axis, and only then shown and focused. The link pill and
 * its expansion are centred instead. The window's state stays with the shell; the shared
 * CaptureState is read only for the latest delivery.
 */
#include "library/capture/window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/log.h"

namespace tarnix::library::capture {

namespace {

constexpr double kGap = 12.0;

// Rounds half away from zero and saturates to 32 bits; NaN gives 0.
std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // Both limits are tested before the cast, because converting a double outside the 32-bit range
  // is undefined.
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

// One axis: the candidate after the pointer, flipped before it when the
// window would pass the far edge, then clamped into the monitor.
double place_axis(double pointer, double start, double extent, double size, double gap) {
  // A window as large as the monitor starts at its near edge. This also keeps the clamp below
  // valid, since its upper bound would otherwise fall under its lower one.
  if (size >= extent) return start;
  double candidate = pointer + gap;
  // On a monitor from 0 to 1920 with size 360 and gap 12, a pointer at 1700 gives 1712, whose end
  // at 2072 is too far, so the window flips to 1700 - 12 - 360 = 1328.
  if (start + extent < candidate + size) candidate = pointer - gap - size;
  return std::clamp(candidate, start, start + extent - size);
}

}  // namespace

Result<void> ensure_quick_window(ipc::AppHandle& app) {
  if (app.has_window(kQuickWindow)) return Ok();
  log::warn(kTarget, "quick-import window missing from config; creating at runtime");
  return app.build_window(kQuickWindow);
}

void show_quick_window(ipc::AppHandle& app, CaptureState& state, std::uint64_t seq, double height) {
  if (!app.has_window(kQuickWindow)) return;
  app.set_window_min_size(kQuickWindow, kWindowWidth, kFullHeight);
  app.set_window_size(kQuickWindow, kWindowWidth, height);
  const DeliveryGate::Latest latest = state.gate.latest();
  // When a newer delivery has begun, its anchor is not used for this one: the window keeps its
  // position but is still shown.
  if (latest.seq == seq && latest.anchor) {
    if (auto at = anchor_placement(app, latest.anchor->first, latest.anchor->second, height)) {
      app.set_window_position(kQuickWindow, at->first, at->second);
    }
  }
  app.show_window(kQuickWindow);
  app.focus_window(kQuickWindow);
}

void show_link_pill(ipc::AppHandle& app) {
  if (!app.has_window(kQuickWindow)) return;
  // The minimum goes first, as the 280 set for the full window would otherwise stand against a
  // height of 48.
  app.set_window_min_size(kQuickWindow, 0, 0);
  app.set_window_size(kQuickWindow, kWindowWidth, kPillHeight);
  app.center_window(kQuickWindow);
  app.show_window(kQuickWindow);
  app.focus_window(kQuickWindow);
}

void hide_quick_window(ipc::AppHandle& app) {
  app.emit_to(kQuickWindow, kWindowHiddenEvent, json::Json(nullptr));
  app.hide_window(kQuickWindow);
}

std::optional<std::pair<std::int32_t, std::int32_t>> anchor_placement(ipc::AppHandle& app, double x,
                                                                      double y, double height) {
  auto monitors = app.monitors();
  if (!monitors) return std::nullopt;
  for (const ipc::Monitor& m : *monitors) {
    // The far edges are exclusive, so a pointer at x = 1920 belongs to the monitor that starts
    // there, not to the one that ends there.
    if (!(m.x <= x && x < m.x + m.width && m.y <= y && y < m.y + m.height)) continue;
    const double s = m.scale;
    // Monitor and anchor are in physical pixels, so logical sizes are scaled: at scale 2 the width
    // is 720 and the gap 24.
    const double left = place_axis(x, m.x, m.width, kWindowWidth * s, kGap * s);
    const double top = place_axis(y, m.y, m.height, height * s, kGap * s);
    return std::pair{to_i32(left), to_i32(top)};
  }
  return std::nullopt;
}

void quick_link_expand(ipc::AppHandle& app, bool pinned) {
  if (!app.has_window(kQuickWindow)) return;
  app.set_window_min_size(kQuickWindow, kWindowWidth, kFullHeight);
  app.set_window_size(kQuickWindow, kWindowWidth, kFullHeight);
  if (!pinned) app.center_window(kQuickWindow);
}

void quick_import_close(ipc::AppHandle& app, bool only_if_unfocused) {
  if (only_if_unfocused) {
    if (!app.has_window(kQuickWindow)) return;
    auto visible = app.window_visible(kQuickWindow);
    // A failed query, here or for the focus below, leaves the window open.
    if (!visible || !*visible) return;
    auto focused = app.window_focused(kQuickWindow);
    if (!focused || *focused) return;
  }
  hide_quick_window(app);
}

}  // namespace tarnix::library::capture
