// Screen capture and usage triggers.
//
// A capture runs the area-selection tool (platform/screen_capture.h) on a
// thread of its own, at most one at a time; the picture is put on the
// clipboard, and the capture counts as completed when the clipboard's image
// digest differs from the one taken before the tool started. A completed
// capture is delivered with the pointer position (delivery.h); a tool that
// cannot start is reported (deliver_failed). The last trigger of each
// feature (capture, link) is recorded with its source and monotonic time
// (util/clock.h) until the page takes it. Log records go to
// "tarnix_lib::commands::capture".
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "ipc/app_handle.h"
#include "library/capture/state.h"
#include "util/json.h"

namespace tarnix::library::capture {

struct Completed {
  std::optional<Anchor> anchor;
};
struct Cancelled {};
struct Failed {
  std::string message;
};
using CaptureOutcome = std::variant<Completed, Cancelled, Failed>;

// Starts a capture unless one is running: sets `capturing` (one atomic
// exchange), makes sure of the quick-import window (a failure is the
// warning "failed to prepare quick import window: {}" and the capture goes
// on), has its page loaded (load_page_unless_ready), and runs capture_once on a new thread, which
// clears `capturing` once the outcome is known and then hands it on. When no thread can be started,
// `capturing` is cleared at once and the warning "failed to start capture thread" logged.
void start_capture(ipc::AppHandle& app, CaptureState& state);

// Runs the tool once and waits for it: Failed {"failed to launch maim: {}"}
// when it cannot start; Cancelled when the selection is cancelled, the
// picture cannot be put on the clipboard, or the clipboard then holds no
// image or the same one as before; otherwise Completed with the pointer
// position (absent when the query fails or the quick-import window does not
// exist). Not on the main thread.
CaptureOutcome capture_once(ipc::AppHandle& app, const CaptureState& state);

// SHA-256 of the clipboard image's width and height (4 bytes little-endian
// each) and its RGBA bytes; nothing when there is no image or it cannot be
// read. Not on the main thread.
std::optional<std::string> clipboard_digest(ipc::AppHandle& app);

// Records a trigger of `feature`, replacing the earlier one.
void note_feature_usage_trigger(CaptureState& state, Feature feature, TriggerSource source);

// Takes the trigger of the feature named `feature` (trimmed; exactly
// "capture" or "link"): {"feature", "source": "shortcut"/"tray",
// "elapsed_ms"}, or null when the name is another or the slot is empty.
json::Json take_feature_usage_trigger(CaptureState& state, std::string_view feature);

}  // namespace tarnix::library::capture
