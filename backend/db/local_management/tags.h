// Entity tags (library_skill_tags).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"

namespace tarnix::db::local_management {

// The entity's tag slugs in slot order.
DbResult<std::vector<std::string>> load_library_skill_tags(Connection& conn,
                                                           std::string_view library_skill_id);

// Deletes the entity's tag rows, then writes the slugs of the tag vocabulary
// from `tags`: primary tags first, then secondary tags, each group in the
// given order, in slots 1, 2, 3 ...; unknown slugs are dropped, duplicates
// kept. No transaction of its own: the first failing insert ends the call
// and the rows already written stay (a fifth kept slug fails on the slot
// check; callers validate with records::tag_pack::validate_tag_selection first). An
// id without an entity fails on the foreign key.
DbResult<void> replace_library_skill_tags(Connection& conn, std::string_view library_skill_id,
                                          const std::vector<std::string>& tags);

}  // namespace tarnix::db::local_management
