// `detect_skill_editors` and `launch_skill_editor`: the external editors a
// skill's directory can be opened in (adapters/editors.h), looked for where
// this process looks.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::skill_editors {

// Registers detect_skill_editors (no arguments; [{"id", "label"}] of the
// installed editors, keys in that order, in table order) and
// launch_skill_editor (editorId, path; null once the editor has started),
// both synchronous, over this process's environment.
void register_skill_editor_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::skill_editors
