/*
 * Exposes forking, relocating and migrating library skills between spaces as async commands. A
 * handler reads its arguments and the injected state and library root, then calls the function of
 * the same name above it. That function takes the database lock and runs the library operation
 * with the locked handle. Handlers must therefore go through these functions and not call the
 * library directly. They leave out the file system argument, so the real one is used; other
 * callers can pass their own.
 */
#include "commands/spaces/space.h"

#include <utility>

#include "library/library_root.h"

namespace tarnix::commands::spaces {

namespace {

namespace space = ::tarnix::library::space_migrate;
namespace engine = ::tarnix::library::spaces;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

}  // namespace

// Builds one line such as "moved=3 relinked=1 kept_flat=0 degraded=2". For degraded entries just
// the number appears, so the text of the notes is lost to a caller that sees this summary alone.
std::string migration_summary(const space::SpaceMigrationReport& report) {
  return "moved=" + std::to_string(report.moved) + " relinked=" + std::to_string(report.relinked) +
         " kept_flat=" + std::to_string(report.kept_flat) +
         " degraded=" + std::to_string(report.degraded.size());
}

Result<space::RelocateOutcome> relocate_library_skill_to_space(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs) {
  // The guard has to stay a named local: it lives until the return value is built, so the lock
  // covers the file work as well as the database changes. If locking fails, nothing has been
  // touched yet.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return engine::relocate_library_skill_to_space(*guard, library_root, id, workspace_id, fs);
}

Result<space::ForkOutcome> fork_library_skill_to_space(db::DbState& state,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view id,
                                                       std::string_view workspace_id,
                                                       fs_seam::FileSystem& fs) {
  // Locked for change because the fork works on the database through this guard; the lock is
  // released when the function returns.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return engine::fork_library_skill_to_space(*guard, library_root, id, workspace_id, fs);
}

Result<std::string> migrate_library_entities_to_spaces(db::DbState& state,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view owner_user_id,
                                                       fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  // A failed migration returns its error here, so no summary is produced for it. Degraded entries,
  // by contrast, are part of a successful report.
  TARNIX_TRY(auto report,
             engine::migrate_library_entities_to_spaces(*guard, library_root, owner_user_id, fs));
  return migration_summary(report);
}

void register_space_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "fork_library_skill_to_space", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        // The unqualified name is the locking function above, which takes the state itself; the
        // library's namesake expects an already locked guard.
        TARNIX_TRY(auto outcome, fork_library_skill_to_space(*state, root->path, id, workspace_id));
        return space::to_json(outcome);
      });
  dispatcher.add(
      "relocate_library_skill_to_space", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto outcome,
                   relocate_library_skill_to_space(*state, root->path, id, workspace_id));
        return space::to_json(outcome);
      });
  dispatcher.add(
      "migrate_library_entities_to_spaces", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto summary, migrate_library_entities_to_spaces(*state, root->path, owner));
        // The answer is the summary as a plain JSON string, while the other two commands return
        // the library's outcome through space::to_json.
        return Json(summary);
      });
}

}  // namespace tarnix::commands::spaces
