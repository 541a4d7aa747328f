// Project placements of library skills: tying a project's skill directory to
// a library entity, the checks of a project root, and the answer the project
// commands give.
//
// A project placement is a real copy at `<project root>/.agents/skills/<slug>`
// recorded as a `skill_deployments` row of scope "project". A directory the
// system cannot account for is never overwritten here: an existing real
// directory is recorded as it stands, and only an empty slot (or a link to
// the entity itself) receives a fresh copy.
//
// Runs on the caller's connection under its DbState lock; takes no lock and
// opens no transaction of its own, so it joins the caller's transaction when
// one is open.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::project {

// A project placement as the project commands answer it. JSON keys in order
// "deploymentId", "targetPath" (as stored), "status".
struct ProjectLinkResult {
  std::string deployment_id;
  std::string target_path;
  records::DeploymentStatus status;

  bool operator==(const ProjectLinkResult&) const = default;
};

void to_json(json::Json& out, const ProjectLinkResult& result);

// Checks a project root as the interface sends it, before a command uses it.
// Project roots are stored as given and joined with relative paths, so one
// that is empty or relative would name a place under the working directory
// of the process. Fails with "项目根不能为空" for an empty text and with
// "项目根必须是绝对路径: {root}" for one that does not start with "/".
Result<void> check_project_root(std::string_view root);

// Refuses a project root that the system cannot reach as a directory:
// something other than a directory there, a failed lookup, or a missing
// root written with "..", "." or empty parts ("x/../proj" with no "x",
// which no directory can be made for). A missing root in plain form is
// fine (it is made with its skills directory). Code ProjectRootUnavailable,
// "项目根目录不可用 {root}: {system error}" (the root cut to
// json::kMaxEchoChars).
Result<void> check_project_root_reachable(std::string_view root);

// Refuses a project whose skills directory `<project_root>/.agents/skills` is
// the library root or lies inside it (a project at the home directory, whose
// skills directory is the default library root, or one inside the library):
// a copy placed there would land in the library itself. Both paths are
// compared after resolving links as far as they exist (what does not exist
// yet is taken as written), and by directory identity
// (records::lies_within_by_identity: the library reached through a bind
// mount). Fails with
// "项目技能目录 {dir} 位于本地技能库内，不能作为项目部署目标". Reads the
// file system; changes nothing.
Result<void> check_project_outside_library(std::string_view project_root,
                                           const std::filesystem::path& library_root,
                                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// Places library skill `library_skill_id` into the project whose skills
// directory is `project_skills_dir`, at `<project_skills_dir>/<slug>`:
//  1. The skill already has a project row for exactly `project_root`
//     (db::local_management::find_project_deployment), or a row of any scope
//     at the place the target names (db::local_management::
//     load_deployment_by_path: the same slot reached through a linked skills
//     directory or a root spelled differently, as "p/."): that row's id and
//     stored target path, with the copy status derived from the row's
//     deployed hash, the current content hash at its target (none when no
//     manifest can be built) and the record's stored content hash. Nothing
//     is written. A row of another skill at that place is refused with
//     library::install_collision (code InstallCollision): one place holds one row.
//  2. Otherwise a target nested with the entity directory is refused with
//     the guard's text, and the target is classified against the entity:
//     - a foreign link or a file: "项目技能目标被真实文件或外部链接占用，拒绝覆盖";
//     - a real directory is tied as it stands: a new row (deployed hash the
//       record's content hash; status "ok" when the directory's content hash
//       equals it, else "locally_modified"); no file is written; a manifest
//       failure is "无法读取项目技能 {target}: {error}";
//     - an empty slot or a link to the entity receives a copy of the entity
//       (deploy::deploy_copy_from_library; the skills directory is
//       created when missing) and a new row with status "ok" at the copy's
//       path. The watcher is muted for the target first. When the row cannot
//       be written, the copy is removed and the slot put back as it was.
// New rows: scope project, mode copy, `project_id` and `project_root` as
// given, one current RFC 3339 time for the three times. Other errors:
// "库记录不存在", the entity-path, guard, copy and database texts.
Result<ProjectLinkResult> link_project_skill_to_library_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view project_root, std::string_view project_id,
    std::string_view project_skills_dir, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::project
