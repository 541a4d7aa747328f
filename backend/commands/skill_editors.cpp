/*
 * Lists the editors found through this process's environment and starts one of them by its id. The
 * `id` of a detected row is the value to send back as `editorId`.
 */
#include "commands/skill_editors.h"

#include "adapters/editors.h"
#include "platform/desktop_apps.h"
#include "util/json.h"

namespace tarnix::commands::skill_editors {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using platform::desktop_apps::Environment;

void register_skill_editor_commands(ipc::Dispatcher& d) {
  d.add("detect_skill_editors", Mode::Sync, [](const Invocation&) -> Result<Json> {
    Json out = Json::array();
    // The environment is taken anew on each call. When nothing is found, the answer is an empty
    // array, not an error.
    for (const auto& editor : adapters::editors::detect_editors(Environment::of_process())) {
      Json row = Json::object();
      row["id"] = editor.id;
      row["label"] = editor.label;
      out.push_back(std::move(row));
    }
    return out;
  });

  d.add("launch_skill_editor", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto editor_id, inv.arg<std::string>("editorId"));
    TARNIX_TRY(auto path, inv.arg<std::string>("path"));
    TARNIX_CHECK(adapters::editors::launch_editor(editor_id, path, Environment::of_process()));
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::skill_editors
