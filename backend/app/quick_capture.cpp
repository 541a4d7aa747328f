/*
 * Connects the quick-capture library to the tray. At start-up a mirror is put in the shared
 * registry, through which shortcut changes reach the tray labels; later, clicks on the two capture
 * items are turned into library calls. Both functions do nothing when no CaptureState is
 * registered.
 */
#include "app/quick_capture.h"

#include <memory>
#include <optional>

#include "app/tray_menu.h"
#include "library/capture/delivery.h"
#include "library/capture/screen.h"
#include "library/capture/shortcuts.h"
#include "library/capture/state.h"

namespace tarnix::app {

using library::capture::CaptureState;
using library::capture::Feature;

void start_quick_capture(Core& core, ipc::AppHandle& app) {
  auto state = core.states.get<CaptureState>();
  if (!state) return;
  const ipc::StateRegistry* states = &core.states;
  auto mirror = std::make_shared<library::capture::TrayShortcutMirror>();
  // The menu items are looked up again at each call, and a missing one is passed on as null, which
  // the tray setters ignore. The lambda keeps a bare pointer into `core`, so the mirror must not
  // be called after `core` is gone.
  mirror->set = [states](Feature feature, std::optional<std::string_view> shortcut) {
    if (feature == Feature::Capture) {
      tray_menu::set_tray_capture_shortcut(states->get<tray_menu::TrayCaptureMenuItem>(), shortcut);
    } else {
      tray_menu::set_tray_link_shortcut(states->get<tray_menu::TrayLinkMenuItem>(), shortcut);
    }
  };
  core.states.manage(mirror);
  library::capture::register_default_shortcut(app, *state);
  // Comes after the registration, so that the labels show the shortcuts as that step left them in
  // the state.
  library::capture::sync_tray_shortcut(*state, mirror.get());
}

bool quick_capture_tray_item(Core& core, ipc::AppHandle& app, std::string_view id) {
  auto state = core.states.get<CaptureState>();
  if (!state || (id != "capture" && id != "link")) return false;
  if (id == "capture") {
    library::capture::note_feature_usage_trigger(*state, Feature::Capture,
                                                 library::capture::TriggerSource::Tray);
    library::capture::start_capture(app, *state);
  } else {
    library::capture::note_feature_usage_trigger(*state, Feature::Link,
                                                 library::capture::TriggerSource::Tray);
    library::capture::open_link_input(app, *state);
  }
  return true;
}

}  // namespace tarnix::app
