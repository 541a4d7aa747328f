/*
 * Moves skill content between a library entity and the copy a project keeps of it: pushing the
 * library's version out, pulling the project's version in, or settling a divergence in one of
 * three ways. The public functions first find the record, entity directory and project row, then
 * derive a copy status from hashes; that status decides whether the operation may go on. Content
 * bound for the project ends in write_library_over_copy, content bound for the library in
 * take_project_content. Both read the files before changing anything, work under a journal row,
 * and set the project row "ok" only once the new content is in place.
 */
#include "library/project/project_sync.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "content/manifest.h"
#include "db/local_management/deployments.h"
#include "db/local_management/operations.h"
#include "db/local_management/skills.h"
#include "library/copy_overwrite.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/held_back.h"
#include "library/journal.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/entity_pull_plan.h"
#include "library/recovery/journal.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "util/text_enum.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::project {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace deploy = library::deploy;
using fs_seam::FileSystem;
using records::DeploymentRecord;
using records::DeploymentStatus;
using records::LibrarySkillRecord;

namespace {

// One table serves both parse and as_str, so a text that parses to an action is also the text that
// action prints. A new action needs its entry here as well as a case in
// resolve_project_divergence_inner.
constexpr auto kActionTexts = text_enum::make<ProjectDivergenceAction>({
    {ProjectDivergenceAction::KeepTarget, "keep_target"},
    {ProjectDivergenceAction::UseLibrary, "use_library"},
    {ProjectDivergenceAction::KeepBoth, "keep_both"},
});

constexpr std::string_view kPushRefusedText =
    "项目副本有本地修改或与库内容分叉，禁止推送覆盖，请先处理冲突";
constexpr std::string_view kPullBehindText = "库内容更新于项目副本，请先推送再收回";
constexpr std::string_view kPullDivergedText = "项目与库内容均被修改，请使用冲突三选一处理";
// Ends in a colon and a space because the derived status text is appended, giving for instance
// "...: ok".
constexpr std::string_view kNotDivergedText = "当前项目状态不是分叉，无需三选一: ";

// The library record, its entity directory and the project row of one call.
struct ProjectCopy {
  LibrarySkillRecord record;
  fs::path entity_dir;
  // As read at the start of the call. It is not refreshed after a write, so its hash and status
  // may be out of date by the time the answer is built; the id and target path still hold.
  DeploymentRecord row;
};

// Looks the row up by skill and project root only. Unlike link_project_skill_to_library_inner, it
// does not fall back to a row recorded at the same target path, so a skill without a row under
// this root text is answered as not linked.
Result<ProjectCopy> find_project_copy(db::Connection& conn, const fs::path& library_root,
                                      LibrarySkillRecord record, std::string_view project_root) {
  ProjectCopy found;
  found.record = std::move(record);
  TARNIX_TRY(found.entity_dir, library::entity_path(library_root, found.record.rel_path));
  TARNIX_TRY(auto row,
             db::to_result(lm::find_project_deployment(conn, found.record.id, project_root)));
  if (!row) return Err(ErrorCode::ProjectNotLinked, {}, "该技能尚未关联到该项目");
  found.row = std::move(*row);
  return found;
}

// Takes only the id and path from the row and states "ok" itself, so call it only where the
// derived status was Ok or the write has succeeded.
ProjectLinkResult answer_ok(const DeploymentRecord& row) {
  return ProjectLinkResult{row.id, row.target_path, DeploymentStatus::Ok};
}

// Gives nothing whenever no manifest can be built, so a directory that is gone and one that cannot
// be read look the same to the status derivation that receives the result.
std::optional<std::string> current_hash(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  if (!manifest) return std::nullopt;
  return std::move(manifest->content_hash);
}

// `hash` must be the hash of the manifest the caller has just put in place, not the one held in a
// row loaded earlier.
Result<void> set_row_ok(db::Connection& conn, std::string_view deployment_id,
                        const std::string& hash) {
  return db::to_result(
      lm::update_deployment_status(conn, deployment_id, DeploymentStatus::Ok, hash, std::nullopt));
}

// ---- Taking the project's content into the library ------------------------

// The texts of one kind of taking (pull or "keep_target"), and what
// becomes of the entity's former content once the taking has committed.
struct TakeTexts {
  // The journal row's type; it tells a pull from a divergence choice.
  std::string_view operation_type;
  // Start of the snapshot's directory name; a fresh UUID follows it.
  std::string_view snapshot_prefix;
  // This and the next two are put in front of the underlying error, one for each stage that can
  // fail: moving the entity aside, installing the new files, and writing the database.
  std::string_view snapshot_failed;
  std::string_view install_failed;
  std::string_view record_failed;
  // The former content goes to the Trash rather than being deleted: after
  // a divergence it holds the library side's edits, which nothing else
  // keeps.
  bool trash_snapshot = false;
};

// Leaves trash_snapshot false, so the former entity content is deleted after the commit. A pull
// gets this far only from LocallyModified; a diverged copy is refused before it.
constexpr TakeTexts kPullTexts{
    kOpLibraryProjectPull, deploy::kProjectSnapshotPrefix,
    "无法创建收回前快照: ", "收回失败，已恢复原库目录: ", "收回记录失败，已恢复原库目录: "};
constexpr TakeTexts kKeepTargetTexts{
    kOpLibraryProjectDivergence,  deploy::kDivergenceSnapshotPrefix, "无法创建快照: ",
    "处置失败，已恢复原库目录: ", "处置记录失败，已恢复原库目录: ",
    /*trash_snapshot=*/true};

// Records the content now installed at `entity_dir` (the project's, as
// `manifest` describes it) and sets the row "ok", in one transaction.
Result<void> record_pulled_content(db::Connection& conn, const LibrarySkillRecord& record,
                                   const fs::path& entity_dir, records::SkillManifest manifest,
                                   const DeploymentRecord& row, FileSystem& fs) {
  // Read from the installed entity rather than from the project, so the metadata matches what the
  // library now holds. If SKILL.md cannot be read or is not valid UTF-8, the text stays empty and
  // the content is recorded all the same, with the metadata an empty text yields.
  std::string text;
  if (auto bytes = fs.read_file(entity_dir / "SKILL.md"); bytes && utf8::is_valid(*bytes)) {
    text = std::move(*bytes);
  }
  const records::SkillMetadata meta = records::parse_frontmatter(text);
  // A name that is present but empty counts as no title, the same as a missing one.
  std::optional<std::string> title;
  if (meta.name && !meta.name->empty()) title = meta.name;
  // The stored manifest describes the entity directory that now holds the
  // files.
  if (auto landed = fs.canonicalize(entity_dir)) manifest.root_path = utf8::lossy(landed->native());
  // Serialised after root_path is set, so that the stored JSON names the entity directory, and
  // before the transaction begins, so that a failure here has touched no row.
  TARNIX_TRY(const std::string manifest_json, manifest.to_json_text());

  // The record's content, its icon and the project row have to change together. If only the first
  // were kept, the library would hold the new hash while the project row still described the old
  // one.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return Err(db::DbError(tx.error()).to_error());
  TARNIX_CHECK(db::to_result(
      lm::update_library_skill_content(conn, record.id, title, meta.description, meta.version,
                                       manifest.content_hash, manifest_json)));
  TARNIX_CHECK(db::to_result(lm::sync_library_skill_declared_icon(conn, record.id, meta.icon)));
  TARNIX_CHECK(set_row_ok(conn, row.id, manifest.content_hash));
  if (auto committed = tx->commit(); !committed) {
    return Err(db::DbError(committed.error()).to_error());
  }
  return Ok();
}

// Uses lstat, so a dangling link still counts as present. A lookup that fails answers false:
// take_project_content then treats the snapshot as possibly still there and leaves its journal row
// open.
bool is_absent(const fs::path& path, FileSystem& fs) {
  auto status = fs.lstat(path);
  return status && status->type == fs_seam::FileType::Missing;
}

// Writes the entity's `files` (described by `library`) over the project
// copy of `row` under a journal row of `operation_type`
// (library::overwrite_copy_journaled), then sets the row "ok" with the
// library's hash; with `keep_old_at` the old copy stays there.
Result<void> write_library_over_copy(db::Connection& conn, std::string_view operation_type,
                                     const fs::path& entity_dir, const DeploymentRecord& row,
                                     const records::SkillManifest& library,
                                     const deploy::FileContents& files,
                                     const std::optional<fs::path>& keep_old_at, FileSystem& fs) {
  const library::CopyOverwrite overwrite{operation_type, row,   entity_dir,
                                         library,        files, keep_old_at};
  // The hash set on the row is that of the manifest passed in. When files are held back that is
  // the reduced manifest of the share, not the full manifest of the entity.
  return library::overwrite_copy_journaled(
      conn, overwrite, [&] { return set_row_ok(conn, row.id, library.content_hash); }, fs);
}

// Replaces the entity's content by `files` (the project copy's, described
// by `manifest`) under a journal row with a recovery plan: the entity is
// moved to a snapshot, the files installed at its place, and the record and
// the row committed; the snapshot then goes. A failure before the commit
// puts the entity back from the snapshot; when that cannot be done the row
// stays "pending" for the start-up recovery.
Result<void> take_project_content(db::Connection& conn, const fs::path& library_root,
                                  const LibrarySkillRecord& record, const fs::path& entity_dir,
                                  const fs::path& project_copy,
                                  const records::SkillManifest& manifest,
                                  const deploy::FileContents& files, const DeploymentRecord& row,
                                  const TakeTexts& texts, FileSystem& fs) {
  // The former content goes to the Trash after the commit: refused before
  // anything changes when no trash can take it.
  if (texts.trash_snapshot) TARNIX_CHECK(deploy::ensure_disposable(entity_dir, entity_dir, {}, fs));
  // The snapshot area is opened before the journal row exists, so a failure here needs no row to
  // be closed.
  const fs::path snapshots = deploy::library_private_dir(library_root, library::kSnapshotsDir);
  TARNIX_CHECK(
      deploy::open_working_dir(snapshots, ErrorCode::SnapshotDirFailed, "无法创建快照目录", fs));
  // The UUID gives each taking its own snapshot directory, so one left behind by an earlier run is
  // never in the way.
  TARNIX_TRY(
      const fs::path snapshot,
      library::snapshot_path(library_root, std::string(texts.snapshot_prefix) + uuid::uuid_v4()));

  // Source and target follow the direction of the content: the project copy is the source and the
  // entity the target. target_hash is the hash stored in the record, not one computed from the
  // entity directory now.
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(texts.operation_type);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = record.id;
  operation.source_path = utf8::lossy(project_copy.native());
  operation.target_path = utf8::lossy(entity_dir.native());
  operation.source_hash = manifest.content_hash;
  operation.target_hash = record.content_hash;
  operation.snapshot_path = utf8::lossy(snapshot.native());
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));
  // The plan is stored in a second step because it needs the id of the inserted row. It has to be
  // on record before the first rename, since from then on the former content exists only at the
  // snapshot path named in it.
  library::recovery::EntityPullPlan plan{record.id, manifest.content_hash, entity_dir, snapshot};
  plan.trash_snapshot = texts.trash_snapshot;
  // Nothing has been moved yet, so the row can simply be closed as failed.
  if (auto noted =
          library::recovery::note_plan(conn, operation_id, library::recovery::to_json_text(plan));
      !noted) {
    return Err(
        library::close_library_operation_failure(conn, operation_id, noted.error().to_error()));
  }

  // Kept apart from the outcome: once the database has committed, the taking has succeeded for the
  // caller even if some leftover entries could not be moved across.
  bool carried_all = true;
  auto outcome = [&]() -> Result<void> {
    // Muted before the rename, because moving the entity away is itself a change the watcher could
    // report.
    watcher::suppress_self_write_echo({entity_dir});
    // After this the entity directory is gone until the install succeeds, so every failure below
    // has to try to move the snapshot back. If the move itself fails, nothing has been installed
    // and there is nothing to withdraw.
    if (auto moved = library::placement::rename_aside({entity_dir, snapshot}, fs); !moved) {
      return Err(std::string(texts.snapshot_failed) + moved.error().reason());
    }
    if (auto installed =
            deploy::install_into_library(library_root, record.rel_path, manifest, files, fs);
        !installed) {
      (void)library::placement::move_back({entity_dir, snapshot}, fs);
      return Err(installed.error().with_context(texts.install_failed));
    }
    // On failure the installed files are withdrawn first, because the snapshot can return only to
    // a free place. The results of both steps are ignored here; whether the snapshot is still
    // there, checked after the lambda, shows if the entity came back.
    if (auto recorded = record_pulled_content(conn, record, entity_dir, manifest, row, fs);
        !recorded) {
      (void)library::placement::withdraw(entity_dir, fs);
      (void)library::placement::move_back({entity_dir, snapshot}, fs);
      return Err(recorded.error().with_context(texts.record_failed));
    }
    // Committed. What the old entity held outside its manifest (.git,
    // build output) is not the skill's content and stays with the entity;
    // should that fail, the snapshot stays and the start-up finishes it.
    auto outside = deploy::entries_outside_manifest(snapshot, fs);
    std::vector<deploy::StagedPath> carried;
    // Has to come before the snapshot is trashed or removed, or these entries would go with it.
    // Returning early leaves the snapshot where it is, with whatever was not carried over.
    if (!outside || !deploy::carry_entries(snapshot, entity_dir, *outside, carried, fs)) {
      carried_all = false;
      return Ok();
    }
    // A snapshot that cannot be removed (or trashed) stays in the snapshot
    // area, where it can still be restored by hand.
    if (texts.trash_snapshot) {
      // A failure is only logged: the new content is committed by now, so the operation is still
      // closed as completed.
      if (auto trashed = library::placement::dispose({entity_dir, snapshot}, {}, fs); !trashed) {
        log::warn("tarnix_lib::commands::project", "处置已完成，快照保留在 {}: {}",
                  log::path(snapshot), trashed.error());
      }
    } else {
      (void)fs.remove_all(snapshot);
    }
    return Ok();
  }();
  // Returns without finish_library_operation on purpose: the journal row stays "pending", which is
  // how the start-up recovery finds the snapshot and finishes the move.
  if (outcome && !carried_all) {
    log::warn("tarnix_lib::commands::project", "收回已完成，清单外内容留待下次启动移回: {}",
              log::path(snapshot));
    return outcome;
  }
  if (!outcome && !is_absent(snapshot, fs)) {
    // The entity could not be put back: the start-up recovery does it from
    // the plan.
    return outcome;
  }
  // Reached on success, or on a failure with no snapshot left, meaning the entity was put back or
  // never moved. In both cases no recovery work remains and the row can be closed.
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseCompleted);
}

}  // namespace

Result<ProjectDivergenceAction> ProjectDivergenceAction::parse(std::string_view text) {
  return kActionTexts.parse(text, "未知分叉处置: ");
}

std::string_view ProjectDivergenceAction::as_str() const {
  return kActionTexts.text(*this);
}

Result<LibrarySkillRecord> load_project_skill_record(db::Connection& conn,
                                                     std::string_view library_skill_id) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err(library::record_missing());
  return std::move(*loaded);
}

// `record` must carry the hash of the entity as it is now. When nothing is held back, the status
// is judged by that hash and not by the manifest built here, so an outdated record would give a
// wrong verdict.
Result<ProjectLinkResult> push_refreshed_project_deployment(db::Connection& conn,
                                                            const fs::path& library_root,
                                                            const LibrarySkillRecord& record,
                                                            std::string_view project_root,
                                                            FileSystem& fs) {
  TARNIX_TRY(const ProjectCopy found, find_project_copy(conn, library_root, record, project_root));
  const fs::path copy(found.row.target_path);
  TARNIX_TRY(const records::SkillManifest library, content::build_manifest(found.entity_dir));
  // A copy in a git work tree is given the library's credential files only
  // where the user chose so (library/held_back.h).
  TARNIX_TRY(const held_back::CopyShare share,
             held_back::share_of(conn, found.row, library, found.entity_dir));
  // With files held back, the copy can never match the full library hash, so it is compared with
  // the hash of the share it is meant to have. Otherwise a copy that is up to date would look
  // different on every push.
  const DeploymentStatus status = library::store::derive_copy_deployment_status(
      found.row.deployed_hash, current_hash(copy),
      share.held_back.empty() ? found.record.content_hash : share.manifest.content_hash);
  // Only a copy that is behind or missing is written. The default branch refuses the rest, so
  // local edits are not overwritten and a status added later is refused until it is handled here.
  switch (status) {
    case DeploymentStatus::Ok:
      return answer_ok(found.row);
    case DeploymentStatus::Behind:
    case DeploymentStatus::TargetMissing:
      break;
    default:
      return Err(ErrorCode::ProjectPushRefused, {}, std::string(kPushRefusedText));
  }
  // Reads by the share's manifest, which keeps held-back files out of what is written. Reading
  // comes before the journal row and the write, so an unreadable file fails the push with the copy
  // untouched.
  TARNIX_TRY(const deploy::FileContents files,
             deploy::read_directory_files(found.entity_dir, share.manifest, fs));
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(found.entity_dir, copy, fs));
  watcher::suppress_self_write_echo({copy});
  TARNIX_CHECK(write_library_over_copy(conn, kOpLibraryProjectPush, found.entity_dir, found.row,
                                       share.manifest, files, std::nullopt, fs));
  return answer_ok(found.row);
}

Result<ProjectLinkResult> allow_held_back_files(db::Connection& conn, const fs::path& library_root,
                                                const LibrarySkillRecord& record,
                                                std::string_view project_root,
                                                const std::vector<std::string>& paths,
                                                FileSystem& fs) {
  TARNIX_TRY(const ProjectCopy found, find_project_copy(conn, library_root, record, project_root));
  TARNIX_TRY(const records::SkillManifest library, content::build_manifest(found.entity_dir));
  // Every path is checked before any is allowed, by exact match with a path in the manifest. For
  // {".env", "x"} where the skill has no "x", the call fails and ".env" is not allowed either.
  for (const auto& path : paths) {
    const bool known = std::any_of(library.files.begin(), library.files.end(),
                                   [&](const auto& file) { return file.path == path; });
    if (!known) return Err("凭据文件不在技能中: " + path);
  }
  // Stored before the push because the push works out the share again from the database. If the
  // push is then refused, for example because the copy has local edits, this function does not
  // take the permission back.
  TARNIX_CHECK(held_back::allow(conn, found.row.id, paths));
  return push_refreshed_project_deployment(conn, library_root, record, project_root, fs);
}

Result<ProjectLinkResult> pull_project_deployment_inner(db::Connection& conn,
                                                        const fs::path& library_root,
                                                        std::string_view library_skill_id,
                                                        std::string_view project_root,
                                                        FileSystem& fs) {
  TARNIX_TRY(LibrarySkillRecord record, load_project_skill_record(conn, library_skill_id));
  TARNIX_TRY(const ProjectCopy found,
             find_project_copy(conn, library_root, std::move(record), project_root));
  const fs::path copy(found.row.target_path);
  // An unreadable copy is an error here, whereas a push feeds a missing hash into the status: a
  // pull needs the copy's content and has nothing to take without it.
  auto project = content::build_manifest(copy);
  if (!project) {
    return Err(std::move(project).error().with_context("无法读取项目技能目录 " +
                                                       found.row.target_path + ": "));
  }
  TARNIX_TRY(const records::SkillManifest library, content::build_manifest(found.entity_dir));
  TARNIX_TRY(const held_back::CopyShare share,
             held_back::share_of(conn, found.row, library, found.entity_dir));
  // Compared with the share, so a copy that merely lacks its held-back files does not count as
  // edited. With deployed hash A, copy B and share A the copy is locally modified and is pulled;
  // had the library changed too, the pull would be refused as diverged.
  const DeploymentStatus status = library::store::derive_copy_deployment_status(
      found.row.deployed_hash, project->content_hash, share.manifest.content_hash);
  switch (status) {
    case DeploymentStatus::Ok:
      return answer_ok(found.row);
    case DeploymentStatus::LocallyModified:
      break;
    case DeploymentStatus::Diverged:
      return Err(ErrorCode::ProjectPullDiverged, {}, std::string(kPullDivergedText));
    default:
      return Err(ErrorCode::ProjectPullBehind, {}, std::string(kPullBehindText));
  }
  TARNIX_TRY(deploy::FileContents files, deploy::read_directory_files(copy, *project, fs));
  // The credential files the copy went without stay in the library.
  records::SkillManifest taken = *project;
  // The manifest and the file contents are passed together because the install uses both and they
  // must agree. Without this step the credential files would vanish from the entity: they belong
  // to its old manifest, so they are not among the outside entries carried over from the snapshot.
  TARNIX_CHECK(held_back::add_held_back(conn, found.row, found.entity_dir, library, taken, files));
  TARNIX_CHECK(take_project_content(conn, library_root, found.record, found.entity_dir, copy, taken,
                                    files, found.row, kPullTexts, fs));
  return answer_ok(found.row);
}

// Does not check the status: it replaces the entity whatever state the two sides are in, so the
// caller must have decided that first. resolve_project_divergence_inner calls it only after
// finding a divergence.
Result<void> overwrite_library_from_project(db::Connection& conn, const fs::path& library_root,
                                            const LibrarySkillRecord& record,
                                            const fs::path& project_copy,
                                            const DeploymentRecord& row, FileSystem& fs) {
  auto project = content::build_manifest(project_copy);
  if (!project) {
    return Err(std::move(project).error().with_context("无法读取项目技能 " + project_copy.string() +
                                                       ": "));
  }
  TARNIX_TRY(deploy::FileContents files, deploy::read_directory_files(project_copy, *project, fs));
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, record.rel_path));
  // The credential files the copy went without stay in the library.
  if (auto library = content::build_manifest(entity_dir)) {
    TARNIX_CHECK(held_back::add_held_back(conn, row, entity_dir, *library, *project, files));
  }
  return take_project_content(conn, library_root, record, entity_dir, project_copy, *project, files,
                              row, kKeepTargetTexts, fs);
}

// Like its counterpart above, it does not check the status. Local edits in the copy are replaced;
// pass `keep_old_at` where they have to survive.
Result<void> overwrite_project_from_library(db::Connection& conn, const fs::path& entity_dir,
                                            const DeploymentRecord& row,
                                            const std::optional<fs::path>& keep_old_at,
                                            FileSystem& fs) {
  const fs::path project_copy(row.target_path);
  TARNIX_TRY(const records::SkillManifest library, content::build_manifest(entity_dir));
  TARNIX_TRY(const held_back::CopyShare share, held_back::share_of(conn, row, library, entity_dir));
  TARNIX_TRY(const deploy::FileContents files,
             deploy::read_directory_files(entity_dir, share.manifest, fs));
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity_dir, project_copy, fs));
  watcher::suppress_self_write_echo({project_copy});
  if (!records::path_parts::parent_of(project_copy)) return Err("目标缺少父目录");
  return write_library_over_copy(conn, kOpLibraryProjectDivergence, entity_dir, row, share.manifest,
                                 files, keep_old_at, fs);
}

Result<ProjectLinkResult> resolve_project_divergence_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view project_root, ProjectDivergenceAction action, FileSystem& fs) {
  TARNIX_TRY(LibrarySkillRecord record, load_project_skill_record(conn, library_skill_id));
  TARNIX_TRY(const ProjectCopy found,
             find_project_copy(conn, library_root, std::move(record), project_root));
  const fs::path copy(found.row.target_path);
  // Ends as the share's hash whenever the entity's manifest can be built. The record's stored hash
  // is the fallback for an entity that cannot be read, so a status can still be derived.
  std::string library_hash = current_hash(found.entity_dir).value_or(found.record.content_hash);
  if (auto library = content::build_manifest(found.entity_dir)) {
    TARNIX_TRY(const held_back::CopyShare share,
               held_back::share_of(conn, found.row, *library, found.entity_dir));
    library_hash = share.manifest.content_hash;
  }
  // Derived from the directories as they are now, not from the health status stored in the row,
  // because either side may have changed since the divergence was shown to the user.
  const DeploymentStatus status = library::store::derive_copy_deployment_status(
      found.row.deployed_hash, current_hash(copy), library_hash);
  if (status != DeploymentStatus::Diverged) {
    const std::string shown(status.as_str());
    return Err(ErrorCode::ProjectNotDiverged, {{"status", shown}},
               std::string(kNotDivergedText) + shown);
  }
  switch (action) {
    case ProjectDivergenceAction::KeepTarget:
      TARNIX_CHECK(
          overwrite_library_from_project(conn, library_root, found.record, copy, found.row, fs));
      break;
    case ProjectDivergenceAction::UseLibrary:
      TARNIX_CHECK(
          overwrite_project_from_library(conn, found.entity_dir, found.row, std::nullopt, fs));
      break;
    case ProjectDivergenceAction::KeepBoth: {
      // Removing the dashes shortens the UUID from 36 to 32 characters. For a copy named "foo" and
      // row id "r1" the backup is "foo-diverged-backup-r1-" followed by those 32, next to the copy
      // in the same directory. The fresh UUID keeps a later backup of the same row from meeting an
      // earlier one.
      std::string simple = uuid::uuid_v4();
      simple.erase(std::remove(simple.begin(), simple.end(), '-'), simple.end());
      const auto name = records::path_parts::name_of(copy);
      const fs::path backup =
          copy.parent_path() /
          (utf8::lossy(name.value_or("")) + "-diverged-backup-" + found.row.id + "-" + simple);
      // The copy moves to the backup name as the old copy of the replace,
      // which carries what it holds outside its manifest into the new copy
      // and puts it back when the new content cannot be placed.
      TARNIX_CHECK(overwrite_project_from_library(conn, found.entity_dir, found.row, backup, fs));
      break;
    }
  }
  return answer_ok(found.row);
}

}  // namespace tarnix::library::project
