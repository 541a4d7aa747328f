// A library skill's display values and tags, as the user sets them.
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tarnix::db::local_management {

// Sets `display_name`, `display_description` and `display_version` of the
// library skill `id` to the given values, keeping the stored value for each
// one that is absent, and `updated_at` to datetime('now'); then, when `tags`
// is given, replaces its tags (replace_library_skill_tags; an empty list
// removes them all). Both writes are one transaction: when either fails,
// neither stays (inside a transaction of the caller's, the caller's
// transaction decides). An id without a library skill changes no row and
// succeeds, unless a tag is to be written, which fails on the foreign key.
DbResult<void> set_library_skill_display_metadata(
    Connection& conn, std::string_view id, const std::optional<std::string>& display_name,
    const std::optional<std::string>& display_description,
    const std::optional<std::string>& display_version,
    const std::optional<std::vector<std::string>>& tags);

}  // namespace tarnix::db::local_management
