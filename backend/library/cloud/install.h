// Installing a version of a cloud skill into the library, behind the IPC
// command `install_cloud_skill_to_library` (commands/cloud/install.h): the
// deployment targets are checked before anything is written, and the entity
// is deployed to the chosen agent instances and projects
// (library::deployments::deploy_to_targets) once it stands.
//
// The interface has downloaded every file of the version; the install checks
// them against the version's manifest, then puts the content into
//   - the entity this account already ties to the cloud skill (updated in
//     place, its listing filled in; when it holds changes that are neither
//     its baseline nor this version, it is left exactly as it is and only
//     deployed, so that installing into one more tool never loses an edit
//     not yet submitted), else
//   - an entity of the same workspace space with the same content or slug:
//     refused with library::install_collision (code InstallCollision) unless the user confirmed the
//     overwrite (then updated in place and its listing overwritten), else
//   - a new entity at `.spaces/<workspaceId>/<slug>`, whose record and the
//     account's attribution are written in one transaction.
// It records the account's attribution (the installed version as base and
// latest), applies the listing (listing.h) and journals the whole as
// "cloud_install".
//
// Crash safety: before its first file change the install notes on its
// journal row what it is about to change (library/recovery/journal.h): a fresh
// entity as a ForkPlan (no record: the directory goes), an overwrite as an
// OverwritePlan, and, once the entity stands, the deployment's DeployPlan in
// place of it. A start-up after a kill settles the row from that plan.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/downloaded_files.h"
#include "db/db.h"
#include "library/cloud/listing.h"
#include "library/deploy/mechanics.h"
#include "library/deployments/align.h"
#include "library/recovery/deploy_plan.h"
#include "records/manifest_types.h"
#include "records/model.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// The arguments of `install_cloud_skill_to_library`.
struct CloudInstallRequest {
  std::string owner_user_id;
  std::string directory_name;
  ::tarnix::records::SkillManifest manifest;
  std::vector<::tarnix::content::DownloadedSkillFile> files;
  std::string cloud_skill_id;
  std::string cloud_version_id;
  std::string workspace_id;
  records::CloudWorkspaceType workspace_type;
  std::vector<std::string> target_instance_ids;
  std::vector<std::string> target_project_roots;
  bool confirm_overwrite = false;
  std::optional<CloudSkillListing> listing;
};

// Replaces the content of the entity at `rel_path`: a directory there is
// replaced by two-phase replace (its working names noted first, as an
// OverwritePlan of `record_id`, when `operation_id` is not empty); a
// missing flat or space entity is written afresh (install_into_library);
// anything else, or a missing entity nested outside ".spaces", is
// "库实体缺失: {directory}". Mutes the watcher for what it changes.
Result<void> overwrite_library_content(db::Connection& conn, const std::filesystem::path& root,
                                       std::string_view rel_path, std::string_view record_id,
                                       const ::tarnix::records::SkillManifest& manifest,
                                       const deploy::FileContents& contents,
                                       std::string_view operation_id, fs_seam::FileSystem& fs);

// Records the account's attribution of `id` with `version` and `hash`, then
// refreshes the record from the written SKILL.md in `directory`: title (the
// front matter's non-empty name, else the title as loaded), description,
// version, content hash and manifest. Answers the declared icon. Separate
// statements, no transaction; "库记录不存在" when there is no record.
Result<std::optional<std::string>> update_record_after_cloud_write(
    db::Connection& conn, std::string_view id, std::string_view owner,
    std::string_view cloud_skill_id, std::string_view workspace_id,
    records::CloudWorkspaceType workspace_type, std::string_view version, std::string_view hash,
    const ::tarnix::records::SkillManifest& manifest, const std::filesystem::path& directory,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The install's first step, on files already checked against the manifest
// (install_cloud_skill does that once, before the lock): checks that the
// manifest has a top-level "SKILL.md" ("技能缺少 SKILL.md") and the
// workspace id ("非法 workspace_id: {id}", whichever entity it goes to),
// then narrows the request to what the library keeps
// (content::drop_ignored_files: the manifest and its hash, too) and takes
// the files' bytes for the writer (the request's files are consumed); a
// file the download left on disk stays there, one of the contents' staged
// files, for the writer to move into place (written once).
Result<deploy::FileContents> take_checked_files(CloudInstallRequest& request);

// The entity an install goes to.
struct InstallEntity {
  std::string id;
  std::string slug;
  // The entity already in the library (bound or colliding); none for a new
  // one.
  std::optional<records::LibrarySkillRecord> existing;
  // Whether the account already ties `existing` to the cloud skill.
  bool is_bound = false;
  // Whether the bound entity holds local changes: its content (built afresh
  // from its directory) is neither the account's baseline nor the version
  // being installed. Such an entity is deployed as it stands and its
  // content, record and attribution are not touched.
  bool keeps_local_edits = false;
};

// Picks the entity: the one the account ties to the cloud skill, else one of
// the workspace's space colliding in content or slug (without
// `confirm_overwrite`: library::install_collision (code InstallCollision)), else a new id with the
// first free slug of the directory name in the workspace's space (free in
// the database and on disk). A bound entity whose directory stands is
// looked at for local changes (keeps_local_edits); the manifest builder's
// text when it cannot be read. Reads only.
Result<InstallEntity> pick_install_entity(db::Connection& conn,
                                          const std::filesystem::path& library_root,
                                          const CloudInstallRequest& request,
                                          fs_seam::FileSystem& fs);

// Writes the content, record, attribution and listing of the picked entity:
// a bound entity that keeps local edits is left as it is (nothing written);
// an existing one is overwritten in place (overwrite_library_content, its
// record refreshed, its listing applied, overwriting unless it was bound,
// then its declared icon); a new one is written, then its record and the
// attribution in one transaction ("库记录写入失败，已清理库目录: {error}",
// the written directory withdrawn), then its listing in fill mode. Plans are
// noted on journal row `operation_id` (none when empty). Answers the
// entity's relative path.
Result<std::string> write_install_entity(db::Connection& conn,
                                         const std::filesystem::path& library_root,
                                         const CloudInstallRequest& request,
                                         const InstallEntity& entity,
                                         const deploy::FileContents& contents,
                                         std::string_view operation_id, fs_seam::FileSystem& fs);

// Notes the deployment's plan on journal row `operation_id` (nothing when
// empty), in place of the entity's; the database's text on failure.
Result<void> note_deploy_plan(db::Connection& conn, std::string_view operation_id,
                              const recovery::DeployPlan& plan);

// Opens the "cloud_install" journal row (source_path the cloud skill id,
// source_hash the manifest's content hash); answers its id, or the
// database's text.
Result<std::string> open_install_operation(db::Connection& conn,
                                           const CloudInstallRequest& request);

// Fills in the library skill of a closed install's journal row:
// "安装已完成，但无法补写操作归属: {error}" when that fails.
Result<void> tie_install_operation(db::Connection& conn, std::string_view operation_id,
                                   std::string_view library_skill_id);

// The answer: the entity installed into and one result per deployment
// target (agent instances in the order given, then project roots).
// JSON: {"librarySkillId", "deployments"}.
struct LibraryInstallResult {
  std::string library_skill_id;
  std::vector<deployments::DeploymentAlignResult> deployments;

  bool operator==(const LibraryInstallResult&) const = default;
};

void to_json(json::Json& out, const LibraryInstallResult& result);

// The first occupied target of the install, when `confirm_overwrite` is
// false: for each instance (its skills directory joined with `slug`; an
// unresolvable id skipped), then each project root
// (`<root>/.agents/skills/<slug>`), the first other library skill than
// `library_skill_id` whose deployment row holds the path answers
// library::install_collision (code InstallCollision). Reads deployment rows only.
Result<void> preflight_deployment_conflict(db::Connection& conn, const CloudInstallRequest& request,
                                           std::string_view library_skill_id, std::string_view slug,
                                           const std::vector<records::AgentDetection>& agents);

// The install proper, on the caller's locked connection, of files already
// checked against the manifest: checks the files ("技能缺少 SKILL.md"
// without a top-level "SKILL.md") and the workspace id
// ("非法 workspace_id: {id}", whichever entity it goes to), picks the entity,
// checks the targets, writes content, record, attribution and listing, and
// deploys. Plans are noted on journal row `operation_id` (none when empty).
// The request's files are consumed as their bytes are handed to the writer.
Result<LibraryInstallResult> install_cloud_skill_to_library_inner(
    db::Connection& conn, const std::filesystem::path& library_root, CloudInstallRequest request,
    const std::vector<records::AgentDetection>& agents, std::string_view device_key,
    std::string_view operation_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled install on the caller's locked connection, with the agent
// instances `agents` already detected: opens the "cloud_install" journal row
// (source_path the cloud skill id, source_hash the manifest's content hash),
// runs install_cloud_skill_to_library_inner, closes the row
// (library::finish_library_operation, whose texts may replace the answer)
// and, after a successful close, fills in its library skill
// ("安装已完成，但无法补写操作归属: {error}" when that fails).
Result<LibraryInstallResult> install_cloud_skill_journaled(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view device_key,
    CloudInstallRequest request, const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The whole install: refuses an empty or relative project root
// (library::project::check_project_root's texts) and checks the files
// against the manifest (content::validate_downloaded_files's text) before
// the lock, in both cases with nothing else happening; then detects the
// agent instances (no version probes), locks the database and runs
// install_cloud_skill_journaled.
Result<LibraryInstallResult> install_cloud_skill(db::DbState& db,
                                                 const std::filesystem::path& library_root,
                                                 std::string_view device_key,
                                                 CloudInstallRequest request,
                                                 fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::cloud
