// Taking library content out of use: a library entity with every
// deployment of it, or one deployment of an entity.
//
// A target whose place another skill's row also names (one slot recorded
// under two texts, e.g. through a linked skills directory, by an older
// version) keeps its files for that row: only the row being removed goes.
//
// Both follow the library's file protocol: every target is checked first,
// then moved aside under a hidden name (".tarnix-uninstall-{uuid}-{name}"
// beside a deployment target; ".tarnix-library-remove-{uuid}-{name}" in
// ".tarnix-backups" beside the library root for the entity directory), the
// rows are deleted in one transaction, and only then is what was moved aside
// disposed of (library::deploy::dispose): deleted when the library can
// write it again (a link; a copy holding exactly the deployed or the
// entity's content and nothing outside its manifest; the entity directory
// as recorded), otherwise moved to the freedesktop Trash, logged as
// "已移到废纸篓: {place} -> {trash path}". Before anything moves, a target
// that is not the library's needs a trash to take it; when none can, the
// removal refuses ("无法移到废纸篓，拒绝删除 {place}: {error}"), nothing
// moved. A failure before the commit moves everything back, newest first,
// and leaves the rows as they were. A failure to dispose of what was moved
// aside after the commit is only logged: the removal is complete, and the
// hidden entry stays where the start-up recovery finds it.
//
// Before the first move, the hidden names are drawn and written into the
// pending journal row (library::recovery::RemovalPlan), so that a start-up
// after a crash in between puts everything back while the rows still exist
// and deletes what was moved aside once they are gone.
//
// Everything runs on the caller's connection under the DbState lock, file
// work included. Neither removal touches deployment intents, the identity
// index, the audit log or cloud state. Database failures are reported with
// the database layer's text, without a prefix.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// Removes library entity `library_skill_id` (its directory under
// `library_root`, used as given) with all its deployments:
//  1. loads the record ("库记录不存在" when there is none), resolves its
//     entity directory (library::entity_path's texts) and loads its
//     deployments, oldest first;
//  2. checks each target, muting the watcher for it first: classified with
//     the entity as expected source and tested under ReplacePolicy
//     Recorded with the row's mode; the first classification error or
//     refusal fails the call with its text, nothing moved;
//  3. when `operation_id` names the pending journal row, writes the plan
//     there (a database failure fails the call, nothing moved);
//  4. moves each existing target aside beside itself, then the existing
//     entity directory into ".tarnix-backups"; a failed move puts back what
//     was moved (newest first) and fails with the move's text;
//  5. in one transaction deletes the deployment rows, then the record with
//     its attributions (tags and intents go with it); a failure rolls back,
//     puts everything back and answers the database error's text;
//  6. disposes of what was moved aside, targets first; a failure there is a
//     warning "清理移出库暂存备份失败（将保留隐藏备份）: {error}", and the
//     removal leaves its journal row pending for the next start to delete
//     what stayed hidden.
Result<void> remove_from_library_inner(db::Connection& conn,
                                       const std::filesystem::path& library_root,
                                       std::string_view library_skill_id,
                                       std::string_view operation_id = {},
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// Removes deployment `deployment_id` of library entity `library_skill_id`:
// the first of the entity's deployments with that id ("部署记录不存在" when
// none, also for an id of another entity's deployment); its target muted in
// the watcher, classified without an expected source (every link is a
// ForeignLink) and tested under Recorded with the row's mode; the plan
// written into journal row `operation_id` when one is named; the target
// moved aside beside itself (when it exists); the row deleted in a
// transaction (on failure the target is put back and the database error's
// text answered); then the moved target disposed of (a failure there is a
// warning "清理卸载暂存备份失败（将保留隐藏备份）: {error}"; the removal
// then leaves its journal row pending, as remove_from_library does).
Result<void> remove_deployment_inner(db::Connection& conn, std::string_view library_skill_id,
                                     std::string_view deployment_id,
                                     std::string_view operation_id = {},
                                     fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled removals on the caller's connection: open the journal row
// ("library_remove" without target path, or "library_uninstall" with the
// deployment id as target path; an id without a library record fails here
// on the foreign key, with the database's text), run the inner operation
// with the row's id and close the row with phase "database_committed"
// (library::finish_library_operation, whose texts may replace the answer).
Result<void> remove_from_library(db::Connection& conn, const std::filesystem::path& library_root,
                                 std::string_view library_skill_id,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs());
Result<void> remove_deployment(db::Connection& conn, std::string_view library_skill_id,
                               std::string_view deployment_id,
                               fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
