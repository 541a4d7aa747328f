/*
 * Binds one global accelerator per feature, keeps each binding's status and mirrors it in the
 * tray. register_shortcut does the work for the start-up defaults and for set_shortcut alike: it
 * swaps the shell's registration and writes the outcome to the feature's status, from which
 * sync_tray_shortcut and shortcut_status read. The handler given to the shell notes the trigger on
 * a press before it starts the capture or opens the link input.
 */
#include "library/capture/shortcuts.h"

#include <mutex>

#include "library/capture/delivery.h"
#include "library/capture/screen.h"
#include "util/log.h"

namespace tarnix::library::capture {

namespace {

const char* kind_name(Feature feature) {
  return feature == Feature::Capture ? "capture" : "link";
}

// Must be picked with the same feature as status_of, whose reference may be used only while this
// lock is held.
std::mutex& status_mutex(CaptureState& state, Feature feature) {
  return feature == Feature::Capture ? state.capture_shortcut_mu : state.link_shortcut_mu;
}

ShortcutStatus& status_of(CaptureState& state, Feature feature) {
  return feature == Feature::Capture ? state.capture_shortcut : state.link_shortcut;
}

ipc::AppHandle::ShortcutHandler press_handler(ipc::AppHandle& app, CaptureState& state,
                                              Feature feature) {
  return [&app, &state, feature](bool pressed) {
    if (!pressed) return;
    note_feature_usage_trigger(state, feature, TriggerSource::Shortcut);
    if (feature == Feature::Capture) {
      start_capture(app, state);
    } else {
      open_link_input(app, state);
    }
  };
}

}  // namespace

Result<std::string> register_shortcut(ipc::AppHandle& app, CaptureState& state, Feature feature,
                                      const std::string& accelerator) {
  if (accelerator.empty()) return Err("empty shortcut");
  ShortcutStatus old;
  {
    // Copying lets the lock go before the old accelerator is unregistered and the new one tried;
    // the copy also tells what to restore on failure.
    std::lock_guard lock(status_mutex(state, feature));
    old = status_of(state, feature);
  }
  // A recorded error rules out this early answer. If Alt+X is held and a change to Alt+Y fails,
  // the status is Alt+X with an error; asking for Alt+X again registers it anew and, on success,
  // clears the error.
  if (!old.error && old.shortcut == accelerator) return accelerator;
  if (old.shortcut) (void)app.unregister_shortcut(*old.shortcut);
  auto registered = app.register_shortcut(accelerator, press_handler(app, state, feature));

  std::lock_guard lock(status_mutex(state, feature));
  ShortcutStatus& status = status_of(state, feature);
  if (registered) {
    status.shortcut = accelerator;
    status.error.reset();
    log::info(kTarget, "{} shortcut registered: {}", kind_name(feature), accelerator);
    return accelerator;
  }
  std::string message = fmt::format("register {} shortcut {}: {}", kind_name(feature), accelerator,
                                    registered.error());
  status.shortcut = old.shortcut;
  status.error = message;
  // When the wanted accelerator is the old one, the attempt that just failed was already its
  // registration, so it is not repeated.
  if (old.shortcut && *old.shortcut != accelerator) {
    (void)app.register_shortcut(*old.shortcut, press_handler(app, state, feature));
  }
  return Err(std::move(message));
}

void register_default_shortcut(ipc::AppHandle& app, CaptureState& state) {
  if (auto r =
          register_shortcut(app, state, Feature::Capture, std::string(kDefaultCaptureShortcut));
      !r) {
    log::warn(kTarget, "failed to register default capture shortcut: {}", r.error());
  }
  if (auto r = register_shortcut(app, state, Feature::Link, std::string(kDefaultLinkShortcut));
      !r) {
    log::warn(kTarget, "failed to register default link shortcut: {}", r.error());
  }
}

void sync_tray_shortcut(CaptureState& state, const TrayShortcutMirror* mirror) {
  std::optional<std::string> capture;
  std::optional<std::string> link;
  {
    std::lock_guard lock(state.capture_shortcut_mu);
    capture = state.capture_shortcut.shortcut;
  }
  {
    // Taken only after the other lock is released, since the two are never held together; the
    // labels are then set from the copies with neither held.
    std::lock_guard lock(state.link_shortcut_mu);
    link = state.link_shortcut.shortcut;
  }
  if (mirror == nullptr || !mirror->set) return;
  mirror->set(Feature::Capture, capture ? std::optional<std::string_view>(*capture) : std::nullopt);
  mirror->set(Feature::Link, link ? std::optional<std::string_view>(*link) : std::nullopt);
}

Result<void> set_shortcut(ipc::AppHandle& app, CaptureState& state,
                          const TrayShortcutMirror* mirror, Feature feature,
                          std::optional<std::string> accelerator) {
  // Only an absent accelerator selects the default; an empty one is passed on and refused by
  // register_shortcut.
  const std::string wanted = accelerator
                                 ? *accelerator
                                 : std::string(feature == Feature::Capture ? kDefaultCaptureShortcut
                                                                           : kDefaultLinkShortcut);
  auto registered = register_shortcut(app, state, feature, wanted);
  sync_tray_shortcut(state, mirror);
  if (!registered) return Err(registered.error());
  return Ok();
}

json::Json shortcut_status(CaptureState& state, Feature feature) {
  ShortcutStatus copy;
  {
    std::lock_guard lock(status_mutex(state, feature));
    copy = status_of(state, feature);
  }
  json::Json answer = json::Json::object();
  answer["shortcut"] = copy.shortcut ? json::Json(*copy.shortcut) : json::Json(nullptr);
  answer["error"] = copy.error ? json::Json(*copy.error) : json::Json(nullptr);
  return answer;
}

}  // namespace tarnix::library::capture
