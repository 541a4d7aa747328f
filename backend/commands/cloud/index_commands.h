// One account's attribution state at the interface's request: the IPC
// commands `refresh_library_identity_index` (the account's claims in the
// identity index rebuilt from its attribution rows) and
// `clear_library_skill_attribution` (one entity untied from its cloud skill
// for one account), and `list_library_spaces` (the spaces the library holds
// copies of, typed by one account's claims: identity_index::library_spaces).
//
// None is journaled, records an audit event, mutes the watcher or logs.
// Database failures answer the database layer's text unchanged.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

// Builds `owner_user_id`'s claim snapshot under the DbState lock
// (library::identity_index::claims_for_owner), releases the lock, then
// brings the index under `library_root` (used as given) into line with it
// (sync_snapshot, under the index lock only), leaving the claims of entity
// directories that have no library record yet for the claiming pass to
// read. Answers
// "poisoned lock: another task failed inside", the database error's text,
// or the index's text of the first failed file change (what changed before
// it stays). Only reads the database.
Result<void> refresh_library_identity_index(db::DbState& db,
                                            const std::filesystem::path& library_root,
                                            std::string_view owner_user_id,
                                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// Under the DbState lock (taken for a change): the entity's attribution
// for the account cleared (library::cloud::clear_attribution: the row
// deleted, the claim file following, its failure ignored).
Result<void> clear_library_skill_attribution(db::DbState& db,
                                             const std::filesystem::path& library_root,
                                             std::string_view owner_user_id,
                                             std::string_view library_skill_id,
                                             fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async; the first two answer null):
//   refresh_library_identity_index   ownerUserId: string; state, libraryRoot
//   clear_library_skill_attribution  ownerUserId: string, librarySkillId:
//                                    string; state, libraryRoot
//   list_library_spaces              ownerUserId: string; libraryRoot
//                                    -> [{workspaceId, workspaceType|null}]
void register_identity_index_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
