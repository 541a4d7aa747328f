/*
 * Carries a skill's display metadata from the page to the library layer. The command handler reads
 * the arguments and the database state, then calls the function above it, which takes the writer
 * lock and delegates the change. Any failure on the way ends the call with that error; success
 * answers null.
 */
#include "commands/view/display_metadata.h"

#include "library/view/display_metadata.h"

namespace tarnix::commands::view {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

}  // namespace

Result<void> set_library_skill_display_metadata(
    db::DbState& state, std::string_view library_skill_id,
    const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags) {
  // The guard lives until the library call has returned, so the whole change runs under the lock.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return ::tarnix::library::view::set_library_skill_display_metadata(
      *guard, library_skill_id, display_name, display_description, display_version, tags);
}

void register_display_metadata_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "set_library_skill_display_metadata", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto name, inv.opt<std::string>("displayName"));
        TARNIX_TRY(auto description, inv.opt<std::string>("displayDescription"));
        TARNIX_TRY(auto version, inv.opt<std::string>("displayVersion"));
        // Passed on as an optional, so an absent list stays distinct from an empty one.
        TARNIX_TRY(auto tags, inv.opt<std::vector<std::string>>("tags"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_CHECK(
            set_library_skill_display_metadata(*state, id, name, description, version, tags));
        return Json(nullptr);
      });
}

}  // namespace tarnix::commands::view
