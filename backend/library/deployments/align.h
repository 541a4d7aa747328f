// Deploying a library skill into agent-tool instances and projects: the
// routines behind the deployment command, which the cloud install uses too.
//
// Agent placements are symbolic links to the library entity (a copy when the
// link cannot be made) at `<skills directory>/<entity directory name>`;
// project placements are copies at `<project root>/.agents/skills/<slug>`,
// made with library/project's project tie. Each placement follows the
// protocol: check the target, move an old target aside, write the new
// placement, commit its row, then discard what was moved aside; a failure
// before the commit puts everything back and removes the new placement. A
// failed target becomes a failed result and the next target is handled; only
// errors that concern the whole request end the routine.
//
// Everything runs on the caller's connection while it holds the DbState
// lock, file work included. Database failures are reported with the
// database layer's text (db::DbError::display), without a prefix.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "library/recovery/deploy_plan.h"
#include "records/model.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// The outcome of one deployment target.
struct DeploymentAlignResult {
  records::DeploymentScope target_kind;
  std::optional<std::string> target_instance_id;
  std::optional<std::string> target_project_root;
  std::string deployment_id;
  std::string target_path;
  bool success = false;
  // The target's failure: its text goes as `error`, the whole error as
  // `failure` (json::error_value), so that the interface reads its code.
  std::optional<Error> error;
  // Where what stood at the target and was not the library's (a user's own
  // file, folder or link replaced under Force) went in the Trash; written
  // as "trashedPaths" only when there is any.
  std::vector<std::string> trashed_paths;

  bool operator==(const DeploymentAlignResult&) const = default;
};

void to_json(json::Json& out, const DeploymentAlignResult& result);

// The refusal of an existing copy placement that differs from what was
// deployed (status "locally_modified" or "diverged").
inline constexpr std::string_view kCopyModifiedText = "目标副本有本地修改或与库分叉，拒绝自动覆盖";

// A failed replacement of another skill's project copy whose own entries
// (those outside the manifest) could not go back: `error` as it was, with
// the new copy's path `kept` as its "keptCopy" detail.
Error with_kept_copy(Error error, const std::filesystem::path& kept);

// A placement that stands: its row id and stored target path.
struct Placed {
  std::string deployment_id;
  std::string target_path;
};

// The skills directory of agent instance `instance_id`: of the first
// detection with that instance id, its first skills directory, else
// "skills" inside its configuration directory, else the error
// "智能体 {toolType} 没有可用的技能目录". No such detection:
// "未检测到智能体实例: {instance_id}". Touches neither disk nor database.
Result<std::filesystem::path> resolve_deployment_root(
    const std::vector<records::AgentDetection>& agents, std::string_view instance_id);

// The id of the other library skill whose deployment row holds
// `target_path` (db::local_management::load_deployment_by_path: its portable
// text, else the same place reached through a linked directory), or nothing
// when no row or a row of `library_skill_id` holds it. Reads rows and
// resolves parent directories; changes nothing.
db::DbResult<std::optional<std::string>> occupying_library_skill_id(
    db::Connection& conn, const std::filesystem::path& target_path,
    std::string_view library_skill_id);

// One result per entry of `target_instance_ids`, in order, for the entity at
// `entity_rel_path`:
//  - an instance with a row of this skill (the latest row per instance,
//    read once before the loop), or whose target names the place of a row
//    of this skill recorded for another instance (a skills directory that
//    links to another agent's: one place holds one row): a link row is not rebuilt, only its health
//    is derived from the target (target_missing, ok, link_broken,
//    link_replaced) and written when it changed; a copy row is rewritten
//    from the library and set "ok" with the entity's content hash once the
//    call's new rows are committed, each copy under a journal row of its own
//    ("library_copy_refresh", library::overwrite_copy_journaled: a failure
//    turns its result into that text), unless its content differs from
//    what was deployed: then
//    its status ("locally_modified" or "diverged") is written and the target
//    fails with kCopyModifiedText, the copy untouched;
//  - otherwise the target, when another skill's row holds it (also under a
//    text through a linked skills directory), fails with
//    library::install_collision (code InstallCollision) unless `replace_conflicts`; it is checked
//    under ReplacePolicy Force (`replace_conflicts`) or Strict, the skills
//    directory is created when missing, an old link or directory is moved
//    aside (a link no row of the library records is the user's: it goes to
//    the Trash like a folder, named in the result's trashed paths) (a real file stays, a copy of it
//    kept aside, so that the link fails on it and the fallback copy replaces it), the link (or
//    fallback copy) is made, and in one transaction the other skill's rows at the text they were
//    recorded under are deleted and the new agent row inserted.
// Afterwards, in one transaction, each displaced row of another skill whose
// place a successful result now holds (records::same_target_place) is recorded
// as a wish of its other accounts, and `owner`'s wishes at the successful
// paths are forgotten.
// Errors that end the whole call: the entity-path text, a database error
// while collecting displaced rows or reading this skill's rows, and the
// ledger step's texts (placements made stay).
Result<std::vector<DeploymentAlignResult>> deploy_to_instances(
    db::Connection& conn, std::string_view library_skill_id,
    const std::filesystem::path& library_root, std::string_view entity_rel_path,
    const std::vector<std::string>& target_instance_ids, bool replace_conflicts,
    const std::vector<records::AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The result for one project root. A root that is no existing directory
// fails with library::project::check_project_root_reachable's text, and a
// project whose skills directory is or lies inside the library root with
// library::project::check_project_outside_library's text, nothing written. When no other skill's
// row holds
// `<project_root>/.agents/skills/<slug>`, the project tie
// (library::project::link_project_skill_to_library_inner) places it. When one does:
// library::install_collision (code InstallCollision) unless `replace_conflicts`; a foreign link or
// a file there is refused with "项目技能目标被真实文件或外部链接占用，拒绝覆盖"; otherwise the old
// target is moved aside and, in one transaction, the other skill's rows at the text they were
// recorded under are deleted, the project tie writes a fresh copy with its row, what the manifest
// leaves out of an old directory is carried into the copy (library::deploy::carry_entries; a
// failure there is "保留清单外内容失败，已恢复原目录: {error}"), and the row
// is set "ok" with the entity's content hash. Never fails as a whole: every
// failure is a failed result, with the project as it was.
DeploymentAlignResult deploy_to_project(db::Connection& conn,
                                        const std::filesystem::path& library_root,
                                        std::string_view library_skill_id,
                                        std::string_view project_root, bool replace_conflicts,
                                        fs_seam::FileSystem& fs = fs_seam::real_fs());

// deploy_to_instances, then deploy_to_project for each root in order; the
// project results follow the instance results.
Result<std::vector<DeploymentAlignResult>> deploy_to_targets(
    db::Connection& conn, std::string_view library_skill_id,
    const std::filesystem::path& library_root, std::string_view entity_rel_path,
    const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<records::AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Loads the library record ("库记录不存在" when there is none) and runs
// deploy_to_targets with its relative path.
Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<records::AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The arguments of a deployment request.
struct DeployRequest {
  std::string library_skill_id;
  std::vector<std::string> target_instance_ids;
  std::vector<std::string> target_project_roots;
  bool replace_conflicts = false;
  std::optional<std::string> owner_user_id;
};

// What a deployment request may change, for its journal row: each agent
// target and each project target with whether something stands there now
// and the directories that would be made for it. No placements when the
// record cannot be read (the deployment fails on it anyway). Reads only.
library::recovery::DeployPlan plan_deployment(db::Connection& conn, const DeployRequest& request,
                                              const std::vector<records::AgentDetection>& agents,
                                              fs_seam::FileSystem& fs);

// The journaled deployment on the caller's connection, with the agent
// instances `agents` already detected: opens the journal row
// "library_deploy" (an id without a library record fails here on the
// foreign key, with the database's text), stores on it the deployment's
// plan (each agent and project target, whether something stands there, and
// the directories that would be made for it: library::recovery::DeployPlan;
// a database failure closes the row "failed" and answers its text, nothing
// changed; the row and its plan are committed together, before any target
// is touched), runs add_library_skill_deployment_inner and closes the row
// "completed" or "failed" (library::finish_library_operation, whose texts
// may replace the answer).
Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment(
    db::Connection& conn, const std::filesystem::path& library_root, std::string_view device_key,
    const DeployRequest& request, const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
