// Space upload placement: `resolve_space_upload_target`, which, before a
// library entity is uploaded to a cloud workspace, decides which entity at
// which place in that workspace's space (".spaces/<workspaceId>/<slug>") is
// to be uploaded, and, when asked to commit the landing, puts it there.
//
// The target is decided from the disk and the database as they are now:
//  - the entity already is at the target: upload it;
//  - the target is vacant: relocate the entity there, or fork it there when
//    it belongs to other workspaces only (library::space_migrate);
//  - a leftover occupies it (a record without any attribution or
//    deployment): retire the leftover, then land as for a vacant target;
//  - an occupant with the same content: upload the occupant instead;
//  - another occupant: a conflict, or, when overwriting is allowed, the
//    occupant's content is replaced by the entity's and the occupant uploaded;
//  - anything else at the target (no record): refused.
// Without commitLanding every answer is a dry run: nothing changes on disk
// or in the database, and the step a committing call would take is named.
//
// Every function below that takes a connection expects the caller to hold
// the DbState lock for the whole call, file work included; none mutes the
// directory watcher. A committing landing that changes files opens a
// journal row (kOpLibrarySpaceUploadLanding, library/spaces/space.h)
// before its first file change and closes it with
// finish_library_operation; the relocation, the fork and the overwrite note
// their plans in it, so that the start-up after a crash finishes or undoes
// them (library/recovery/journal.h). Retiring a leftover has a row of its own
// (kOpLibrarySpaceUploadRetire), opened after the landing's so that the
// start-up settles the landing first. Every file change goes through the
// given FileSystem.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::spaces {

// The entity to upload and where it is (answer "ready"). The three cloud
// fields are set together or not at all; pending_landing is "overwrite",
// "relocate" or "fork" in a dry run that would take that step;
// pending_retire, in a dry run that would first retire a leftover occupant,
// is the leftover's rel_path.
struct SpaceUploadTarget {
  std::string library_skill_id;
  std::string slug;
  std::string rel_path;  // in a dry run of a relocation or fork: the target's
  std::filesystem::path library_path;
  bool reused_existing = false;
  bool forked = false;
  std::optional<std::string> cloud_skill_id;
  std::optional<std::string> base_version;
  std::optional<std::string> base_hash;
  // Every account's workspaces of the entity, distinct, ascending.
  std::vector<std::string> attribution_workspace_ids;
  std::optional<std::string> pending_landing;
  std::optional<std::string> pending_retire;

  bool operator==(const SpaceUploadTarget&) const = default;
};

// A different entity holds the target and overwriting was not allowed
// (answer "conflict"). existing_name is the display name, else the title;
// same_content is always false.
struct SpaceUploadConflict {
  std::string existing_library_skill_id;
  std::string existing_name;
  std::string existing_rel_path;
  bool same_content = false;

  bool operator==(const SpaceUploadConflict&) const = default;
};

using SpaceUploadResolution = std::variant<SpaceUploadTarget, SpaceUploadConflict>;

// The answer for `record` at `library_path`, nothing pending. With an
// owner, that account's attribution of the record when
// store::project_library_attribution keeps it for `visible` (no set: kept)
// gives the three cloud fields; attributionWorkspaceIds lists the workspaces
// of every account, unfiltered. Fails with the database error's text.
Result<SpaceUploadTarget> ready_target(db::Connection& conn,
                                       const records::LibrarySkillRecord& record,
                                       const std::filesystem::path& library_path,
                                       bool reused_existing, bool forked,
                                       const std::optional<std::string>& owner_user_id,
                                       const std::optional<std::set<std::string>>& visible);

// Retires the leftover `occupant` at `target_dir` so that `land` can put
// another entity in its place, without losing the leftover should that fail
// or the process die, under a journal row of its own
// (kOpLibrarySpaceUploadRetire) whose plan (recovery::RetirePlan) is noted
// before the first file change:
//  1. the occupant's entry is renamed beside it
//     ("{parent}/.tarnix-retire-{uuid}-{name}"; a link is moved itself);
//     failure: "清理残留实体失败 {dir}: {system error}";
//  2. its record's rel_path is pointed at that hidden name (updated_at kept),
//     which frees the place for the landing's own commit; a database failure
//     puts the entry back and is returned;
//  3. `land` runs and commits on its own (it notes its plans in the landing's
//     row);
//  4. when a record holds the occupant's rel_path afterwards, the landing
//     stands (even if `land` failed past its commit step): the occupant's
//     record is deleted, the moved-aside entry discarded, the
//     "library_retire_orphan_entity" audit event written (metadata relPath,
//     workspaceId) and `land`'s own result returned. Otherwise the entry is
//     renamed back and the record's rel_path set back (updated_at kept): the
//     record and the directory are as before, and the error of `land`, the
//     database's, or "落位后的实体丢失，已恢复残留实体" (the landing answered
//     success but no record holds the place; its file work is taken back
//     with `undo_landing`) is returned.
// The row is closed with the retire's outcome; when a step after a failure
// or after the landing does not succeed (logged), it stays pending and the
// next start-up finishes the job.
Result<void> retire_orphan_entity(db::Connection& conn, const std::filesystem::path& target_dir,
                                  const records::LibrarySkillRecord& occupant,
                                  std::string_view workspace_id,
                                  const std::function<Result<void>()>& land,
                                  const std::function<void()>& undo_landing,
                                  fs_seam::FileSystem& fs = fs_seam::real_fs());

// Replaces the content of the occupant's directory `target_dir` by that of
// `source_dir` (content::build_manifest, read_directory_files, a two-phase
// replace with names drawn by draw_overwrite_names: the old content is back
// in place on failure; with `operation_id`, the plan of the replace is noted
// in that pending journal row first, recovery::OverwritePlan), then
// records the new content hash and manifest on the occupant's row; its
// title, description and version columns keep their stored values.
// Failures: the texts of those steps, "序列化清单失败: {error}" (before
// anything changes), the database error's text (the new content stays;
// before the replace when the plan cannot be noted).
Result<void> overwrite_entity_content(const std::filesystem::path& source_dir,
                                      const std::filesystem::path& target_dir, db::Connection& conn,
                                      const records::LibrarySkillRecord& occupant,
                                      fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                      std::string_view operation_id = {});

// The decision above for the entity `library_skill_id` and the space of
// `workspace_id` under `library_root` (as LibraryRoot holds it). Texts:
// "待上传的库实体不存在", "库目录不可用 {root}: {error}",
// library::space_rel_path's and entity_path's texts,
// "源实体不存在（可能已被外部删除，交由级联清理处理）",
// "目标空间目录被非库实体占用，请先移走后再上传: {target}", the manifest
// builder's texts, the texts of retire_orphan_entity,
// overwrite_entity_content, the relocation and the fork,
// "迁移后的实体丢失", "分家后的实体丢失", and database errors unchanged.
Result<SpaceUploadResolution> resolve_space_upload_target(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view workspace_id,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::spaces
