// Installing a version of a cloud skill into the library: the IPC command
// `install_cloud_skill_to_library`.
//
// The interface has downloaded every file of the version; the command checks
// them against the version's manifest, then puts the content into
//   - the entity this account already ties to the cloud skill (updated in
//     place, its listing filled in), else
//   - an entity of the same workspace space with the same content or slug:
//     refused with "install-collision:{id}" unless the user confirmed the
//     overwrite (then updated in place and its listing overwritten), else
//   - a new entity at `.spaces/<workspaceId>/<slug>`, whose record and the
//     account's attribution are written in one transaction.
// It records the account's attribution (the installed version as base and
// latest), applies the listing (listing.h), deploys the entity to the chosen
// agent instances and projects (deployments::deploy_to_targets) and
// journals the whole as "cloud_install".
//
// Crash safety: before its first file change the install notes on its
// journal row what it is about to change (library/recovery.h): a fresh
// entity as a ForkPlan (no record: the directory goes), an overwrite as an
// OverwritePlan, and, once the entity stands, the deployment's DeployPlan in
// place of it. A start-up after a kill settles the row from that plan.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cloud/listing.h"
#include "commands/deployments/deployments.h"
#include "commands/sync.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/deploy/mechanics.h"
#include "records/manifest_types.h"
#include "records/model.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

using deployments::DeploymentAlignResult;

// The answer: the entity installed into and one result per deployment
// target (agent instances in the order given, then project roots).
// JSON: {"librarySkillId", "deployments"}.
struct LibraryInstallResult {
  std::string library_skill_id;
  std::vector<DeploymentAlignResult> deployments;

  bool operator==(const LibraryInstallResult&) const = default;
};

void to_json(json::Json& out, const LibraryInstallResult& result);

// The arguments of `install_cloud_skill_to_library`.
struct CloudInstallRequest {
  std::string owner_user_id;
  std::string directory_name;
  ::tarnix::content::SkillManifest manifest;
  std::vector<sync::DownloadedSkillFile> files;
  std::string cloud_skill_id;
  std::string cloud_version_id;
  std::string workspace_id;
  ::tarnix::library::model::CloudWorkspaceType workspace_type;
  std::vector<std::string> target_instance_ids;
  std::vector<std::string> target_project_roots;
  bool confirm_overwrite = false;
  std::optional<CloudSkillListing> listing;
};

// The refusal of a colliding entity or occupied target: "install-collision:"
// and the other library skill's id.
inline constexpr std::string_view kInstallCollisionPrefix = "install-collision:";

// The first occupied target of the install, when `confirm_overwrite` is
// false: for each instance (its skills directory joined with `slug`; an
// unresolvable id skipped), then each project root
// (`<root>/.agents/skills/<slug>`), the first other library skill than
// `library_skill_id` whose deployment row holds the path answers
// "install-collision:{id}". Reads deployment rows only.
Result<void> preflight_deployment_conflict(db::Connection& conn, const CloudInstallRequest& request,
                                           std::string_view library_skill_id, std::string_view slug,
                                           const std::vector<adapters::AgentDetection>& agents);

// Replaces the content of the entity at `rel_path`: a directory there is
// replaced by two-phase replace (its working names noted first, as an
// OverwritePlan of `record_id`, when `operation_id` is not empty); a
// missing flat or space entity is written afresh (install_into_library);
// anything else, or a missing entity nested outside ".spaces", is
// "库实体缺失: {directory}". Mutes the watcher for what it changes.
Result<void> overwrite_library_content(db::Connection& conn, const std::filesystem::path& root,
                                       std::string_view rel_path, std::string_view record_id,
                                       const ::tarnix::content::SkillManifest& manifest,
                                       const ::tarnix::library::deploy::FileContents& contents,
                                       std::string_view operation_id, fs_seam::FileSystem& fs);

// Records the account's attribution of `id` with `version` and `hash`, then
// refreshes the record from the written SKILL.md in `directory`: title (the
// front matter's non-empty name, else the title as loaded), description,
// version, content hash and manifest. Answers the declared icon. Separate
// statements, no transaction; "库记录不存在" when there is no record.
Result<std::optional<std::string>> update_record_after_cloud_write(
    db::Connection& conn, std::string_view id, std::string_view owner,
    std::string_view cloud_skill_id, std::string_view workspace_id,
    ::tarnix::library::model::CloudWorkspaceType workspace_type, std::string_view version,
    std::string_view hash, const ::tarnix::content::SkillManifest& manifest,
    const std::filesystem::path& directory, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The install proper, on the caller's locked connection: checks the files
// ("技能缺少 SKILL.md" without a top-level "SKILL.md") and the workspace id
// ("非法 workspace_id: {id}", whichever entity it goes to), picks the entity,
// checks the targets, writes content, record, attribution and listing, and
// deploys. Plans are noted on journal row `operation_id` (none when empty).
// The request's files are consumed as their bytes are handed to the writer.
Result<LibraryInstallResult> install_cloud_skill_to_library_inner(
    db::Connection& conn, const std::filesystem::path& library_root, CloudInstallRequest request,
    const std::vector<adapters::AgentDetection>& agents, std::string_view device_key,
    std::string_view operation_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The command body: refuses an empty or relative project root
// (project::check_project_root's texts) and validates the files before the
// lock (the validator's text; in both cases nothing else happens), detects the agent instances,
// locks the database, opens the "cloud_install" journal row (source_path the cloud skill id,
// source_hash the manifest's content hash), runs the install, closes the row and, after a
// successful close, fills in its library skill
// ("安装已完成，但无法补写操作归属: {error}" when that fails).
Result<LibraryInstallResult> install_cloud_skill_to_library(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    CloudInstallRequest request, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async)
//   install_cloud_skill_to_library  ownerUserId, directoryName: string;
//       manifest: SkillManifest; files: DownloadedSkillFile[];
//       cloudSkillId, cloudVersionId, workspaceId: string;
//       workspaceType: CloudWorkspaceType; targetInstanceIds,
//       targetProjectRoots: string[]; confirmOverwrite: bool;
//       listing: CloudSkillListing?; state, libraryRoot, deviceKey
//       (the files' bytes taken over from the call's arguments)
//       -> LibraryInstallResult
void register_cloud_install_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
