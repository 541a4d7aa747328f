// Library entities and workspace spaces: putting an entity into a space
// (relocation and fork), moving the flat layout into spaces, and space
// entities whose directory vanished while the application was not running.
//
// A space entity lives under "<root>/.spaces/<workspaceId>/<slug>"; a space
// holds at most one entity per slug. Relocation moves an entity's directory
// there (library::deploy::move_directory) and rewrites its rel_path, keeping
// its id and rows, and re-points its link deployments; a fork copies the
// directory there under a hidden working name, renames the finished copy
// into place and inserts a second record for it. Every file change goes
// through the given fs seam. All functions below expect the caller to hold
// the DbState lock for the whole call; none opens a transaction or a journal
// row, and none mutes the directory watcher.
//
// Given the id of the caller's pending journal row, a relocation (each one
// of a migration) and a fork note their plan in it (library/recovery/journal.h:
// note_plan) after their checks and before their first file change, so that
// the start-up after a crash finishes or undoes them. Across volumes the
// relocation keeps the source whole beside itself until the new rel_path is
// committed (deploy::move_directory_keeping_source), then deletes it. A
// failure to note the plan ends the operation with the database error's
// text, nothing changed. Without an id no plan is noted.
//
// At every start, before the database is shared, reconcile_space_copies removes each
// space entity whose directory is gone (missing, not a directory, or a
// dangling link): first the agent links that still point at it, then, in one
// transaction, its deployment rows, its attributions and its record. Flat
// entities are never touched here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::space_migrate {

struct ReconcileCounts {
  std::size_t entities_removed = 0;
  std::size_t links_removed = 0;
};

// Removes vanished space entities as described above. A link that cannot be
// removed keeps its entity's rows for the next start (not an error). A
// database error, or an invalid relative path, ends the run with its text;
// entities committed before it stay removed.
Result<ReconcileCounts> reconcile_space_copies(db::Connection& conn,
                                               const std::filesystem::path& root,
                                               fs_seam::FileSystem& fs = fs_seam::real_fs());

// The result of a relocation. JSON keys, in this order: "librarySkillId",
// "slug", "relPath", "libraryPath" (the directory under the canonical root,
// lossy UTF-8), "relinked", "alreadyInPlace".
struct RelocateOutcome {
  std::string library_skill_id;
  std::string slug;
  std::string rel_path;
  std::filesystem::path library_path;
  std::size_t relinked = 0;
  bool already_in_place = false;
};

// The result of a fork: the new record's id, the slug, the new rel_path and
// the copy's directory. JSON keys "librarySkillId", "slug", "relPath",
// "libraryPath".
struct ForkOutcome {
  std::string library_skill_id;
  std::string slug;
  std::string rel_path;
  std::filesystem::path library_path;
};

// What one flat-to-space migration did.
struct SpaceMigrationReport {
  std::size_t moved = 0;
  std::size_t relinked = 0;
  std::size_t kept_flat = 0;
  std::size_t link_backs_removed = 0;
  std::vector<std::string> degraded;  // one note per entity left flat, in record order
};

json::Json to_json(const RelocateOutcome& outcome);
json::Json to_json(const ForkOutcome& outcome);

// Moves the entity `id` to ".spaces/<workspace_id>/<slug>":
// "待迁移的库实体不存在" without a record; "库目录不可用 {root}: {error}";
// space_rel_path's and entity_path's texts unchanged; already at the target
// rel_path: answered at once (alreadyInPlace, nothing examined or written).
// "源实体不存在（可能已被外部删除，交由级联清理处理）" when the source is no
// directory; "目标空间已有同名实体: {target}" when anything (a dangling link
// too) is at the target; "无法检查目标位置 {target}: {error}" when the target
// cannot be examined; "迁移 {rel_path} 失败: {move error}" (nothing changed);
// "迁移 {rel_path} 改写落位失败，已恢复原目录: {db error}" (directory moved
// back). Then re-points the link deployments (relink::symlink_deployments,
// library/relink.h; a failure to load them is returned, the move stays) and
// records the "library_relocate_entity" audit event.
Result<RelocateOutcome> relocate_entity_to_space(db::Connection& conn,
                                                 const std::filesystem::path& root,
                                                 std::string_view id, std::string_view workspace_id,
                                                 fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                                 std::string_view operation_id = {});

// Makes the entity `id` a local skill: every account's attribution goes,
// and a space entity moves out of its space into the flat layout, under the
// first name from its slug (library::store::next_unique_slug) that no record
// and nothing on disk holds. The move is the relocation's (journal plan,
// move, relinking, audit event, texts), with the new rel_path and slug
// committed in one transaction with the deletion of the attributions; a
// flat entity only has its attributions deleted (alreadyInPlace). "库记录不存在"
// without a record; a database failure answers its text with nothing
// changed.
Result<RelocateOutcome> keep_entity_as_local(db::Connection& conn,
                                             const std::filesystem::path& root, std::string_view id,
                                             fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                             std::string_view operation_id = {});

// Copies the entity `id` into ".spaces/<workspace_id>/<slug>" as a new
// record (unattributed, without deployments, tags or display overrides; icon
// from the copy's SKILL.md). "待分家的库实体不存在" without a record. When the
// entity itself already is at that rel_path it is first relocated into the
// space of its smallest attributed workspace id ("源实体没有可退回的归属空间，
// 无法分家" without any; "分家后源实体丢失" when it is gone afterwards). Then
// "目标空间已有同名实体: {target}", the source checks of the relocation,
// "分家复制 {rel_path} 失败: {copy error}" (the partial copy removed), and
// "分家建记录失败，已清理目标目录: {db error}" (the copy hidden again, then
// removed). Records the "library_fork_entity" audit event. With a journal
// row, the fallback relocation notes its plan as the first step of a fork.
Result<ForkOutcome> fork_entity_to_space(db::Connection& conn, const std::filesystem::path& root,
                                         std::string_view id, std::string_view workspace_id,
                                         fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                         std::string_view operation_id = {});

// For the account `owner_user_id`: relocates each flat entity (rel_path
// without "/" and not beginning with ".") whose attributions all name one
// workspace, and this account has one of them, into that workspace's space;
// counts flat entities without an attribution of the account as kept flat;
// notes entities whose attributions disagree or whose relocation failed;
// then removes top-level links of the root that resolve into "<root>/.spaces".
// A root that cannot be canonicalised gives an all-zero report. A database
// error ends the run with its text (relocations done stay done). Records the
// "library_space_migration" audit event when something moved or a link-back
// was removed.
Result<SpaceMigrationReport> migrate_flat_entities_into_spaces(
    db::Connection& conn, const std::filesystem::path& root, std::string_view owner_user_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs(), std::string_view operation_id = {});

}  // namespace tarnix::library::space_migrate
