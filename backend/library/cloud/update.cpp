#include "library/cloud/update.h"

#include <algorithm>
#include <set>
#include <utility>

#include "content/credentials.h"
#include "content/downloaded_files.h"
#include "content/manifest.h"
#include "db/local_management.h"
#include "library/cloud/snapshots.h"
#include "library/copy_overwrite.h"
#include "library/deployments/align.h"
#include "library/guard.h"
#include "library/held_back.h"
#include "library/journal.h"
#include "library/library_root.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/entity_pull_plan.h"
#include "library/recovery/journal.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "util/json.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::cloud {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace deploy = library::deploy;
namespace recovery = library::recovery;
using library::guard::ReplacePolicy;
using records::DeploymentMode;
using records::DeploymentStatus;

namespace {

constexpr const char* kUpdateLogTarget = "tarnix_lib::commands::cloud";
constexpr std::string_view kTargetMismatchText = "目标对象与部署记录不一致";
constexpr std::string_view kAlignFailedText = "复制部署对齐失败";
constexpr std::string_view kLocalEditsText =
    "本地库内容已修改，需先处理冲突，未执行更新；强制更新时本地内容保留在 ";

// Takes away the new content written at `dir` (placement::withdraw); a
// failure is only logged.
void withdraw(const fs::path& dir, fs_seam::FileSystem& fs) {
  if (auto removed = library::placement::withdraw(dir, fs); !removed) {
    log::warn(kUpdateLogTarget, "无法清除未完成的更新目录 {}: {}", log::path(dir), removed.error());
  }
}

// Puts the old content back at the entity path (placement::move_back).
void restore(const fs::path& snapshot, const fs::path& entity_dir, fs_seam::FileSystem& fs) {
  if (auto back = library::placement::move_back({entity_dir, snapshot}, fs); !back) {
    log::error(kUpdateLogTarget, "无法放回更新前快照 {}: {}", log::path(snapshot), back.error());
  }
}

// Sets the entity's content aside at `aside` and writes `manifest`'s files
// at the entity path. On any failure the old content is put back and
// nothing new stays; the error says so.
Result<void> swap_in_content(const fs::path& library_root, std::string_view rel_path,
                             const fs::path& entity_dir, const fs::path& aside,
                             const records::SkillManifest& manifest,
                             const deploy::FileContents& contents, fs_seam::FileSystem& fs) {
  watcher::suppress_self_write_echo({entity_dir});
  if (auto moved = library::placement::rename_aside({entity_dir, aside}, fs); !moved) {
    return Err("无法创建更新前快照: " + moved.error().reason());
  }
  auto landed = deploy::install_into_library(library_root, rel_path, manifest, contents, fs);
  if (!landed) {
    restore(aside, entity_dir, fs);
    return Err(landed.error().with_context("更新失败，已恢复原库目录: "));
  }
  auto landed_canonical = fs.canonicalize(*landed);
  auto entity_canonical = fs.canonicalize(entity_dir);
  if (!landed_canonical || !entity_canonical || *landed_canonical != *entity_canonical) {
    if (landed_canonical) withdraw(*landed, fs);
    restore(aside, entity_dir, fs);
    return Err("更新落位到非预期目录 " + landed->string() + "，已恢复原库目录");
  }
  return {};
}

// The commit: record, declared icon, attribution and snapshot row in one
// transaction. `held` is what the entity holds once the update is done: the
// version's files and the device's own files kept beside them, which are the
// base too, as a claim records them.
Result<void> commit_update(db::Connection& conn, const CloudUpdateRequest& request,
                           const records::SkillManifest& held,
                           const records::LibrarySkillRecord& record,
                           const records::LibrarySkillAttribution& attribution,
                           const records::SkillMetadata& front, const std::string& snapshot_id,
                           const fs::path& entity_dir, const fs::path& snapshot) {
  auto manifest_json = held.to_json_text();
  if (!manifest_json) return Err(manifest_json.error());
  auto transaction = db::Transaction::begin(conn, "DEFERRED");
  if (!transaction) return Err(db::DbError(transaction.error()).to_error());
  // Left uncommitted, the transaction rolls back.
  TARNIX_CHECK(db::to_result(conn.execute(
      "UPDATE library_skills SET title = ?2, description = ?3, version = ?4, content_hash = ?5, "
      "manifest_json = ?6, updated_at = datetime('now') WHERE id = ?1",
      record.id, front.name ? *front.name : record.title, front.description, front.version,
      held.content_hash, *manifest_json)));
  TARNIX_CHECK(db::to_result(lm::sync_library_skill_declared_icon(conn, record.id, front.icon)));
  TARNIX_CHECK(db::to_result(lm::upsert_library_skill_claim(
      conn, record.id, request.owner_user_id,
      {attribution.cloud_skill_id, attribution.workspace_id, attribution.workspace_type,
       request.cloud_version_id, held.content_hash})));
  const std::string skill_path = utf8::lossy(entity_dir.native());
  const std::string snapshot_text = utf8::lossy(snapshot.native());
  TARNIX_CHECK(db::to_result(lm::insert_download_snapshot(
      conn,
      {snapshot_id, skill_path, snapshot_text, attribution.cloud_skill_id, attribution.base_version,
       attribution.base_hash, request.cloud_version_id, held.content_hash})));
  if (auto committed = transaction->commit(); !committed) {
    return Err(db::DbError(committed.error()).to_error());
  }
  return Ok();
}

// Rewrites a copy deployment with the new content under a journal row of
// its own (library::overwrite_copy_journaled), which ends by recording the
// new content in the deployment row: a kill in the middle leaves the old
// copy or the new one, never half of either, and what the copy held outside
// its manifest (.git, node_modules) is kept in both.
Result<void> rewrite_copy(db::Connection& conn, const records::DeploymentRecord& row,
                          const fs::path& entity_dir,
                          const ::tarnix::records::SkillManifest& manifest,
                          const deploy::FileContents& contents, fs_seam::FileSystem& fs) {
  const library::CopyOverwrite overwrite{
      library::kOpLibraryCopyRefresh, row, entity_dir, manifest, contents, std::nullopt};
  return library::overwrite_copy_journaled(
      conn, overwrite,
      [&]() -> Result<void> {
        return db::to_result(lm::update_deployment_status(conn, row.id, DeploymentStatus::Ok,
                                                          manifest.content_hash, std::nullopt));
      },
      fs);
}

// Brings one copy deployment up to the new content, or records why not.
void realign_copy(db::Connection& conn, const records::DeploymentRecord& row,
                  const fs::path& entity_dir, const ::tarnix::records::SkillManifest& manifest,
                  const deploy::FileContents& contents, fs_seam::FileSystem& fs) {
  const fs::path target(row.target_path);
  auto state = library::guard::classify_target(target, std::nullopt, fs);
  if (!state) return;
  // A project copy in a git work tree is given the version's credential
  // files only where the user chose so (library/held_back.h).
  auto shared = held_back::share_of(conn, row, manifest, entity_dir);
  if (!shared) {
    log::warn(kUpdateLogTarget, "无法读取凭据文件的选择 {}: {}", log::id(row.id),
              shared.error().text());
    return;
  }
  const ::tarnix::records::SkillManifest& given = shared->manifest;
  std::optional<std::string> current;
  if (auto built = ::tarnix::content::build_manifest(target)) current = built->content_hash;
  const DeploymentStatus status =
      library::store::derive_copy_deployment_status(row.deployed_hash, current, given.content_hash);
  db::DbResult<void> written;
  if (status == DeploymentStatus::LocallyModified || status == DeploymentStatus::Diverged) {
    written = lm::update_deployment_status(conn, row.id, status, std::nullopt,
                                           std::string(deployments::kCopyModifiedText));
  } else if (status == DeploymentStatus::Ok) {
    return;
  } else if (!library::guard::preflight_replace(*state,
                                                ReplacePolicy::recorded(DeploymentMode::Copy))) {
    written = lm::update_deployment_status(conn, row.id, DeploymentStatus::Diverged, std::nullopt,
                                           std::string(kTargetMismatchText));
  } else if (rewrite_copy(conn, row, entity_dir, given, contents, fs)) {
    return;
  } else {
    written = lm::update_deployment_status(conn, row.id, DeploymentStatus::Behind, std::nullopt,
                                           std::string(kAlignFailedText));
  }
  if (!written) {
    log::warn(kUpdateLogTarget, "无法写入部署状态 {}: {}", log::id(row.id),
              written.error().display());
  }
}

// What of the entity belongs to the device and stays when a version from the
// cloud replaces its content: the entries its manifest leaves out (.git,
// node_modules, the operating system's artifacts) and the files that hold
// credentials (by name or content) which the new version does not hold (an upload leaves
// them out). Paths relative to the entity.
struct DeviceOwnFiles {
  std::vector<fs::path> entries;
  // The manifest entries of the credential files, as the entity holds them.
  std::vector<records::ManifestFile> credentials;
  // The device's credential files the new version replaces: it holds the
  // same path itself, or a folder where the file was (or a file where a
  // folder of them was). They stay only in the snapshot.
  std::vector<std::string> replaced;
};

// True when `path` and one of `taken` (the new version's files) cannot
// stand side by side: the same path, or one is a directory of the other.
bool collides_with_version(const std::string& path, const std::set<std::string>& taken) {
  if (taken.contains(path)) return true;
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (taken.contains(path.substr(0, slash))) return true;
  }
  const auto below = taken.lower_bound(path + "/");
  return below != taken.end() && below->starts_with(path + "/");
}

DeviceOwnFiles device_files_of(const fs::path& entity_dir,
                               const std::optional<records::SkillManifest>& held,
                               const records::SkillManifest& incoming, fs_seam::FileSystem& fs) {
  DeviceOwnFiles out;
  if (auto outside = deploy::entries_outside_manifest(entity_dir, fs)) {
    out.entries = std::move(*outside);
  } else {
    log::warn(kUpdateLogTarget, "无法列出库目录中清单外的内容 {}: {}", log::path(entity_dir),
              outside.error());
  }
  if (!held) return out;
  std::set<std::string> taken;
  for (const auto& file : incoming.files) taken.insert(file.path);
  // The device's credential files by the rule uploads leave them out by,
  // name and content alike.
  const auto credential_list = ::tarnix::content::credential_paths(*held, entity_dir);
  const std::set<std::string> credentials(credential_list.begin(), credential_list.end());
  for (const auto& file : held->files) {
    if (!credentials.contains(file.path)) continue;
    if (collides_with_version(file.path, taken)) {
      out.replaced.push_back(file.path);
      continue;
    }
    out.credentials.push_back(file);
    out.entries.emplace_back(file.path);
  }
  return out;
}

// What the entity's copies take: `kept` (the version's files and the
// device's credential files) with those files' bytes added to `contents`
// when every one of them reads back at its recorded size, else `version`.
const records::SkillManifest* with_device_contents(
    const fs::path& entity_dir, const DeviceOwnFiles& device, const records::SkillManifest& version,
    const records::SkillManifest& kept, deploy::FileContents& contents, fs_seam::FileSystem& fs) {
  if (device.credentials.empty()) return &version;
  deploy::FileContents read;
  for (const auto& file : device.credentials) {
    auto bytes = fs.read_file(entity_dir / file.path);
    if (!bytes || bytes->size() != file.size) return &version;
    // A credential file is copied no more open than the device keeps it.
    auto status = fs.stat(entity_dir / file.path);
    if (!status) return &version;
    read.file_modes[file.path] = status->mode;
    read.emplace_back(file.path, std::move(*bytes));
  }
  for (auto& entry : read) contents.push_back(std::move(entry));
  contents.file_modes.merge(read.file_modes);
  return &kept;
}

// The incoming manifest with the device's credential files beside its own,
// as a build of the entity will list them (sorted by the bytes of the path).
records::SkillManifest with_device_files(const records::SkillManifest& incoming,
                                         const std::vector<records::ManifestFile>& kept) {
  if (kept.empty()) return incoming;
  records::SkillManifest out = incoming;
  for (const auto& file : kept) {
    out.files.push_back(file);
    out.total_size += file.size;
  }
  std::stable_sort(out.files.begin(), out.files.end(),
                   [](const auto& a, const auto& b) { return a.path < b.path; });
  out.content_hash = ::tarnix::content::compute_content_hash(out.files);
  return out;
}

// Refuses a version whose files hold no top-level SKILL.md, as an install
// does, naming the version.
Result<void> refuse_version_without_skill_file(const records::SkillManifest& manifest,
                                               const std::string& version_id) {
  const bool has_skill_file = std::any_of(manifest.files.begin(), manifest.files.end(),
                                          [](const auto& file) { return file.path == "SKILL.md"; });
  if (has_skill_file) return Ok();
  const std::string shown = utf8::elide(utf8::lossy(version_id), json::kMaxEchoChars);
  return Err(ErrorCode::VersionMissingSkillFile, {{"version", shown}},
             "技能缺少 SKILL.md：云端版本 " + shown + " 不完整，未执行更新");
}

// Moves the device's own entries from the snapshot back into the entity,
// where the new content stands. A failure is logged: what was not carried
// stays in the snapshot, which the update keeps.
void carry_device_files(const fs::path& snapshot, const fs::path& entity_dir,
                        const DeviceOwnFiles& device, fs_seam::FileSystem& fs) {
  for (const auto& entry : device.entries) {
    std::vector<deploy::StagedPath> moved;
    if (auto carried = deploy::carry_entries(snapshot, entity_dir, {entry}, moved, fs); !carried) {
      log::warn(kUpdateLogTarget, "无法把设备上的 {} 留在库目录中，它保留在快照 {}: {}",
                log::path(entry), log::path(snapshot), carried.error());
    }
  }
}

}  // namespace

Result<CloudUpdateOutcome> update_managed_cloud_skill_inner(db::Connection& conn,
                                                            const fs::path& library_root,
                                                            CloudUpdateRequest request,
                                                            std::string_view operation_id,
                                                            fs_seam::FileSystem& fs) {
  // As an install does: the version's ignored names are neither written nor
  // compared.
  content::drop_ignored_files(request.manifest, request.files);
  // A version no tool could use never replaces what the tools link to.
  TARNIX_CHECK(refuse_version_without_skill_file(request.manifest, request.cloud_version_id));
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, request.library_skill_id)));
  if (!loaded) return Err(library::record_missing());
  const auto& record = *loaded;
  TARNIX_TRY(auto attributed, db::to_result(lm::load_library_skill_attribution(
                                  conn, request.library_skill_id, request.owner_user_id)));
  if (!attributed) return Err(ErrorCode::NoCloudIdentity, {}, "库记录无云端身份，无法执行云端更新");
  const auto& attribution = *attributed;
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, record.rel_path));
  // The record holds what the last scan saw; the entity may have been edited
  // since (the app closed, a headless run). What it holds now decides.
  bool edited = attribution.base_hash != record.content_hash;
  std::optional<records::SkillManifest> held;
  if (auto built = ::tarnix::content::build_manifest(entity_dir)) {
    held = std::move(*built);
  } else if (!edited && !request.force) {
    return Err(std::move(built).error());
  }
  edited = edited || !held || held->content_hash != attribution.base_hash;
  if (edited && !request.force) {
    std::string kept = library::snapshots_dir(library_root).string();
    return Err(ErrorCode::LocalEditsRefused, {{"path", kept}}, std::string(kLocalEditsText) + kept);
  }
  // The snapshots this update expires go to the Trash after its commit: a
  // trash must take them before anything moves.
  TARNIX_CHECK(
      ensure_expiry_disposable(conn, utf8::lossy(entity_dir.native()), kKeptUpdateSnapshots));
  const std::string snapshot_id = uuid::uuid_v4();
  TARNIX_TRY(
      const fs::path snapshot,
      library::snapshot_path(library_root, std::string(deploy::kLibSnapshotPrefix) + snapshot_id));
  TARNIX_TRY(deploy::FileContents contents, content::take_file_contents(request.files));
  // The device's own files stay: found before anything moves, recorded with
  // the new content, carried back once the commit stands.
  const DeviceOwnFiles device = device_files_of(entity_dir, held, request.manifest, fs);
  const records::SkillManifest kept = with_device_files(request.manifest, device.credentials);

  if (!operation_id.empty()) {
    recovery::EntityPullPlan plan{record.id, kept.content_hash, entity_dir, snapshot};
    plan.keep_snapshot = true;
    plan.carry = device.entries;
    TARNIX_CHECK(
        db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan))));
  }

  TARNIX_CHECK(swap_in_content(library_root, record.rel_path, entity_dir, snapshot,
                               request.manifest, contents, fs));

  auto text = fs.read_file(entity_dir / "SKILL.md");
  const records::SkillMetadata front = records::parse_frontmatter(text ? *text : std::string());
  if (auto committed = commit_update(conn, request, kept, record, attribution, front, snapshot_id,
                                     entity_dir, snapshot);
      !committed) {
    withdraw(entity_dir, fs);
    restore(snapshot, entity_dir, fs);
    return Err(committed.error().with_context("更新记录失败，已恢复原库目录: "));
  }
  carry_device_files(snapshot, entity_dir, device, fs);
  // Copies of the entity take the device's credential files too.
  const records::SkillManifest* deployed =
      with_device_contents(entity_dir, device, request.manifest, kept, contents, fs);
  CloudUpdateOutcome outcome;
  if (edited) {
    log::info(kUpdateLogTarget,
              "forced cloud update of {} replaced local edits; they are kept at {}",
              log::id(record.id), log::path(snapshot));
    outcome.local_edits_kept_at = snapshot;
  }
  if (!device.replaced.empty()) {
    std::string names;
    for (const auto& path : device.replaced) names += (names.empty() ? "" : ", ") + path;
    log::warn(kUpdateLogTarget,
              "cloud update of {} replaced the device's own files with the version's: {}; the "
              "device's copies are kept at {}",
              log::id(record.id), names, log::path(snapshot));
    outcome.replaced_kept_files = device.replaced;
    outcome.kept_files_at = snapshot;
  }

  TARNIX_CHECK(cleanup_old_snapshots(conn, utf8::lossy(entity_dir.native()), kKeptUpdateSnapshots));
  TARNIX_TRY(auto rows, db::to_result(lm::load_deployments_by_library(conn, record.id)));
  for (const auto& row : rows) {
    if (row.mode != DeploymentMode::Copy) continue;
    realign_copy(conn, row, entity_dir, *deployed, contents, fs);
  }
  return outcome;
}

Result<CloudUpdateOutcome> update_managed_cloud_skill(db::DbState& db, const fs::path& library_root,
                                                      CloudUpdateRequest request,
                                                      fs_seam::FileSystem& fs) {
  // Hashing the download happens before the lock is taken.
  TARNIX_CHECK(content::validate_downloaded_files(request.manifest, request.files));
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));

  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpCloudUpdate);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = request.library_skill_id;
  operation.source_path = request.cloud_version_id;
  operation.source_hash = request.manifest.content_hash;
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(*conn, operation)));
  auto outcome =
      update_managed_cloud_skill_inner(*conn, library_root, std::move(request), operation_id, fs);
  return library::finish_library_operation(*conn, operation_id, std::move(outcome),
                                           library::kPhaseDatabaseCommitted);
}

Result<std::vector<UpdateSnapshotInfo>> list_update_snapshots(db::DbState& db,
                                                              const fs::path& library_root,
                                                              std::string_view library_skill_id) {
  std::vector<lm::DownloadSnapshotRow> rows;
  {
    TARNIX_TRY(auto conn, db.lock(db::Access::Read));
    TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(*conn, library_skill_id)));
    if (!loaded) return Err(library::record_missing());
    TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, loaded->rel_path));
    TARNIX_TRY(rows, db::to_result(lm::list_active_download_snapshots(
                         *conn, utf8::lossy(entity_dir.native()))));
  }
  std::vector<UpdateSnapshotInfo> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    UpdateSnapshotInfo info;
    info.id = std::move(row.id);
    info.path = fs::path(row.snapshot_path);
    info.created_at = std::move(row.created_at);
    info.previous_version_id = std::move(row.previous_version_id);
    info.installed_version_id = std::move(row.installed_version_id);
    std::error_code ec;
    const auto status = fs::symlink_status(info.path, ec);
    if (ec || !fs::is_directory(status)) {
      // Gone from under the app (moved or removed by hand): nothing to offer.
      continue;
    }
    if (auto built = ::tarnix::content::build_manifest(info.path)) {
      for (const auto& file : built->files) info.files.push_back(file.path);
      info.total_size = built->total_size;
      info.content_hash = built->content_hash;
    } else {
      info.unreadable = built.error().text();
    }
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

constexpr std::string_view kSnapshotGoneText = "快照不存在或已失效";

Result<SnapshotRestoreOutcome> restore_update_snapshot_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view owner_user_id,
    std::string_view library_skill_id, std::string_view snapshot_id, std::string_view operation_id,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err(library::record_missing());
  const auto& record = *loaded;
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, record.rel_path));
  const std::string skill_path = utf8::lossy(entity_dir.native());
  TARNIX_TRY(auto found, db::to_result(lm::load_download_snapshot(conn, snapshot_id)));
  if (!found || found->status != "active" || found->skill_path != skill_path) {
    return Err(ErrorCode::SnapshotGone, {}, std::string(kSnapshotGoneText));
  }
  const auto& chosen = *found;
  const fs::path source(chosen.snapshot_path);
  {
    auto meta = fs.lstat(source);
    if (!meta || !meta->is_directory()) {
      return Err(ErrorCode::SnapshotGone, {}, std::string(kSnapshotGoneText));
    }
  }
  TARNIX_TRY(const records::SkillManifest restored, ::tarnix::content::build_manifest(source));
  TARNIX_TRY(deploy::FileContents contents, deploy::read_directory_files(source, restored, fs));
  TARNIX_TRY(auto attributed, db::to_result(lm::load_library_skill_attribution(
                                  conn, library_skill_id, owner_user_id)));

  std::optional<records::SkillManifest> held;
  if (auto built = ::tarnix::content::build_manifest(entity_dir)) held = std::move(*built);
  const DeviceOwnFiles device = device_files_of(entity_dir, held, restored, fs);
  const records::SkillManifest kept = with_device_files(restored, device.credentials);

  TARNIX_CHECK(ensure_expiry_disposable(conn, skill_path, kKeptUpdateSnapshots));
  const std::string aside_id = uuid::uuid_v4();
  TARNIX_TRY(
      const fs::path aside,
      library::snapshot_path(library_root, std::string(deploy::kLibSnapshotPrefix) + aside_id));
  if (!operation_id.empty()) {
    recovery::EntityPullPlan plan{record.id, kept.content_hash, entity_dir, aside};
    plan.keep_snapshot = true;
    plan.carry = device.entries;
    TARNIX_CHECK(
        db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan))));
  }

  TARNIX_CHECK(
      swap_in_content(library_root, record.rel_path, entity_dir, aside, restored, contents, fs));

  auto text = fs.read_file(entity_dir / "SKILL.md");
  const records::SkillMetadata front = records::parse_frontmatter(text ? *text : std::string());
  // The base goes back with the content only within the same cloud skill.
  const bool same_skill = attributed &&
                          attributed->cloud_skill_id == chosen.previous_cloud_skill_id &&
                          !chosen.previous_version_id.empty();
  auto committed = [&]() -> Result<void> {
    TARNIX_TRY(auto manifest_json, kept.to_json_text());
    auto transaction = db::Transaction::begin(conn, "DEFERRED");
    if (!transaction) return Err(db::DbError(transaction.error()).to_error());
    TARNIX_CHECK(db::to_result(conn.execute(
        "UPDATE library_skills SET title = ?2, description = ?3, version = ?4, content_hash = ?5, "
        "manifest_json = ?6, updated_at = datetime('now') WHERE id = ?1",
        record.id, front.name ? *front.name : record.title, front.description, front.version,
        kept.content_hash, manifest_json)));
    TARNIX_CHECK(db::to_result(lm::sync_library_skill_declared_icon(conn, record.id, front.icon)));
    if (same_skill) {
      TARNIX_CHECK(db::to_result(lm::set_library_skill_base(conn, record.id, owner_user_id,
                                                            chosen.previous_version_id,
                                                            chosen.previous_content_hash)));
    }
    const std::string aside_text = utf8::lossy(aside.native());
    const std::string no_id;
    TARNIX_CHECK(db::to_result(lm::insert_download_snapshot(
        conn,
        {aside_id, skill_path, aside_text,
         attributed ? std::string_view(attributed->cloud_skill_id) : no_id,
         attributed ? std::string_view(attributed->base_version) : no_id,
         attributed ? std::string_view(attributed->base_hash) : no_id,
         same_skill ? std::string_view(chosen.previous_version_id) : no_id, kept.content_hash})));
    if (auto done = transaction->commit(); !done) return Err(db::DbError(done.error()).to_error());
    return Ok();
  }();
  if (!committed) {
    withdraw(entity_dir, fs);
    restore(aside, entity_dir, fs);
    return Err(committed.error().with_context("更新记录失败，已恢复原库目录: "));
  }
  carry_device_files(aside, entity_dir, device, fs);
  log::info(kUpdateLogTarget, "restored {} from snapshot {}; its former content is kept at {}",
            log::id(record.id), chosen.snapshot_path, log::path(aside));
  const records::SkillManifest* deployed =
      with_device_contents(entity_dir, device, restored, kept, contents, fs);
  TARNIX_CHECK(cleanup_old_snapshots(conn, skill_path, kKeptUpdateSnapshots));
  TARNIX_TRY(auto rows, db::to_result(lm::load_deployments_by_library(conn, record.id)));
  for (const auto& row : rows) {
    if (row.mode != DeploymentMode::Copy) continue;
    realign_copy(conn, row, entity_dir, *deployed, contents, fs);
  }
  return SnapshotRestoreOutcome{aside_id, aside};
}

}  // namespace

Result<SnapshotRestoreOutcome> restore_update_snapshot(
    db::DbState& db, const fs::path& library_root, std::string_view owner_user_id,
    std::string_view library_skill_id, std::string_view snapshot_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpCloudUpdate);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = std::string(library_skill_id);
  operation.source_path = std::string(snapshot_id);
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(*conn, operation)));
  auto outcome = restore_update_snapshot_inner(*conn, library_root, owner_user_id, library_skill_id,
                                               snapshot_id, operation_id, fs);
  return library::finish_library_operation(*conn, operation_id, std::move(outcome),
                                           library::kPhaseDatabaseCommitted);
}

}  // namespace tarnix::library::cloud
