// Moving the agent placements of one library skill onto another (the
// rehome) and restoring this device's deployment intents of one account.
//
// Both replace placements through
// library::deployment_ledger::replace_deployment_with_policy: the new link
// is built beside the target (".tarnix-rehome-new-{uuid}"), the old target
// moved aside (".tarnix-rehome-{uuid}-{name}"), the new one renamed into
// place, the rows replaced in one transaction, then the old target
// disposed of (deleted when it is a link or exactly library content, moved
// to the Trash otherwise, and refused before anything changes when no
// trash could take it); a failure before the commit puts the old target
// back. So that
// a process killed in the middle leaves no placement without its row and
// nothing hidden, each operation that is about to replace something opens a
// journal row and stores on it, before the first file change, the targets
// it may replace (library::recovery::ReplacePlan); the start-up recovery
// finishes or undoes each from it. A row whose replacement left hidden
// entries behind (a discard after the commit, or a rollback, that failed)
// is not closed but left for the next start-up in the same way.
//
// Everything runs on the caller's connection while it holds the DbState
// lock, file work included. Database failures are reported with the
// database layer's text (db::DbError::display), without a prefix.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "library/deployment_ledger.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// Journal operation types of the two operations.
inline constexpr std::string_view kOpLibraryRehome = "library_rehome";
inline constexpr std::string_view kOpDeploymentIntentReconcile = "deployment_intent_reconcile";

// The answer of the rehome: agent placements moved onto the target skill,
// and placements of the source that are not agent placements (left alone).
struct RehomeOutcome {
  std::uint64_t moved = 0;
  std::uint64_t skipped = 0;

  bool operator==(const RehomeOutcome&) const = default;
};

// {"moved","skipped"} in this order.
void to_json(json::Json& out, const RehomeOutcome& outcome);

// Moves every agent placement of `source_id` onto `target_id`:
//  - equal ids (exact text) answer 0 and 0 before any lookup;
//  - missing records answer "换主源实体不存在" / "换主目标实体不存在"; the
//    target's entity path error and database errors pass unchanged;
//  - the source's rows are taken oldest first; a row without tool type or
//    agent instance id (a project copy) is counted skipped and left as it
//    is; every other row's target is classified against the target's entity
//    (without it when that fails; ForeignLink when that fails too) and
//    replaced under ReplacePolicy Recorded(symlink) for a link there, else
//    Recorded with the row's own mode, acting as `owner`;
//  - a copy placement whose content differs from what was deployed
//    (library::store::derive_copy_deployment_status against the source's
//    content hash: "locally_modified" or "diverged"), or that cannot be
//    read, is not replaced: the rehome stops there.
// The first failure answers "换主失败 {target path}: {error}"; placements
// moved before it stay moved.
Result<RehomeOutcome> rehome_library_skill_deployments_inner(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled rehome on the caller's connection: when the source has
// agent placements to move, opens the journal row kOpLibraryRehome (on the
// source skill) with the plan of every one of them, runs the inner routine
// and closes the row (library::finish_library_operation, whose texts may
// replace the answer; see above for a row left open); otherwise runs the
// inner routine alone.
Result<RehomeOutcome> rehome_library_skill_deployments(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled reconciliation on the caller's connection: when this device
// holds intents of `owner`, opens the journal row
// kOpDeploymentIntentReconcile with the plan of each of their targets; runs
// library::deployment_ledger::reconcile and closes the row as above.
Result<library::deployment_ledger::ReconcileReport> reconcile_deployment_intents(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view device_key,
    std::string_view owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
