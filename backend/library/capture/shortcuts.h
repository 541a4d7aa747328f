// The two global shortcuts (capture "Alt+X", link "Alt+L" by default) and
// their mirror in the tray's labels.
//
// A press of the capture shortcut records a usage trigger and starts a
// capture; one of the link shortcut records one and opens the link input;
// releases do nothing. A failed change keeps the previous accelerator
// registered and records the failure's message in the feature's status.
// Log records go to "tarnix_lib::commands::capture".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "library/capture/state.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::capture {

inline constexpr std::string_view kDefaultCaptureShortcut = "Alt+X";
inline constexpr std::string_view kDefaultLinkShortcut = "Alt+L";

// Relabels the tray item of a feature with its accelerator, or with the
// bare label when there is none. Registered as managed state by start-up
// once the tray exists; without it the mirror does nothing.
struct TrayShortcutMirror {
  std::function<void(Feature, std::optional<std::string_view>)> set;
};

// Registers `accelerator` for `feature`: "empty shortcut" for an empty
// text (nothing else happens); at once when it is the registered one and no
// error is recorded; otherwise unregisters the old one (failure dropped),
// registers the new one, and on success records it (info "{kind} shortcut
// registered: {accelerator}"), on failure records the message
// "register {kind} shortcut {accelerator}: {service error}" as the error,
// keeps the old accelerator and registers it again (failure dropped), and
// answers the message.
Result<std::string> register_shortcut(ipc::AppHandle& app, CaptureState& state, Feature feature,
                                      const std::string& accelerator);

// Registers both defaults; a failure is the warning
// "failed to register default {kind} shortcut: {error}".
void register_default_shortcut(ipc::AppHandle& app, CaptureState& state);

// Copies both registered accelerators into the tray labels (capture first).
void sync_tray_shortcut(CaptureState& state, const TrayShortcutMirror* mirror);

// The command `set_{kind}_shortcut`: registers `accelerator` (the default
// when absent) and mirrors the tray whatever the outcome.
Result<void> set_shortcut(ipc::AppHandle& app, CaptureState& state,
                          const TrayShortcutMirror* mirror, Feature feature,
                          std::optional<std::string> accelerator);

// {"shortcut": text or null, "error": text or null}.
json::Json shortcut_status(CaptureState& state, Feature feature);

}  // namespace tarnix::library::capture
