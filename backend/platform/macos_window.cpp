/*
 * Keeps window settings in process-wide atomics and reports them back; no native window is
 * touched. set_shadow_density() checks and stores a pair that shadow_density() reads.
 * set_tray_menu_min_width() stores a marker and a width, and tray_menu_min_width() returns that
 * width when one of the labels it is given contains the marker.
 */
#include "platform/macos_window.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "util/log.h"

namespace tarnix::platform::macos_window {

namespace {

constexpr const char* kTarget = "tarnix_lib::macos_window";

// Doubles kept as atomic bit patterns; all bits zero is 0.0.
std::atomic<std::uint64_t> g_active{0};
std::atomic<std::uint64_t> g_inactive{0};
std::atomic<std::uint64_t> g_menu_width{0};

std::once_flag g_marker_once;
std::string g_marker;  // written once under g_marker_once
// Set only after g_marker is written. A reader that sees true may therefore read the string
// without a lock, which holds because the marker is never written again.
std::atomic<bool> g_marker_set{false};

double load(const std::atomic<std::uint64_t>& bits) {
  return std::bit_cast<double>(bits.load());
}

void store(std::atomic<std::uint64_t>& bits, double value) {
  bits.store(std::bit_cast<std::uint64_t>(value));
}

// Plain decimal text of a density: "0.35", "1.2", "1", "NaN", "inf".
std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // Very large or small values format with an exponent, so they are redone with six decimals and
  // trimmed: 1e20 gives "1e+20", then "100000000000000000000.000000", and loses its zeros and then
  // the point.
  if (text.find_first_of("eE") != std::string::npos) {
    text = fmt::format("{:f}", value);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
  }
  return text;
}

bool in_range(double value) {
  return value >= 0.0 && value <= 1.0;  // false for NaN
}

}  // namespace

Result<void> set_shadow_density(std::string_view window_label, double active, double inactive) {
  // Both values are checked before either is stored, so a pair like 0.5 / 1.2 leaves the earlier
  // pair whole.
  if (!in_range(active) || !in_range(inactive)) {
    return Err("shadow density must be between 0 and 1, got " + number_text(active) + " / " +
               number_text(inactive));
  }
  store(g_active, active);
  store(g_inactive, inactive);
  log::debug(kTarget, "shadow density {} / {} for window {}: drawn by the window manager here",
             active, inactive, window_label);
  return Ok();
}

ShadowDensity shadow_density() {
  return {load(g_active), load(g_inactive)};
}

void schedule_shadow_reassert(std::string_view window_label) {
  log::debug(kTarget, "shadow re-assert for window {}: nothing to redo here", window_label);
}

Result<void> disable_webview_rubber_banding(std::string_view window_label) {
  log::debug(kTarget, "rubber banding of window {}: the web view has none here", window_label);
  return Ok();
}

Result<void> set_tray_menu_min_width(std::string_view marker, double width) {
  if (marker.find('\0') != std::string_view::npos) {
    return Err("tray menu marker contains a NUL byte");
  }
  std::call_once(g_marker_once, [&] {
    g_marker = std::string(marker);
    g_marker_set.store(true);
  });
  // Outside call_once, so each later call still replaces the width although its marker is ignored.
  store(g_menu_width, width);
  log::debug(kTarget, "tray menu minimum width {}", width);
  return Ok();
}

std::optional<double> tray_menu_min_width(std::span<const std::string> titles) {
  if (!g_marker_set.load()) return std::nullopt;
  const double width = load(g_menu_width);
  // Zero is also the initial value, so a reader arriving between the first marker and its width
  // gets no width.
  if (width == 0.0) return std::nullopt;
  for (const std::string& title : titles) {
    if (title.find(g_marker) != std::string::npos) return width;
  }
  return std::nullopt;
}

}  // namespace tarnix::platform::macos_window
