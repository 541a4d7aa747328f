/*
 * Keeps one account's claims in the identity index in line with its database rows, and lists the
 * library's spaces. Refreshing works in two phases: a snapshot is read under the database lock,
 * then the index files are brought into line with that lock released. Clearing an attribution
 * instead holds the lock throughout, because it changes the database too. The command handlers
 * resolve the shared state and call these functions with the default file system.
 */
#include "commands/cloud/index_commands.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "library/cloud/attribution.h"
#include "library/identity_index.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

namespace fs = std::filesystem;
namespace identity_index = ::tarnix::library::identity_index;

Result<void> refresh_library_identity_index(db::DbState& db, const fs::path& library_root,
                                            std::string_view owner_user_id,
                                            fs_seam::FileSystem& fs) {
  // Both are declared outside the locked block because the sync after it still needs them.
  identity_index::ClaimSnapshot snapshot;
  std::unordered_set<std::string> recorded;
  {
    // The enclosing braces end this lock before sync_snapshot starts its file work, so other
    // database users need not wait for the disk. A change to the rows made in between reaches the
    // index only with a later sync.
    TARNIX_TRY(auto conn, db.lock(db::Access::Read));
    // Fills `recorded` as a second output beside the snapshot; sync_snapshot uses it to tell
    // entities with a library record from those not read yet.
    TARNIX_TRY(snapshot, identity_index::claims_for_owner(*conn, owner_user_id, &recorded));
  }
  // Claims of entities the library has not read yet (a new database beside a
  // kept library) stay until the claiming pass has read them.
  return identity_index::sync_snapshot(library_root, owner_user_id, std::move(snapshot), fs,
                                       recorded);
}

Result<void> clear_library_skill_attribution(db::DbState& db, const fs::path& library_root,
                                             std::string_view owner_user_id,
                                             std::string_view library_skill_id,
                                             fs_seam::FileSystem& fs) {
  // A change lock, held until clear_attribution returns, so the row and its claim file are handled
  // without another holder of the lock stepping in.
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  return ::tarnix::library::cloud::clear_attribution(*conn, library_root, owner_user_id,
                                                     library_skill_id, fs);
}

void register_identity_index_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("refresh_library_identity_index", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
                   TARNIX_CHECK(refresh_library_identity_index(*db, root->path, owner));
                   return json::Json(nullptr);
                 });
  dispatcher.add("list_library_spaces", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
                   // Starts as an array, so a library without spaces answers [] rather than null.
                   json::Json out = json::Json::array();
                   for (const auto& space : identity_index::library_spaces(root->path, owner)) {
                     json::Json row = json::Json::object();
                     row["workspaceId"] = space.workspace_id;
                     // The type is optional: a space whose type is not known is still listed, with
                     // workspaceType null, so callers must handle both forms.
                     row["workspaceType"] =
                         space.workspace_type
                             ? json::Json(std::string(space.workspace_type->as_str()))
                             : json::Json(nullptr);
                     out.push_back(std::move(row));
                   }
                   return out;
                 });
  dispatcher.add("clear_library_skill_attribution", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
                   TARNIX_CHECK(clear_library_skill_attribution(*db, root->path, owner, id));
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::cloud
