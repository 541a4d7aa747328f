// The application's built-in configuration.
//
// Everything here is fixed when the executable is built and never read from
// disk: the application's identity, the two windows and every setting they are
// created with, the web interface's security policies, the origins those
// policies name, and the updater's settings. Nothing changes it at run time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/capture/state.h"
#include "library/update/sources.h"

namespace tarnix::app::config {

// ---- identity ----------------------------------------------------------------

inline constexpr std::string_view kProductName = "Brevandor";
inline constexpr std::string_view kExecutableName = "brevandor";
// Names the per-application data, cache and log directories.
inline constexpr std::string_view kIdentifier = "com.tarnix.desktop";

// Package information the interface can query.
inline constexpr std::string_view kPackageName = "tarnix";
inline constexpr std::string_view kPackageAuthors = kProductName;
inline constexpr std::string_view kDescription = "AI Agent Tool unified management platform";

// ---- origins -----------------------------------------------------------------

// The interface's own pages are served from memory at tarnix://localhost/.
inline constexpr std::string_view kAppScheme = "tarnix";
inline constexpr std::string_view kAppOrigin = "tarnix://localhost";

// HTTP forms of the web view's IPC and asset origins.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost";

// The cloud service (its API base URL is also its origin) and the release
// service's web and download hosts.
inline constexpr std::string_view kCloudApiBase = "https://api.brevandor.app";
inline constexpr std::string_view kReleaseWebOrigin = "https://brevandor.app";
inline constexpr std::string_view kReleaseDownloadOrigin = "https://dl.brevandor.app";

// Development: the interface's dev server and a local cloud stand-in on 8787
// (the loopback address first, then the three further addresses it answers on).
inline constexpr std::uint16_t kDevServerPort = 1423;
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1423";
inline constexpr std::string_view kDevServerWsOrigin = "ws://localhost:1423";
inline constexpr std::string_view kDevUrl = "http://localhost:1423/";
inline constexpr std::array<std::string_view, 4> kDevCloudOrigins = {
    "http://127.0.0.1:8787", "http://localhost:8787", "http://0.0.0.0:8787", "http://[::1]:8787"};

// Test and development builds (CMake TARNIX_CLOUD_ADDRESS_OVERRIDE, which a
// build embedding the release key cannot have) take the cloud base URLs from
// this variable: comma-separated, loopback only. A release build never reads
// it and keeps kCloudApiBase.
inline constexpr std::string_view kCloudBaseUrlsVariable = "TARNIX_CLOUD_BASE_URLS";

// Whether this build honours kCloudBaseUrlsVariable.
bool cloud_address_override_built();

// The base URLs `value` names: split at commas, each piece trimmed and
// stripped of trailing "/", duplicates dropped (the first kept). Only
// "http://127.0.0.1:PORT" and "http://localhost:PORT" (PORT 1-65535, no path,
// query or user) are kept; every other non-empty piece is logged as ignored.
std::vector<std::string> parse_loopback_base_urls(std::string_view value);

// The cloud base URLs for a process whose kCloudBaseUrlsVariable holds
// `value` (nullptr: unset): the loopback URLs it names when
// `override_allowed` and it names at least one, else {kCloudApiBase}.
// Ignoring a set variable is logged.
std::vector<std::string> resolve_cloud_base_urls(const char* value, bool override_allowed);

// This process's cloud base URLs: resolve_cloud_base_urls() of the
// environment and the build, worked out on first use. The interface reads
// them from the bridge and the security policy allows exactly their origins.
const std::vector<std::string>& cloud_base_urls();

// Test and development builds (the same build option) take the import's
// download address from this variable: one loopback origin, as above, that
// then answers both GitHub's archive requests ("/OWNER/REPO/zip/...") and
// SkillHub's API ("/api/v1/..."), over plain http. The web addresses the
// import shows stay the public ones. A release build never reads it.
inline constexpr std::string_view kImportBaseUrlVariable = "TARNIX_IMPORT_BASE_URL";

// The import's download origin for a process whose kImportBaseUrlVariable
// holds `value` (nullptr: unset): the one loopback origin it names when
// `override_allowed`, else nothing (the public services). A value that names
// no loopback origin, or more than one, is ignored; ignoring a set variable
// is logged.
std::optional<std::string> resolve_import_base_url(const char* value, bool override_allowed);

// Points the import's downloads at resolve_import_base_url() of the
// environment and the build when it names an origin; otherwise changes
// nothing. Called once at start-up, before any import runs.
void use_import_base_url_from_environment();

// Test and development builds (the same build option) take the time a
// quick-import delivery waits for its page's acknowledgement from this
// variable: whole milliseconds, 1 to 600000. The end-to-end tests set it
// long, so that a window shown before its page acknowledged means a missing
// acknowledgement however slow the machine. A release build never reads it
// and waits library::capture::kAckTimeout.
inline constexpr std::string_view kDeliveryAckTimeoutVariable = "TARNIX_DELIVERY_ACK_TIMEOUT_MS";

// The acknowledgement time-out for a process whose
// kDeliveryAckTimeoutVariable holds `value` (nullptr: unset): the time it
// names when `override_allowed`, else nothing (kAckTimeout stays). A value
// that is not a whole number of milliseconds from 1 to 600000 is ignored;
// ignoring a set variable is logged.
std::optional<std::chrono::milliseconds> resolve_delivery_ack_timeout(const char* value,
                                                                      bool override_allowed);

// Sets `state`'s ack_timeout to resolve_delivery_ack_timeout() of the
// environment and the build when it names one; otherwise changes nothing.
// Called once at start-up, before any delivery.
void use_delivery_ack_timeout_from_environment(library::capture::CaptureState& state);

// Test and development builds (the same build option) take the time from
// start-up to the start-up watchdog's look from this variable: whole
// seconds, 1 to 3600. The end-to-end tests set it long, so that the
// interface has reported ready before the watchdog looks however slow the
// machine. A release build never reads it.
inline constexpr std::string_view kStartupWatchdogVariable = "TARNIX_STARTUP_WATCHDOG_SECONDS";

// The watchdog's time for a process whose kStartupWatchdogVariable holds
// `value` (nullptr: unset): the seconds it names when `override_allowed`,
// else nothing. A value that is not a whole number from 1 to 3600 is
// ignored; ignoring a set variable is logged.
std::optional<unsigned> resolve_startup_watchdog_seconds(const char* value, bool override_allowed);

// resolve_startup_watchdog_seconds() of the environment and the build.
std::optional<unsigned> startup_watchdog_seconds_from_environment();

// Where the built interface is taken from, relative to the configuration.
inline constexpr std::string_view kFrontendDist = "../dist";

// ---- bundle ------------------------------------------------------------------

inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
    "icons/icon.ico"};

// The default window icon as raw pixels: 32 x 32, RGBA, row by row.
inline constexpr int kWindowIconSize = 32;
using WindowIconPixels = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;
const WindowIconPixels& default_window_icon();

// ---- permissions and plugins ---------------------------------------------------

// The one permission set; its grants apply to both windows.
inline constexpr std::string_view kPermissionSet = "default";

// Updater plugin settings. The update commands name every request's endpoint
// themselves, so the plugin's own endpoint list stays empty.
inline constexpr std::span<const std::string_view> kUpdaterEndpoints = {};
// Base64 text of the minisign public key that verifies update signatures: the
// one the update commands embed (a build setting); empty verifies nothing.
inline std::string_view updater_public_key() {
  return library::update::embedded_public_key();
}

// ---- windows -------------------------------------------------------------------

struct Size {
  int width;
  int height;
};

struct Position {
  int x;
  int y;
};

enum class TitleBarStyle { kVisible, kOverlay };

// Every setting a window is created with. Sizes are logical pixels.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // relative to the app origin
  std::string_view title;
  Size size;
  Size min_size;
  std::optional<Size> max_size;
  std::optional<Position> position;  // none: the platform places it
  bool centered;
  bool resizable;  // by the user; the program may still resize it
  bool maximizable;
  bool minimizable;
  bool closable;
  bool decorations;  // native frame and title bar
  bool transparent;  // window and web view draw no background of their own
  bool visible;      // at creation; the backend shows it later
  bool focus;        // takes focus when shown
  bool focusable;
  bool always_on_top;
  bool fullscreen;
  bool shadow;
  std::optional<std::string_view> theme;  // none: follows the system
  // macOS only; kept so the configuration is complete.
  TitleBarStyle title_bar_style;
  bool hidden_title;
  std::optional<Position> traffic_light_position;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kQuickImportWindowLabel = "quick-import";

const WindowConfig& main_window();
const WindowConfig& quick_import_window();
// Both windows, in creation order (main first).
std::span<const WindowConfig> windows();
// The window with this label, or nullptr.
const WindowConfig* window_by_label(std::string_view label);

// ---- security policy -----------------------------------------------------------

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;  // in order; one text may itself hold several
};

// Directives in the order they are serialised.
using SecurityPolicy = std::vector<CspDirective>;

// The policy of the embedded interface.
SecurityPolicy production_policy();
// The same policy for an interface that talks to the cloud service at
// `cloud_base_urls` (base URLs without a path, each its own origin): their
// origins stand in "connect-src" where the cloud service's origin stands, in
// the given order, and they are the only addresses "img-src" allows beside
// the interface's own, data: and blob: ones.
SecurityPolicy production_policy(std::span<const std::string> cloud_base_urls);
// The policy when the interface comes from the development server.
SecurityPolicy development_policy();

// "name src src; name src ...": each directive's name and its sources joined
// by spaces, directives joined by "; ", in the policy's order.
std::string serialize_policy(const SecurityPolicy& policy);

// The directive with this name, or nullptr.
CspDirective* find_directive(SecurityPolicy& policy, std::string_view name);

}  // namespace tarnix::app::config
