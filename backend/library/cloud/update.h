// Updating a library entity tied to a cloud skill with a newer version of
// that cloud skill: the IPC command `update_managed_cloud_skill`.
//
// The interface has downloaded every file of the new version. The command
// refuses an entity with unpublished local changes (its recorded content
// hash, or the hash of its manifest built afresh from the directory, differs
// from the account's base hash) unless forced, moves the old content aside
// as a download snapshot that it keeps (".tarnix-snapshots/
// .tarnix-lib-snapshot-{uuid}" beside the library root, with its
// local_download_snapshots row), installs the new files at the same library
// path, records the new content and the new base version for the account
// in one transaction, expires snapshots beyond the newest 20 of the skill,
// and brings the entity's copy deployments up to the new content where that
// is safe (an edited copy is left alone and marked). What the entity holds
// that belongs to the device stays where it is: the entries its manifest
// leaves out (.git, node_modules) and the files that hold credentials by
// name or content (content/credentials.h) which the new version does not
// hold, as an upload leaves them out. They are carried from the snapshot
// into the new content after the commit, and the record and the account's
// base hash are those of the new files with the kept credential files
// beside them, so that the entity reads as at its base. Link deployments point
// at the entity and need nothing. Journaled as "cloud_update"; before the
// entity moves, the journal row holds an EntityPullPlan that keeps the
// snapshot, so a start-up after a kill either finishes the update or puts
// the old content back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/downloaded_files.h"
#include "db/db.h"
#include "library/deploy/mechanics.h"
#include "records/manifest_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// The arguments of `update_managed_cloud_skill`.
struct CloudUpdateRequest {
  std::string owner_user_id;
  std::string library_skill_id;
  ::tarnix::records::SkillManifest manifest;
  std::vector<::tarnix::content::DownloadedSkillFile> files;
  std::string cloud_version_id;
  bool force = false;
};

// What an update tells besides its success. The update keeps the entity's
// former content as a snapshot; this says when something of the device's
// stays only there.
struct CloudUpdateOutcome {
  // Forced over local edits: the snapshot holding them.
  std::optional<std::filesystem::path> local_edits_kept_at;
  // The device's own files that hold credentials (content/credentials.h),
  // which an update otherwise keeps, replaced because the new version holds
  // the same path itself or a folder where the file was; manifest paths in
  // manifest order. Their device copies are in
  // `kept_files_at`, the snapshot (set exactly when this is not empty).
  std::vector<std::string> replaced_kept_files;
  std::optional<std::filesystem::path> kept_files_at;
};

// How many active download snapshots of one skill path an update keeps.
inline constexpr std::int64_t kKeptUpdateSnapshots = 20;

// The update under the caller's lock (the files already validated; the
// version's ignored names left out first, content::drop_ignored_files, so
// that the new content is written and recorded without them): a version
// without a top-level "SKILL.md" is refused first, forced or not, with
// "技能缺少 SKILL.md：云端版本 {cloud version id} 不完整，未执行更新" (code
// VersionMissingSkillFile, detail version), then
// "库记录不存在", "库记录无云端身份，无法执行云端更新", then, not forced,
// the manifest builder's text when the entity directory cannot be read and
// "本地库内容已修改，需先处理冲突，未执行更新；强制更新时本地内容保留在
// {snapshots directory}" when it holds local changes, then the refusal
// "无法移到废纸篓，拒绝删除 {entity}: {error}" when a snapshot the update
// would expire cannot go to the Trash (ensure_expiry_disposable), then "无法创建更新前
// 快照: {error}", "更新失败，已恢复原库目录: {error}", "更新落位到非预期目录
// {path}，已恢复原库目录", "更新记录失败，已恢复原库目录: {error}" — each
// with the entity as it was — then, after the commit, the snapshot
// expiry's and the deployment load's texts (the update stays committed).
// Answers the download snapshot that now holds the local changes a forced
// update replaced (also logged), and the device's kept files the version
// replaced with the snapshot holding them (a warning logged). The
// request's files are consumed as their bytes are handed to the writer.
// Plans go on journal row `operation_id` (none when empty).
Result<CloudUpdateOutcome> update_managed_cloud_skill_inner(
    db::Connection& conn, const std::filesystem::path& library_root, CloudUpdateRequest request,
    std::string_view operation_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The whole update: validates the files before the lock (the validator's
// text, nothing else happens), locks the database, opens the "cloud_update"
// journal row (an id without a record fails on its foreign key), runs the
// update and closes the row with phase "database_committed". Answers as
// the inner function does.
Result<CloudUpdateOutcome> update_managed_cloud_skill(db::DbState& db,
                                                      const std::filesystem::path& library_root,
                                                      CloudUpdateRequest request,
                                                      fs_seam::FileSystem& fs = fs_seam::real_fs());

// One snapshot an update (or a restore) kept of the entity, as its detail
// lists it.
struct UpdateSnapshotInfo {
  std::string id;
  std::filesystem::path path;
  std::string created_at;  // UTC, "YYYY-MM-DD HH:MM:SS" as stored
  // The cloud version the entity was based on when the snapshot was taken,
  // and the one it then took (empty when the entity had none).
  std::string previous_version_id;
  std::string installed_version_id;
  // What the snapshot holds: its manifest's files and their total size
  // (none when it cannot be read, with the reason).
  std::vector<std::string> files;
  std::uint64_t total_size = 0;
  std::optional<std::string> unreadable;
  // The content hash of what it holds (empty when unreadable), to compare
  // with the version it was based on: a difference is an edit made on this
  // device (the device's own files an update carried on are not in it).
  std::string content_hash;
};

// The active snapshots of the entity `library_skill_id`, newest first, each
// with what it holds: "库记录不存在" without the record. Reads under the
// database lock, builds the snapshots' manifests without it.
Result<std::vector<UpdateSnapshotInfo>> list_update_snapshots(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view library_skill_id);

// What a restore did: the snapshot that now holds the content it replaced.
struct SnapshotRestoreOutcome {
  std::string snapshot_id;
  std::filesystem::path kept_at;
};

// Puts the content of the active snapshot `snapshot_id` back at the entity,
// as an update puts a version there: the entity's current content is first
// moved aside as a new snapshot that the restore keeps (listed with the
// others), so that nothing the entity held is lost; the chosen snapshot
// stays where it is. The device's own entries (outside the manifest,
// credential files the snapshot does not hold) are carried into the
// restored content. The record takes the restored content; when the
// snapshot was taken of this account's copy of the same cloud skill, the
// account's base goes back to the version the snapshot was based on, so
// the copy reads as it did before the update that took it. Copy
// deployments are brought up to it where safe. Journaled as the update is
// ("cloud_update", an EntityPullPlan keeping the new snapshot).
// Refusals: "库记录不存在"; "快照不存在或已失效" (code SnapshotGone) when the
// row is missing, not active, of another entity, or its directory is no
// directory; the manifest builder's and reader's texts for the snapshot;
// then the update's texts for moving, installing and recording, each with
// the entity as it was.
Result<SnapshotRestoreOutcome> restore_update_snapshot(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view owner_user_id,
    std::string_view library_skill_id, std::string_view snapshot_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::cloud
