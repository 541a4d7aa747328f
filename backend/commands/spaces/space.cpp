#include "commands/spaces/space.h"

#include <utility>

#include "db/local_management/operations.h"
#include "library/journal.h"
#include "library/library_root.h"

namespace tarnix::commands::spaces {

namespace {

namespace lm = db::local_management;
namespace space = ::tarnix::library::space_migrate;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

// Under the lock: opens a journal row of `type`, runs `operation` with its
// id (the operation notes its plans in it) and closes the row with the
// outcome.
template <class Operation>
auto journaled(db::DbState& state, std::string_view type, Operation operation)
    -> decltype(operation(std::declval<db::Connection&>(), std::string_view{})) {
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  db::Connection& conn = *guard;
  lm::NewLibraryOperation row;
  row.operation_type = std::string(type);
  row.phase = std::string(library::kPhaseStarted);
  row.status = lm::LibraryOperationStatus::Pending;
  TARNIX_TRY(std::string operation_id, db::to_result(lm::insert_library_operation(conn, row)));
  auto outcome = operation(conn, std::string_view(operation_id));
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseCompleted);
}

}  // namespace

std::string migration_summary(const space::SpaceMigrationReport& report) {
  return "moved=" + std::to_string(report.moved) + " relinked=" + std::to_string(report.relinked) +
         " kept_flat=" + std::to_string(report.kept_flat) +
         " degraded=" + std::to_string(report.degraded.size());
}

Result<space::RelocateOutcome> relocate_library_skill_to_space(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs) {
  return journaled(state, kOpLibrarySpaceRelocate,
                   [&](db::Connection& conn, std::string_view operation_id) {
                     return space::relocate_entity_to_space(conn, library_root, id, workspace_id,
                                                            fs, operation_id);
                   });
}

Result<space::ForkOutcome> fork_library_skill_to_space(db::DbState& state,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view id,
                                                       std::string_view workspace_id,
                                                       fs_seam::FileSystem& fs) {
  return journaled(
      state, kOpLibrarySpaceFork, [&](db::Connection& conn, std::string_view operation_id) {
        return space::fork_entity_to_space(conn, library_root, id, workspace_id, fs, operation_id);
      });
}

Result<std::string> migrate_library_entities_to_spaces(db::DbState& state,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view owner_user_id,
                                                       fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto report, journaled(state, kOpLibrarySpaceMigration,
                                    [&](db::Connection& conn, std::string_view operation_id) {
                                      return space::migrate_flat_entities_into_spaces(
                                          conn, library_root, owner_user_id, fs, operation_id);
                                    }));
  return migration_summary(report);
}

void register_space_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "fork_library_skill_to_space", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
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
        return Json(summary);
      });
}

}  // namespace tarnix::commands::spaces
