// The display name, description and version that a library skill shows in
// place of its SKILL.md values, and its tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "util/result.h"

namespace tarnix::library::view {

// Normalises the display name, description and version
// (records::skill_listing::normalize_display_*) and validates `tags` when given
// (records::tag_pack::validate_tag_selection), in that order, answering the first
// error text with nothing written; then stores them on the library skill in
// one transaction (db::local_management::set_library_skill_display_metadata):
// a value that is absent, or nothing after normalisation, keeps the stored
// one; absent `tags` keep the stored tags, an empty list removes them.
// Writes no journal row and no audit event. Fails with a normalisation or
// tag text, or the database error's text (nothing changed then). An id
// without a library skill changes nothing and succeeds, unless tags are to
// be written (the foreign-key error). The caller holds the DbState lock.
Result<void> set_library_skill_display_metadata(
    db::Connection& conn, std::string_view library_skill_id,
    const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags);

}  // namespace tarnix::library::view
