// Taking a library entity out of the library while the agent tools keep its
// content: the IPC command `detach_space_skill_locally`.
//
// Every link deployment whose target is still a link (to the entity or
// elsewhere) becomes a real copy of the entity's current files at the same
// path; copy deployments, and targets that are missing or hold real content,
// stay as they are. When no link became a copy (no deployment, only copies,
// or link targets gone or replaced) the entity's files may be the only ones
// left, so the entity stays in the library as a local skill instead
// (library::space_migrate::keep_entity_as_local: out of its space, every
// attribution gone, its deployment rows kept). Otherwise the entity
// directory is moved aside into
// ".tarnix-backups" beside the library root
// (".tarnix-library-remove-{uuid}-{name}"), its deployment rows, every
// account's attribution rows and its record are deleted in one transaction,
// what was moved aside is deleted, and the calling account's claim is
// removed from the identity index (its failure ignored). Named for space
// entities, but any entity can be detached.
//
// Nothing is lost on a failure: until the commit the links replaced by
// copies are only moved aside beside their targets
// (".tarnix-uninstall-{uuid}-{name}"), and any failure before the commit
// puts the entity back and turns every copy made back into its link, newest
// first, so that files and rows are as before. After the commit a failed
// deletion of what was moved aside is only a warning. Each step's working
// names are noted in the journal row's plan (library::recovery::DetachPlan)
// before that step changes anything, so that a start after a kill finishes
// or undoes the detach the same way.
//
// Runs under the DbState lock, file work included; journaled as
// "library_space_detach". Each link target is muted in the watcher before
// it is replaced; the move of the entity is not.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/db.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// What a detach did with the entity: kept in the library as a local skill
// (at `rel_path`), or taken out of it.
struct DetachOutcome {
  bool kept_in_library = false;
  std::string rel_path;  // when kept
};

// The detach on the locked connection:
//  1. loads the record ("库记录不存在" when none), resolves its directory
//     (library::entity_path's texts) and loads its deployments, oldest
//     first (database failures answer their text);
//  2. when the entity is a directory (links followed), builds its manifest
//     and reads its files (their texts), then for each link deployment in
//     order classifies the target against the entity ("无法读取目标 ...");
//     a link there is muted and replaced: the copy is written into
//     ".tarnix-copy-{uuid}" beside it ("覆盖暂存失败，已清理临时目录: {e}"),
//     the link moved aside ("无法创建覆盖前快照: {e}") and the copy renamed
//     into place ("覆盖替换失败，已恢复原目录: {e}"); "目标缺少父目录" for a
//     target without a parent;
//  3. when the entity is a directory and no link became a copy: keeps it as
//     a local skill (keep_entity_as_local, its plan noted in the journal row
//     `operation_id` when given; its texts), removes `owner_user_id`'s claim
//     on its former place (failure ignored) and answers kept; otherwise
//  3. moves the entity directory (when it exists) into ".tarnix-backups"
//     (stage_removal_into's texts);
//  4. in one deferred transaction deletes the deployment rows, then the
//     record with every account's attributions (the database error's text);
//  5. deletes what was moved aside; a failure logs
//     "清理工作副本暂存备份失败（将保留隐藏备份）: {error}" and is no error;
//  6. removes `owner_user_id`'s claim on the entity from the identity index,
//     ignoring its failure.
// Any failure in steps 2 to 4 undoes what was done before it.
Result<DetachOutcome> detach_space_skill_locally_inner(db::Connection& conn,
                                                       const std::filesystem::path& library_root,
                                                       std::string_view owner_user_id,
                                                       std::string_view library_skill_id,
                                                       fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                                       std::string_view operation_id = {});

// The whole detach: locks the database for a change ("poisoned lock:
// another task failed inside", or the library lock's texts), opens the
// journal row "library_space_detach" (an id without a record fails here on
// the foreign key, with the database's text), runs the inner detach and
// closes the row with phase "database_committed"
// (library::finish_library_operation).
Result<DetachOutcome> detach_space_skill_locally(db::DbState& db,
                                                 const std::filesystem::path& library_root,
                                                 std::string_view owner_user_id,
                                                 std::string_view library_skill_id,
                                                 fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::cloud
