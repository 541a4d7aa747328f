/*
 * Runs one area selection at a time, turns its result into a delivery, and keeps the usage
 * triggers until they are collected. start_capture claims the `capturing` flag and spawns a thread
 * on which capture_once compares clipboard digests from before and after the tool's run. That
 * thread releases the flag and passes on a completion or a failure, while a cancellation ends
 * there. Triggers go through two slots under usage_mu: a note overwrites its slot and a take
 * empties it.
 */
#include "library/capture/screen.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

#include "library/capture/delivery.h"
#include "library/capture/window.h"
#include "platform/screen_capture.h"
#include "platform/sha256.h"
#include "util/log.h"

namespace tarnix::library::capture {

namespace {

// Lowest byte first whatever the host's own order: 360 (0x168) becomes 68 01 00 00.
void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

void start_capture(ipc::AppHandle& app, CaptureState& state) {
  // The exchange answers the old value, so of two simultaneous calls exactly one sees false and
  // goes on; the other leaves without touching the flag.
  if (state.capturing.exchange(true)) return;
  if (auto window = ensure_quick_window(app); !window) {
    log::warn(kTarget, "failed to prepare quick import window: {}", window.error());
  }
  // The page loads while the user selects, so that it is ready to take the
  // capture when the selection ends.
  load_page_unless_ready(app, state);
  // The task holds both by reference and may outlast this call, so app and state must outlive it.
  const bool started = state.spawn([&app, &state] {
    CaptureOutcome outcome = capture_once(app, state);
    // Cleared before the delivery, so that a new capture can start while this one is still being
    // handed on.
    state.capturing.store(false);
    if (auto* done = std::get_if<Completed>(&outcome)) {
      deliver_completed(app, state, done->anchor);
    } else if (auto* failed = std::get_if<Failed>(&outcome)) {
      deliver_failed(app, failed->message);
    }
  });
  if (!started) {
    state.capturing.store(false);
    log::warn(kTarget, "failed to start capture thread");
  }
}

CaptureOutcome capture_once(ipc::AppHandle& app, const CaptureState& state) {
  const std::optional<std::string> before = clipboard_digest(app);
  auto picture = platform::screen_capture::select_area(state.capture_tool);
  if (!picture) return Failed{"failed to launch maim: " + picture.error().text()};
  if (!*picture) return Cancelled{};
  if (auto put = app.set_clipboard_picture(**picture); !put) return Cancelled{};
  const std::optional<std::string> after = clipboard_digest(app);
  // With no image before, any image now counts as new; selecting an identical picture again gives
  // equal digests and ends as a cancellation.
  if (!after || (before && *before == *after)) return Cancelled{};
  std::optional<Anchor> anchor;
  if (app.has_window(kQuickWindow)) {
    if (auto pointer = app.pointer_position()) anchor = *pointer;
  }
  return Completed{anchor};
}

std::optional<std::string> clipboard_digest(ipc::AppHandle& app) {
  auto image = app.clipboard_image();
  if (!image) return std::nullopt;
  std::string head;
  append_le32(head, image->width);
  append_le32(head, image->height);
  platform::sha256::Sha256 hash;
  hash.update(head);
  hash.update(image->rgba);
  return hash.finish_raw();
}

void note_feature_usage_trigger(CaptureState& state, Feature feature, TriggerSource source) {
  const UsageTrigger trigger{source, clock::current()->now()};
  std::lock_guard lock(state.usage_mu);
  (feature == Feature::Capture ? state.usage_triggers.capture : state.usage_triggers.link) =
      trigger;
}

json::Json take_feature_usage_trigger(CaptureState& state, std::string_view feature) {
  const std::string_view name = trim(feature);
  std::optional<UsageTrigger> trigger;
  {
    // Emptying the slot under the lock keeps two concurrent takes from both getting the same
    // trigger; an unknown name leaves both slots as they were.
    std::lock_guard lock(state.usage_mu);
    if (name == "capture") {
      trigger = std::exchange(state.usage_triggers.capture, std::nullopt);
    } else if (name == "link") {
      trigger = std::exchange(state.usage_triggers.link, std::nullopt);
    } else {
      return json::Json(nullptr);
    }
  }
  if (!trigger) return json::Json(nullptr);
  const auto elapsed = clock::current()->now() - trigger->at;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  std::uint64_t elapsed_ms = std::numeric_limits<std::uint64_t>::max();
  const auto whole = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0));
  // The bound leaves room for the 999 ms that the remainder can add, so the sum cannot wrap;
  // beyond it the answer stays at the maximum. For 1.234567 s, 1 * 1000 + 234 gives 1234.
  if (whole <= (std::numeric_limits<std::uint64_t>::max() - 999) / 1000) {
    elapsed_ms = whole * 1000 +
                 static_cast<std::uint64_t>(std::max<std::int64_t>(nanos.count(), 0)) / 1'000'000;
  }
  json::Json answer = json::Json::object();
  answer["feature"] = std::string(name);
  answer["source"] = trigger->source == TriggerSource::Shortcut ? "shortcut" : "tray";
  answer["elapsed_ms"] = elapsed_ms;
  return answer;
}

}  // namespace tarnix::library::capture
