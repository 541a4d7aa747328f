/*
 * Checks the display values given for a library skill before touching the database, then looks the
 * record up and hands the normalised values and the tags to the store in one call. Each step
 * returns its error at once, so the first bad value decides the answer, and nothing has been
 * written by then.
 */
#include "library/view/display_metadata.h"

#include "db/db.h"
#include "db/local_management/display.h"
#include "db/local_management/skills.h"
#include "records/skill_listing.h"
#include "records/tag_pack.h"

namespace tarnix::library::view {

Result<void> set_library_skill_display_metadata(
    db::Connection& conn, std::string_view library_skill_id,
    const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags) {
  TARNIX_TRY(auto name, records::skill_listing::normalize_display_name(display_name));
  TARNIX_TRY(auto description,
             records::skill_listing::normalize_display_description(display_description));
  TARNIX_TRY(auto version, records::skill_listing::normalize_display_version(display_version));
  // Absent tags skip validation and are passed on still absent, distinct from an empty list.
  if (tags) TARNIX_CHECK(records::tag_pack::validate_tag_selection(*tags));
  // A record that is gone has nothing to update, its tags included.
  TARNIX_TRY(const auto record,
             db::to_result(db::local_management::load_library_skill(conn, library_skill_id)));
  if (!record) return Ok();
  return db::to_result(db::local_management::set_library_skill_display_metadata(
      conn, library_skill_id, name, description, version, tags));
}

}  // namespace tarnix::library::view
