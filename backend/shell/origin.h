// The app's own origin and the checks built on it.
//
// The interface is served from the custom scheme "tarnix" at the host
// "localhost"; only pages of that origin may reach the backend, and the
// windows never navigate anywhere else.
#pragma once

#include <string_view>

namespace tarnix::shell {

inline constexpr std::string_view kAppScheme = "tarnix";
inline constexpr std::string_view kAppOrigin = "tarnix://localhost";
// What every URI of the app's own origin starts with.
inline constexpr std::string_view kAppUriPrefix = "tarnix://localhost/";

// True when `uri` belongs to the app's origin: "tarnix://localhost" itself or
// anything under "tarnix://localhost/". Hosts that merely start with
// "localhost" ("tarnix://localhost.evil/", "tarnix://localhost:1/") do not.
inline bool is_app_uri(std::string_view uri) {
  return uri == kAppOrigin || uri.starts_with(kAppUriPrefix);
}

// True for http and https URIs (compared without regard to case), the ones
// handed to the user's browser instead of being opened in a window.
bool is_web_uri(std::string_view uri);

}  // namespace tarnix::shell
