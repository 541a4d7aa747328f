// The interface's permissions for the desktop framework's own operations.
//
// Besides the application's IPC commands (which both windows may call
// without restriction), the interface reaches a few operations of the
// desktop shell itself: window control, events, native dialogs, the
// clipboard, launch at login, opening links and the application's identity.
// Each is named "plugin:<area>|<operation>", for example
// "plugin:window|minimize". The built-in configuration grants one permission
// set, "default", to the windows "main" and "quick-import"; any other window
// label has no permission set. The quick-import window may besides take
// the keys held for its page ("plugin:window|take_held_keys"). Every other
// operation is refused for every window.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "util/result.h"

namespace tarnix::app::permissions {

// The name of the one permission set.
inline constexpr std::string_view kDefaultSet = "default";

// True when `name` names a framework operation (it begins with "plugin:").
// Such calls never reach the IPC dispatcher.
bool is_framework_operation(std::string_view name);

// The permission set of a window label: "default" for "main" and
// "quick-import", nothing for any other label.
std::optional<std::string_view> permission_set_for(std::string_view window_label);

// The operations of the "default" set, each in its full "plugin:" form.
std::span<const std::string_view> granted_operations();

// The operations granted to the quick-import window besides the "default"
// set, in their full "plugin:" form.
std::span<const std::string_view> quick_import_operations();

// Ok when the window may call `operation`; otherwise the refusal text
// "{operation} not allowed on window `{label}`", which the caller answers
// unchanged. Names are compared exactly (case-sensitive, nothing trimmed).
Result<void> check(std::string_view window_label, std::string_view operation);

// Ok when `url` may be handed to the user's default application by the shell
// open operation: an absolute http, https or mailto address (scheme compared
// without regard to case) with something after the scheme and no white
// space or control characters. Otherwise the refusal text
// "shell open refused: only http, https and mailto addresses may be opened".
Result<void> check_shell_open_url(std::string_view url);

}  // namespace tarnix::app::permissions
