/*
 * Registers the capture commands, which unpack arguments, look up the shared CaptureState where
 * they need it, and hand both to the capture engine. An unreadable argument or a missing state
 * returns an error before the engine is called, so a refused call has no effect. The commands for
 * the two shortcuts come from one helper, which binds each pair to its feature.
 */
#include "commands/capture/commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "library/capture/delivery.h"
#include "library/capture/screen.h"
#include "library/capture/shortcuts.h"
#include "library/capture/state.h"
#include "library/capture/window.h"

namespace tarnix::commands::capture {

namespace engine = ::tarnix::library::capture;
using engine::CaptureState;
using engine::Feature;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

namespace {

// The mirror is optional: a failed lookup becomes a null pointer, not an error. Returning a shared
// pointer lets the caller hold the mirror while using it.
std::shared_ptr<engine::TrayShortcutMirror> mirror_of(const Invocation& inv) {
  auto mirror = inv.state<engine::TrayShortcutMirror>("trayMirror");
  return mirror ? *mirror : nullptr;
}

// The handlers run long after this function has returned, so they capture `feature` by value. Both
// names of a pair get the same feature, which keeps the status answer about the shortcut that the
// set command changes.
void add_shortcut_commands(ipc::Dispatcher& d, const char* set_name, const char* status_name,
                           Feature feature) {
  d.add(set_name, Mode::Sync, [feature](const Invocation& inv) -> Result<Json> {
    // The shortcut may be absent; set_shortcut then receives an empty optional and the call does
    // not fail here.
    TARNIX_TRY(auto shortcut, inv.opt<std::string>("shortcut"));
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    // Keep this local: the engine gets only the raw pointer from mirror.get(), which is null when
    // no mirror is registered.
    auto mirror = mirror_of(inv);
    TARNIX_CHECK(
        engine::set_shortcut(inv.app(), *state, mirror.get(), feature, std::move(shortcut)));
    return Json(nullptr);
  });
  d.add(status_name, Mode::Sync, [feature](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    return engine::shortcut_status(*state, feature);
  });
}

}  // namespace

void register_capture_commands(ipc::Dispatcher& d) {
  d.add("take_feature_usage_trigger", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto feature, inv.arg<std::string>("feature"));
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    return engine::take_feature_usage_trigger(*state, feature);
  });

  add_shortcut_commands(d, "set_capture_shortcut", "capture_shortcut_status", Feature::Capture);
  add_shortcut_commands(d, "set_link_shortcut", "link_shortcut_status", Feature::Link);

  d.add("quick_import_relayout", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto height, inv.arg<double>("height"));
    // Optional here, and an absent value is passed on as absent, not as 0;
    // quick_import_delivery_ack requires its seq.
    TARNIX_TRY(auto seq, inv.opt<std::uint64_t>("seq"));
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    engine::quick_import_relayout(inv.app(), *state, height, seq);
    return Json(nullptr);
  });

  d.add("quick_link_expand", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto pinned, inv.arg<bool>("pinned"));
    // Needs no CaptureState, so the command works without one being registered.
    engine::quick_link_expand(inv.app(), pinned);
    return Json(nullptr);
  });

  d.add("link_input_open", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    engine::open_link_input(inv.app(), *state);
    return Json(nullptr);
  });

  d.add("quick_import_delivery_ack", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto seq, inv.arg<std::uint64_t>("seq"));
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    engine::quick_import_delivery_ack(*state, seq);
    return Json(nullptr);
  });

  d.add("quick_import_close", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto only, inv.opt<bool>("onlyIfUnfocused"));
    // Leaving the flag out means false, the same as asking for an unconditional close.
    engine::quick_import_close(inv.app(), only.value_or(false));
    return Json(nullptr);
  });

  d.add("quick_import_ready", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto state, inv.state<CaptureState>("state"));
    engine::quick_import_ready(inv.app(), *state);
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::capture
