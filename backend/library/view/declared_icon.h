// The author icon a library entity declares in its stored manifest JSON, as
// the library view shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarnix::library::view {

// The one field the view reads from a record's stored manifest JSON.
struct DeclaredIconProjection {
  std::optional<std::string> declared_icon;

  // Reads "declaredIcon" from `manifest_json`, ignoring every other key.
  // Fails when the text is not one JSON object (white space around it
  // allowed), holds the key twice, or gives it a value other than a text
  // or null.
  static Result<DeclaredIconProjection> parse(std::string_view manifest_json);
};

// The view's "declaredIcon": the projected icon when the manifest JSON
// parses and the icon is not blank (Unicode white space trimmed), given
// untrimmed; none in every other case. Never fails.
std::optional<std::string> declared_icon_of(std::string_view manifest_json);

}  // namespace tarnix::library::view
