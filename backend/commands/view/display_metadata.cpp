#include "commands/view/display_metadata.h"

#include "db/local_management/display.h"
#include "records/skill_listing.h"
#include "records/tag_pack.h"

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
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  TARNIX_TRY(auto name, skill_listing::normalize_display_name(display_name));
  TARNIX_TRY(auto description, skill_listing::normalize_display_description(display_description));
  TARNIX_TRY(auto version, skill_listing::normalize_display_version(display_version));
  if (tags) TARNIX_CHECK(tag_pack::validate_tag_selection(*tags));
  return db::to_result(db::local_management::set_library_skill_display_metadata(
      *guard, library_skill_id, name, description, version, tags));
}

void register_display_metadata_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "set_library_skill_display_metadata", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto name, inv.opt<std::string>("displayName"));
        TARNIX_TRY(auto description, inv.opt<std::string>("displayDescription"));
        TARNIX_TRY(auto version, inv.opt<std::string>("displayVersion"));
        TARNIX_TRY(auto tags, inv.opt<std::vector<std::string>>("tags"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_CHECK(
            set_library_skill_display_metadata(*state, id, name, description, version, tags));
        return Json(nullptr);
      });
}

}  // namespace tarnix::commands::view
