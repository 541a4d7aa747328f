// The display metadata command: the display name, description and version
// that a library skill shows in place of its SKILL.md values, and its tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands::view {

// Under the DbState lock (its "poisoned lock: another task failed
// inside"), library::view::set_library_skill_display_metadata.
Result<void> set_library_skill_display_metadata(
    db::DbState& state, std::string_view library_skill_id,
    const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags);

// Registers, async:
//   set_library_skill_display_metadata  librarySkillId: string;
//                                       displayName: string?;
//                                       displayDescription: string?;
//                                       displayVersion: string?;
//                                       tags: string[]?; state
//                                       -> null
void register_display_metadata_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::view
