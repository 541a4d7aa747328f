/*
 * Holds fixed application data: two window descriptions, a window icon drawn in code, and the
 * content security policy as a list of directives. The window accessors hand out references and
 * pointers into one constant table, so their results stay valid for the whole run. The development
 * policy is the production policy edited in place through find_directive, and serialize_policy
 * turns either one into text.
 */
#include "app_config.h"

#include <algorithm>

namespace tarnix::app_config {
namespace {

// Order matters here: main_window() returns entry 0 and quick_import_window() entry 1 by position,
// so a further window belongs after these two. Both load the same page and start invisible.
constexpr WindowConfig kWindows[] = {
    {
        .label = kMainWindowLabel,
        .page = "index.html",
        .title = kProductName,
        .size = {1160, 760},
        .min_size = {756, 500},
        .max_size = std::nullopt,
        .position = std::nullopt,
        .centered = false,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .decorations = true,
        .transparent = true,
        .visible = false,
        .focus = true,
        .focusable = true,
        .always_on_top = false,
        .fullscreen = false,
        .shadow = true,
        .theme = std::nullopt,
        .title_bar_style = TitleBarStyle::kOverlay,
        .hidden_title = true,
        .traffic_light_position = Position{19, 16},
    },
    {
        .label = kQuickImportWindowLabel,
        .page = "index.html",
        .title = "采集技能",
        .size = {360, 280},
        .min_size = {360, 280},
        .max_size = std::nullopt,
        .position = std::nullopt,
        .centered = true,
        .resizable = false,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .decorations = false,
        .transparent = true,
        .visible = false,
        .focus = true,
        .focusable = true,
        .always_on_top = true,
        .fullscreen = false,
        .shadow = true,
        .theme = std::nullopt,
        .title_bar_style = TitleBarStyle::kVisible,
        .hidden_title = false,
        .traffic_light_position = std::nullopt,
    },
};

std::vector<std::string> strings(std::initializer_list<std::string_view> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (std::string_view s : items) out.emplace_back(s);
  return out;
}

// A rounded square in the brand blue with a white "B", drawn once.
WindowIconPixels draw_window_icon() {
  // 5 x 7 glyph, one row per entry, most significant of 5 bits on the left.
  constexpr std::uint8_t kGlyph[7] = {0b11110, 0b10001, 0b10001, 0b11110,
                                      0b10001, 0b10001, 0b11110};
  constexpr int kScale = 3;
  constexpr int kGlyphLeft = (kWindowIconSize - 5 * kScale) / 2;
  constexpr int kGlyphTop = (kWindowIconSize - 7 * kScale) / 2;
  constexpr int kRadius = 7;

  // Zero-filled, so a pixel the loop skips keeps alpha 0 and is fully transparent.
  WindowIconPixels px{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      // Distance into the nearest corner's circle decides the rounded edge.
      int cx = std::clamp(x, kRadius, kWindowIconSize - 1 - kRadius);
      // Away from the corners the clamp changes at most one coordinate, by no more than the
      // radius, so only corner pixels can fall outside the circle.
      int cy = std::clamp(y, kRadius, kWindowIconSize - 1 - kRadius);
      int dx = x - cx;
      int dy = y - cy;
      // With radius 7 the limit is 49. Pixel (2, 2) has dx = dy = -5, and 50 is outside; pixel (2,
      // 3) gives 25 + 16 = 41 and is painted.
      if (dx * dx + dy * dy > kRadius * kRadius) continue;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kWindowIconSize + x) * 4)];
      bool ink = false;
      int gx = (x - kGlyphLeft) / kScale;
      int gy = (y - kGlyphTop) / kScale;
      // The lower bounds are tested on x and y because integer division truncates toward zero: one
      // pixel left of the glyph gives gx = -1 / 3 = 0, which would pass for column 0.
      if (x >= kGlyphLeft && y >= kGlyphTop && gx < 5 && gy < 7) {
        // Column 0 is bit 4, so the shift runs backwards: in the top row 0b11110, gx 0 reads 1 and
        // gx 4 reads 0.
        ink = (kGlyph[gy] >> (4 - gx)) & 1;
      }
      p[0] = ink ? 0xff : 0x14;
      p[1] = ink ? 0xff : 0x7f;
      p[2] = ink ? 0xff : 0xfa;
      p[3] = 0xff;
    }
  }
  return px;
}

}  // namespace

const WindowIconPixels& default_window_icon() {
  // Drawn on the first call; later calls return the same pixels, and C++ makes this initialization
  // thread-safe.
  static const WindowIconPixels pixels = draw_window_icon();
  return pixels;
}

const WindowConfig& main_window() {
  return kWindows[0];
}

const WindowConfig& quick_import_window() {
  return kWindows[1];
}

std::span<const WindowConfig> windows() {
  return kWindows;
}

// The result points into the constant table and must not be freed. An unknown label gives null,
// which callers have to check.
const WindowConfig* window_by_label(std::string_view label) {
  for (const WindowConfig& w : kWindows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

SecurityPolicy production_policy() {
  return {
      {"default-src", strings({"'self' asset:"})},
      {"connect-src",
       strings({"ipc:", kIpcHttpOrigin, kCloudApiBase, kReleaseWebOrigin, kReleaseDownloadOrigin})},
      {"font-src", strings({"'self'", "asset:", kAssetHttpOrigin, "data:"})},
      {"img-src", strings({"'self'", "asset:", kAssetHttpOrigin, "data:", "blob:", "https:"})},
      {"script-src", strings({"'self'"})},
      {"style-src", strings({"'self'", "'unsafe-inline'", "asset:", kAssetHttpOrigin})},
  };
}

SecurityPolicy development_policy() {
  SecurityPolicy policy = production_policy();
  // The lookups are dereferenced unchecked, so production_policy() must keep its default-src,
  // connect-src and script-src directives.
  find_directive(policy, "default-src")->sources.emplace_back(kDevServerOrigin);
  // This list replaces the production sources instead of extending them, so a source added to
  // connect-src there must be added here too.
  find_directive(policy, "connect-src")->sources =
      strings({"ipc:", kIpcHttpOrigin, kDevServerOrigin, kDevServerWsOrigin, kDevCloudOrigins[0],
               kDevCloudOrigins[1], kDevCloudOrigins[2], kDevCloudOrigins[3], kCloudApiBase,
               kReleaseWebOrigin, kReleaseDownloadOrigin});
  find_directive(policy, "script-src")->sources.emplace_back(kDevServerOrigin);
  return policy;
}

// Directives are joined by "; " with none at the end, as in "default-src 'self' asset:; script-src
// 'self'". An empty policy gives an empty string.
std::string serialize_policy(const SecurityPolicy& policy) {
  std::string out;
  for (const CspDirective& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Returns the first match for editing in place; the pointer must not outlive `policy`.
CspDirective* find_directive(SecurityPolicy& policy, std::string_view name) {
  for (CspDirective& d : policy) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace tarnix::app_config
