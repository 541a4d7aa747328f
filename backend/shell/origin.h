// Checks built on the app's own origin.
//
// The interface is served from the custom scheme at "tarnix://localhost"
// (app::config::kAppOrigin); only pages of that origin may reach the backend,
// and the windows never navigate anywhere else.
#pragma once

#include <string_view>

#include "app/app_config.h"

namespace tarnix::shell {

// True when `uri` belongs to the app's origin: "tarnix://localhost" itself or
// anything under "tarnix://localhost/". Hosts that merely start with
// "localhost" ("tarnix://localhost.evil/", "tarnix://localhost:1/") do not.
inline bool is_app_uri(std::string_view uri) {
  constexpr std::string_view origin = app::config::kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// True for http and https URIs (the scheme compared without regard to case),
// the ones handed to the user's browser instead of being opened in a window.
bool is_web_uri(std::string_view uri);

}  // namespace tarnix::shell
