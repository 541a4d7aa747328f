// Installing a version of a cloud skill into the library: the IPC command
// `install_cloud_skill_to_library`. The engine picks the entity and writes
// its content, record, attribution and listing (library/cloud/install.h);
// the command checks the deployment targets before anything is written and
// deploys the entity to the chosen agent instances and projects
// (library::deployments::deploy_to_targets) once it stands, the whole journaled as
// "cloud_install".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/deployments/deployments.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/cloud/install.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

using library::deployments::DeploymentAlignResult;
using ::tarnix::library::cloud::CloudInstallRequest;
using ::tarnix::library::cloud::kInstallCollisionPrefix;

// The answer: the entity installed into and one result per deployment
// target (agent instances in the order given, then project roots).
// JSON: {"librarySkillId", "deployments"}.
struct LibraryInstallResult {
  std::string library_skill_id;
  std::vector<DeploymentAlignResult> deployments;

  bool operator==(const LibraryInstallResult&) const = default;
};

void to_json(json::Json& out, const LibraryInstallResult& result);

// The first occupied target of the install, when `confirm_overwrite` is
// false: for each instance (its skills directory joined with `slug`; an
// unresolvable id skipped), then each project root
// (`<root>/.agents/skills/<slug>`), the first other library skill than
// `library_skill_id` whose deployment row holds the path answers
// "install-collision:{id}". Reads deployment rows only.
Result<void> preflight_deployment_conflict(db::Connection& conn, const CloudInstallRequest& request,
                                           std::string_view library_skill_id, std::string_view slug,
                                           const std::vector<adapters::AgentDetection>& agents);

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
// (library::project::check_project_root's texts) and validates the files before the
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
