/*
 * Holds the table of window settings, draws the window icon, assembles the content security
 * policies and turns four environment variables into overrides. Each variable goes through a
 * resolve function that takes its text and a flag as arguments, so the decision depends on nothing
 * else; thin wrappers supply std::getenv and cloud_address_override_built(). Addresses pass
 * through one loopback parser and numbers through one range check, and a rejected value leaves the
 * built-in setting in force. The cloud addresses are worked out once and kept, while the import
 * and acknowledgement wrappers write their result into configuration owned elsewhere. The
 * development policy is the production policy with three directives altered.
 */
#include "app/app_config.h"

#include <algorithm>
#include <cstdlib>

#include "library/capture/state.h"
#include "library/import/net_config.h"
#include "util/log.h"

namespace tarnix::app::config {
namespace {

// The order is fixed: main_window() returns entry 0 and quick_import_window() entry 1, so a new
// window belongs after these two. Designated initialisers must also follow the field order of
// WindowConfig.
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

// Copies the views into owned strings, so a directive's sources can mix literals, constants and
// addresses computed at run time.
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
  // At scale 3 the glyph is 15 x 21 pixels. Integer division puts its left edge at (32 - 15) / 2 =
  // 8 and its top at (32 - 21) / 2 = 5, so it covers x 8 to 22 and y 5 to 25.
  constexpr int kScale = 3;
  constexpr int kGlyphLeft = (kWindowIconSize - 5 * kScale) / 2;
  constexpr int kGlyphTop = (kWindowIconSize - 7 * kScale) / 2;
  constexpr int kRadius = 7;

  // Zero-filled, so the pixels skipped outside the rounded corners stay fully transparent.
  WindowIconPixels px{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      // Distance into the nearest corner's circle decides the rounded edge.
      int cx = std::clamp(x, kRadius, kWindowIconSize - 1 - kRadius);
      int cy = std::clamp(y, kRadius, kWindowIconSize - 1 - kRadius);
      int dx = x - cx;
      int dy = y - cy;
      // The clamped centre lies within 7 to 24 on both axes, so only pixels near a corner are
      // offset on both. Pixel (2,2) gives 25 + 25 = 50 > 49 and is left out; (3,2) gives 16 + 25 =
      // 41 and is painted. Along a straight edge one offset is 0 and the other at most 7, which
      // always passes.
      if (dx * dx + dy * dy > kRadius * kRadius) continue;
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kWindowIconSize + x) * 4)];
      bool ink = false;
      int gx = (x - kGlyphLeft) / kScale;
      int gy = (y - kGlyphTop) / kScale;
      // The comparisons with the left and top edges are needed because integer division truncates
      // toward zero: x = 6 gives (6 - 8) / 3 = 0 and would otherwise count as glyph column 0.
      if (x >= kGlyphLeft && y >= kGlyphTop && gx < 5 && gy < 7) {
        // Column 0 reads bit 4 and column 4 reads bit 0, so the binary literals appear on screen
        // as they are written.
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

// Drawn on the first call; the language makes that initialisation happen once even with concurrent
// callers, and the reference stays valid until static objects are destroyed at exit.
const WindowIconPixels& default_window_icon() {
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

// The match is exact and case-sensitive. The result points into the constant table, so callers
// never free it.
const WindowConfig* window_by_label(std::string_view label) {
  for (const WindowConfig& w : kWindows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Uses the built-in address whatever the environment names. The span over a local string is sound
// because the overload copies the text into the policy before returning.
SecurityPolicy production_policy() {
  const std::string production(kCloudApiBase);
  return production_policy(std::span<const std::string>(&production, 1));
}

SecurityPolicy production_policy(std::span<const std::string> cloud_base_urls) {
  // 'self' lets the page load its own WebAssembly (the WebP encoder of the
  // avatar and picture pickers); 'wasm-unsafe-eval' lets it compile it.
  std::vector<std::string> connect = strings({"'self'", "ipc:", kIpcHttpOrigin});
  // Pictures come from the interface itself or from the cloud service's own
  // origins; every other picture reaches the page as the backend fetched it
  // (a blob: or data: address), so that no page names a host for the web
  // view to contact.
  std::vector<std::string> images =
      strings({"'self'", "asset:", kAssetHttpOrigin, "data:", "blob:"});
  // Each address goes into both lists, since the page calls the service through connect-src and
  // loads its pictures through img-src. The release origins added below are for connections only.
  for (const std::string& base : cloud_base_urls) {
    connect.push_back(base);
    images.push_back(base);
  }
  connect.emplace_back(kReleaseWebOrigin);
  connect.emplace_back(kReleaseDownloadOrigin);
  // This order is the order of serialisation. development_policy() looks up default-src,
  // connect-src and script-src by name, so those names must stay present.
  return {
      {"default-src", strings({"'self' asset:"})},
      {"connect-src", std::move(connect)},
      {"font-src", strings({"'self'", "asset:", kAssetHttpOrigin, "data:"})},
      {"img-src", std::move(images)},
      {"script-src", strings({"'self'", "'wasm-unsafe-eval'"})},
      {"style-src", strings({"'self'", "'unsafe-inline'", "asset:", kAssetHttpOrigin})},
  };
}

SecurityPolicy development_policy() {
  SecurityPolicy policy = production_policy();
  // The results of find_directive() are dereferenced unchecked, relying on production_policy() to
  // contain these directives; renaming one there would make this a null dereference.
  find_directive(policy, "default-src")->sources.emplace_back(kDevServerOrigin);
  // Replaces the whole list instead of appending, so a source added to the production connect-src
  // has to be repeated here to reach development.
  find_directive(policy, "connect-src")->sources =
      strings({"'self'", "ipc:", kIpcHttpOrigin, kDevServerOrigin, kDevServerWsOrigin,
               kDevCloudOrigins[0], kDevCloudOrigins[1], kDevCloudOrigins[2], kDevCloudOrigins[3],
               kCloudApiBase, kReleaseWebOrigin, kReleaseDownloadOrigin});
  find_directive(policy, "script-src")->sources.emplace_back(kDevServerOrigin);
  return policy;
}

// Settled at compile time, and the single switch that all four environment overrides depend on.
bool cloud_address_override_built() {
#ifdef TARNIX_CLOUD_ADDRESS_OVERRIDE
  return true;
#else
  return false;
#endif
}

namespace {

// parse_loopback_base_urls() for the value of `variable` (named in the log).
std::vector<std::string> parse_loopback_origins(std::string_view value, std::string_view variable) {
  std::vector<std::string> out;
  for (;;) {
    // Without a comma, npos makes substr take the whole rest, which is then the last piece.
    const std::size_t comma = value.find(',');
    std::string_view piece = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '/'))
      piece.remove_suffix(1);
    // Empty pieces, as from a trailing comma, are passed over without a warning.
    if (!piece.empty()) {
      bool ok = false;
      for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
        if (!piece.starts_with(host)) continue;
        const std::string_view port = piece.substr(host.size());
        // The order of these tests matters. The emptiness check guards front(), and the length and
        // digit checks ensure std::stoul gets at most five digits and cannot throw. "70000" gets
        // as far as the last test and fails it; "8787/api" is already too long. Refusing a leading
        // zero excludes port 0 and second spellings such as "080".
        ok = !port.empty() && port.size() <= 5 && port.front() != '0' &&
             std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
             std::stoul(std::string(port)) <= 65535;
      }
      if (!ok) {
        log::warn("tarnix_lib::app_config",
                  "{} names \"{}\", which is not a loopback http://127.0.0.1:PORT or "
                  "http://localhost:PORT address; ignored",
                  variable, std::string(piece));
      } else if (std::find(out.begin(), out.end(), piece) == out.end()) {
        out.emplace_back(piece);
      }
    }
    if (comma == std::string_view::npos) break;
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_loopback_base_urls(std::string_view value) {
  return parse_loopback_origins(value, kCloudBaseUrlsVariable);
}

// The result is never empty: a value with no usable address falls through to the built-in one. An
// empty variable counts as unset and logs nothing.
std::vector<std::string> resolve_cloud_base_urls(const char* value, bool override_allowed) {
  if (value != nullptr && *value != '\0') {
    if (!override_allowed) {
      log::warn("tarnix_lib::app_config", "{} is ignored: this is a release build",
                kCloudBaseUrlsVariable);
    } else if (auto urls = parse_loopback_base_urls(value); !urls.empty()) {
      std::string list;
      for (const std::string& url : urls) list += (list.empty() ? "" : ", ") + url;
      log::info("tarnix_lib::app_config", "the cloud service is at {}", list);
      return urls;
    }
  }
  return {std::string(kCloudApiBase)};
}

// The environment is read once, so later changes to the variable have no effect in this process.
// The name is copied into a std::string because std::getenv needs a terminated string, which a
// string_view does not promise.
const std::vector<std::string>& cloud_base_urls() {
  static const std::vector<std::string> urls = resolve_cloud_base_urls(
      std::getenv(std::string(kCloudBaseUrlsVariable).c_str()), cloud_address_override_built());
  return urls;
}

std::optional<std::string> resolve_import_base_url(const char* value, bool override_allowed) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (!override_allowed) {
    log::warn("tarnix_lib::app_config", "{} is ignored: this is a release build",
              kImportBaseUrlVariable);
    return std::nullopt;
  }
  auto origins = parse_loopback_origins(value, kImportBaseUrlVariable);
  // Counted after duplicates are dropped, so the same origin written twice is still accepted. With
  // two different ones neither is chosen.
  if (origins.size() > 1) {
    log::warn("tarnix_lib::app_config", "{} names more than one address; ignored",
              kImportBaseUrlVariable);
    return std::nullopt;
  }
  if (origins.empty()) return std::nullopt;
  return std::move(origins.front());
}

void use_import_base_url_from_environment() {
  const auto origin = resolve_import_base_url(
      std::getenv(std::string(kImportBaseUrlVariable).c_str()), cloud_address_override_built());
  if (!origin) return;
  // Starts from the current settings, so fields not assigned here keep their values. Both download
  // bases and the permission for plain http change together, as the origin is always an http
  // address.
  auto config = library::import::import_net_config();
  config.github_archive_base = *origin;
  config.skillhub_api_base = *origin;
  config.allow_loopback_http = true;
  library::import::set_import_net_config(std::move(config));
  log::info("tarnix_lib::app_config", "imports download from {}", *origin);
}

namespace {

// The whole number from 1 to `max` that the set variable `variable` holds
// (`value`, nullptr: unset) when `override_allowed`; anything else is
// nothing, and ignoring a set variable is logged.
std::optional<unsigned long> whole_number_setting(const char* value, std::string_view variable,
                                                  unsigned long max, bool override_allowed) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  if (!override_allowed) {
    log::warn("tarnix_lib::app_config", "{} is ignored: this is a release build", variable);
    return std::nullopt;
  }
  const std::string_view text(value);
  // front() is valid because empty text returned above. Nine digits at most fit even a 32-bit
  // unsigned long, so std::stoul cannot overflow, and barring a leading zero makes 1 the smallest
  // value. Signs and blanks are refused.
  const bool digits =
      text.size() <= 9 && text.front() != '0' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The digit test short-circuits, so std::stoul sees only digits. With a maximum of 600000,
  // "600001" passes the first test and is refused by the second.
  if (!digits || std::stoul(std::string(text)) > max) {
    log::warn("tarnix_lib::app_config",
              "{} names \"{}\", which is not a whole number from 1 to {}; ignored", variable, text,
              max);
    return std::nullopt;
  }
  return std::stoul(std::string(text));
}

}  // namespace

std::optional<std::chrono::milliseconds> resolve_delivery_ack_timeout(const char* value,
                                                                      bool override_allowed) {
  const auto ms =
      whole_number_setting(value, kDeliveryAckTimeoutVariable, 600000, override_allowed);
  if (!ms) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

std::optional<unsigned> resolve_startup_watchdog_seconds(const char* value, bool override_allowed) {
  const auto seconds =
      whole_number_setting(value, kStartupWatchdogVariable, 3600, override_allowed);
  if (!seconds) return std::nullopt;
  // The value is at most 3600, so the narrowing loses nothing.
  return static_cast<unsigned>(*seconds);
}

std::optional<unsigned> startup_watchdog_seconds_from_environment() {
  return resolve_startup_watchdog_seconds(
      std::getenv(std::string(kStartupWatchdogVariable).c_str()), cloud_address_override_built());
}

void use_delivery_ack_timeout_from_environment(library::capture::CaptureState& state) {
  const auto timeout =
      resolve_delivery_ack_timeout(std::getenv(std::string(kDeliveryAckTimeoutVariable).c_str()),
                                   cloud_address_override_built());
  if (!timeout) return;
  state.ack_timeout = *timeout;
  log::info("tarnix_lib::app_config",
            "quick-import deliveries wait {} ms for their acknowledgement", timeout->count());
}

// Gives text such as "default-src 'self' asset:; connect-src 'self' ipc: ...". Names and sources
// are written unescaped, so none may contain ";", which would start a new directive.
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

// Returns the first match. The pointer refers into `policy` and is invalid once directives are
// added or removed in a way that moves them, or the policy is destroyed.
CspDirective* find_directive(SecurityPolicy& policy, std::string_view name) {
  for (CspDirective& d : policy) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace tarnix::app::config
