/*
 * Connects the project copy commands to the library operations that do the work. A handler unpacks
 * its arguments and the shared state, then calls a command body, which locks the database and runs
 * the operation on the locked connection. Pushing and allowing credential files first reload the
 * record and refresh it from the library; pulling and resolving pass the skill id on as it is.
 */
#include "commands/project/project_sync.h"

#include "commands/view/view.h"
#include "library/library_root.h"

namespace tarnix::commands::project {

namespace fs = std::filesystem;
using fs_seam::FileSystem;

// Takes a connection and does no locking of its own, so a caller that already holds the database
// lock can use it directly.
Result<ProjectLinkResult> push_project_deployment_inner(db::Connection& conn,
                                                        const fs::path& library_root,
                                                        std::string_view library_skill_id,
                                                        std::string_view project_root,
                                                        FileSystem& fs) {
  TARNIX_TRY(auto record, library::project::load_project_skill_record(conn, library_skill_id));
  // The refreshed record replaces the loaded one in the same variable, so the push below cannot
  // pick up the stale content. If the refresh fails, nothing is pushed.
  TARNIX_TRY(record, library::view::refresh_library_content(conn, library_root, record));
  return library::project::push_refreshed_project_deployment(conn, library_root, record,
                                                             project_root, fs);
}

Result<ProjectLinkResult> push_project_deployment(db::DbState& state, const fs::path& library_root,
                                                  std::string_view library_skill_id,
                                                  std::string_view project_root, FileSystem& fs) {
  // conn stays in scope until the function returns, so loading, refreshing and pushing all happen
  // under one lock, with no other holder of it changing the record between the steps.
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  return push_project_deployment_inner(*conn, library_root, library_skill_id, project_root, fs);
}

Result<ProjectLinkResult> pull_project_deployment(db::DbState& state, const fs::path& library_root,
                                                  std::string_view library_skill_id,
                                                  std::string_view project_root, FileSystem& fs) {
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  // Unlike the push, no record is loaded or refreshed here; the inner operation receives the id
  // and works from that.
  return library::project::pull_project_deployment_inner(*conn, library_root, library_skill_id,
                                                         project_root, fs);
}

Result<ProjectLinkResult> resolve_project_divergence(db::DbState& state,
                                                     const fs::path& library_root,
                                                     std::string_view library_skill_id,
                                                     std::string_view project_root,
                                                     std::string_view action, FileSystem& fs) {
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  // When the lock and the action are both bad, the caller sees the lock error. An unknown action
  // returns here, before the inner operation has touched the database or the files.
  TARNIX_TRY(const library::project::ProjectDivergenceAction parsed,
             library::project::ProjectDivergenceAction::parse(action));
  return library::project::resolve_project_divergence_inner(*conn, library_root, library_skill_id,
                                                            project_root, parsed, fs);
}

Result<ProjectLinkResult> allow_project_copy_credentials(
    db::DbState& state, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view project_root, const std::vector<std::string>& paths, FileSystem& fs) {
  TARNIX_TRY(auto conn, state.lock(db::Access::Change));
  // The same load and refresh as in push_project_deployment_inner, repeated because a different
  // operation follows. The record must be fresh before the listed files are allowed, since that
  // step also pushes the copy.
  TARNIX_TRY(auto record, library::project::load_project_skill_record(*conn, library_skill_id));
  TARNIX_TRY(record, library::view::refresh_library_content(*conn, library_root, record));
  // The paths go on exactly as the caller sent them; nothing in this function filters or checks
  // them.
  return library::project::allow_held_back_files(*conn, library_root, record, project_root, paths,
                                                 fs);
}

// The handlers share one pattern: arguments first, then the managed state, then the command body,
// with the first failure ending the call. They pass no FileSystem, so the default from the header,
// the real one, is used.
void register_project_sync_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("allow_project_copy_credentials", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   // The argument names are the contract with the calling side; renaming one here
                   // breaks its callers.
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto root, inv.arg<std::string>("projectRoot"));
                   TARNIX_TRY(auto paths, inv.arg<std::vector<std::string>>("paths"));
                   // The database and the library root are looked up under these names rather than
                   // sent as arguments, so a caller cannot choose another library.
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto library, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto result,
                              allow_project_copy_credentials(*db, library->path, id, root, paths));
                   // Relies on the JSON conversion of ProjectLinkResult, so a change to that
                   // conversion alters the answer of each command registered here.
                   return json::Json(result);
                 });
  dispatcher.add("push_project_deployment", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto root, inv.arg<std::string>("projectRoot"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto library, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto result, push_project_deployment(*db, library->path, id, root));
                   return json::Json(result);
                 });
  dispatcher.add("pull_project_deployment", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto root, inv.arg<std::string>("projectRoot"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto library, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto result, pull_project_deployment(*db, library->path, id, root));
                   return json::Json(result);
                 });
  dispatcher.add("resolve_project_divergence", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto root, inv.arg<std::string>("projectRoot"));
                   // Kept as plain text here; resolve_project_divergence turns it into a typed
                   // action and reports an unknown one.
                   TARNIX_TRY(auto action, inv.arg<std::string>("action"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto library, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto result,
                              resolve_project_divergence(*db, library->path, id, root, action));
                   return json::Json(result);
                 });
}

}  // namespace tarnix::commands::project
