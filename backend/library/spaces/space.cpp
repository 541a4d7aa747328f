/*
 * Wraps three operations of library::space_migrate (relocation, fork and the migration of the flat
 * layout) in one journal row each. The public functions pass their work as a lambda to journaled,
 * which inserts the pending row, runs the lambda with the row's id and closes the row with the
 * result. The lambdas capture by reference, which holds because they run before journaled returns.
 */
#include "library/spaces/space.h"

#include <string>
#include <utility>

#include "db/db.h"
#include "db/local_management/operations.h"
#include "library/journal.h"

namespace tarnix::library::spaces {

namespace {

namespace lm = db::local_management;
namespace space = ::tarnix::library::space_migrate;

// Opens a journal row of `type`, runs `operation` with its id (the
// operation notes its plans in it) and closes the row with the outcome.
template <class Operation>
auto journaled(db::Connection& conn, std::string_view type, Operation operation)
    -> decltype(operation(std::string_view{})) {
  lm::NewLibraryOperation row;
  row.operation_type = std::string(type);
  row.phase = std::string(library::kPhaseStarted);
  row.status = lm::LibraryOperationStatus::Pending;
  // A failed insert returns here, before the operation runs, so no file changes without a row to
  // note the plan in.
  TARNIX_TRY(std::string operation_id, db::to_result(lm::insert_library_operation(conn, row)));
  auto outcome = operation(std::string_view(operation_id));
  // Reached for a failed outcome too. A crash before this line leaves the row pending, with the
  // noted plan in it.
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseCompleted);
}

}  // namespace

Result<space::RelocateOutcome> relocate_library_skill_to_space(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view id,
    std::string_view workspace_id, fs_seam::FileSystem& fs) {
  // An entity already at its target notes no plan, yet its row is opened and closed all the same.
  return journaled(conn, kOpLibrarySpaceRelocate, [&](std::string_view operation_id) {
    return space::relocate_entity_to_space(conn, library_root, id, workspace_id, fs, operation_id);
  });
}

Result<space::ForkOutcome> fork_library_skill_to_space(db::Connection& conn,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view id,
                                                       std::string_view workspace_id,
                                                       fs_seam::FileSystem& fs) {
  return journaled(conn, kOpLibrarySpaceFork, [&](std::string_view operation_id) {
    return space::fork_entity_to_space(conn, library_root, id, workspace_id, fs, operation_id);
  });
}

Result<space::SpaceMigrationReport> migrate_library_entities_to_spaces(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view owner_user_id,
    fs_seam::FileSystem& fs) {
  // One row serves the whole run: its relocations share this id, and one that fails is noted in
  // the report instead of ending the run.
  return journaled(conn, kOpLibrarySpaceMigration, [&](std::string_view operation_id) {
    return space::migrate_flat_entities_into_spaces(conn, library_root, owner_user_id, fs,
                                                    operation_id);
  });
}

}  // namespace tarnix::library::spaces
