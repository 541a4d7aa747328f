// Keeping a project copy and its library entity in step: the push, the
// pull and the resolution of a divergence behind the commands
// `push_project_deployment`, `pull_project_deployment` and
// `resolve_project_divergence`.
//
// A project copy is a real directory in a project recorded by a
// `skill_deployments` row of scope "project" (library/project/project.h).
// Each operation finds the row of the library skill for exactly the given
// project root ("库记录不存在", "该技能尚未关联到该项目"), derives the
// copy's status from the row's deployed hash, the copy's current content
// hash and the library's (library::store::derive_copy_deployment_status)
// and acts only on its own cases:
//
//   status            push                 pull                 resolve
//   ok                answers "ok"         answers "ok"         refused
//   behind            library -> copy      refused              refused
//   target_missing    library -> copy      (read error)         refused
//   locally_modified  refused              copy -> library      refused
//   diverged          refused              refused              the action
//
// Each answers the row's id, its stored target path and "ok"; a successful
// change leaves the row "ok" with the hash both sides now share. Refusals
// and failures before the first file change write nothing (push may have
// refreshed the record from its directory first).
//
// Writing the library copy over the project copy is a two-phase replace in
// the copy's parent directory, journaled ("library_project_push",
// "library_project_divergence") with its plan noted before the first file
// change (library::overwrite_copy_journaled), so that after a kill the next
// start leaves the old copy or the new one, whole, and no working entry
// beside it. Taking
// the project content into the library moves the entity directory into the
// snapshot area beside the library root (library::snapshot_path), installs
// the project files as the entity, then records the new content (title,
// description, version, content hash, manifest, declared icon) and the row
// in one transaction; the snapshot goes once that has committed (to the
// Trash after "keep_target", since it then holds the library side's edits
// that nothing else keeps), and any
// failure before puts the entity back from it. That work is journaled
// ("library_project_pull", "library_project_divergence") with a recovery
// plan (library::recovery::EntityPullPlan) noted before the entity moves,
// so that a process killed meanwhile never leaves the record without its
// directory: the next start finishes or undoes it.
//
// Everything runs on the caller's connection while it holds the DbState
// lock (the commands take it), file work included; every file change goes
// through `fs`. Database errors are passed on with the database layer's
// text, without a prefix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "library/project/project.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::project {

// Journal operation types: the pull, the push, and the divergence
// resolutions (each of the three actions).
inline constexpr std::string_view kOpLibraryProjectPull = "library_project_pull";
inline constexpr std::string_view kOpLibraryProjectPush = "library_project_push";
inline constexpr std::string_view kOpLibraryProjectDivergence = "library_project_divergence";

// The choice of resolve_project_divergence. Texts "keep_target",
// "use_library", "keep_both", compared exactly.
struct ProjectDivergenceAction {
  enum Value : std::uint8_t { KeepTarget, UseLibrary, KeepBoth };
  Value value = KeepTarget;

  constexpr ProjectDivergenceAction() = default;
  constexpr ProjectDivergenceAction(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }        // NOLINT(google-explicit-constructor)

  // Anything else, the empty text included: "未知分叉处置: {text}".
  static Result<ProjectDivergenceAction> parse(std::string_view text);
  std::string_view as_str() const;
};

// The library record `library_skill_id` names: "库记录不存在" when there is
// none, or the database error's text.
Result<records::LibrarySkillRecord> load_project_skill_record(db::Connection& conn,
                                                              std::string_view library_skill_id);

// Push, given the record as the command refreshed it from its entity
// directory. "ok": nothing written. "behind" or
// "target_missing": the library's files are read whole, a copy path nested
// with the entity is refused (the guard's text), the watcher is muted for
// the copy path, the files replace the copy by two-phase overwrite (the old
// copy restored on failure; what its manifest leaves out is kept), and the
// row is set "ok" with the library manifest's hash (a database failure
// leaves the new copy and the row as it was); the overwrite is journaled
// ("library_project_push", library::overwrite_copy_journaled). "locally_modified",
// "diverged": "项目副本有本地修改或与库内容分叉，禁止推送覆盖，请先处理冲突".
// A library manifest failure is its own text.
Result<ProjectLinkResult> push_refreshed_project_deployment(
    db::Connection& conn, const std::filesystem::path& library_root,
    const records::LibrarySkillRecord& record, std::string_view project_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Gives the project copy the library's credential files `paths` (manifest
// paths of the entity) that it went without (library/held_back.h): the
// choice is recorded per file, then the copy is pushed as
// push_refreshed_project_deployment does. A path that is no file of the
// entity is refused before anything is recorded: "凭据文件不在技能中: {path}".
// When the push is refused (the copy holds edits of its own) the choice
// stands for the copy's next push and the refusal is the answer.
Result<ProjectLinkResult> allow_held_back_files(db::Connection& conn,
                                                const std::filesystem::path& library_root,
                                                const records::LibrarySkillRecord& record,
                                                std::string_view project_root,
                                                const std::vector<std::string>& paths,
                                                fs_seam::FileSystem& fs = fs_seam::real_fs());

// Pull: a copy whose manifest cannot be built fails with
// "无法读取项目技能目录 {target path}: {error}". "ok": nothing written.
// "behind": "库内容更新于项目副本，请先推送再收回". "diverged":
// "项目与库内容均被修改，请使用冲突三选一处理". "locally_modified": the
// copy's content replaces the entity's as described at the top (snapshot
// ".tarnix-project-snapshot-{uuid}", journal "library_project_pull"),
// failing with "无法创建快照目录 {dir}: {error}",
// "无法创建收回前快照: {error}", "收回失败，已恢复原库目录: {error}" (install)
// or "收回记录失败，已恢复原库目录: {error}" (the record transaction).
Result<ProjectLinkResult> pull_project_deployment_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view project_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Resolve: the library hash is the entity manifest's, or the record's stored
// hash when that cannot be built. Anything but "diverged" is refused with
// "当前项目状态不是分叉，无需三选一: {status}". Then by `action`:
// keep_target overwrite_library_from_project; use_library
// overwrite_project_from_library; keep_both overwrite_project_from_library
// keeping the old copy as the sibling
// "{name}-diverged-backup-{row id}-{32 hex digits}" (the user's, never
// removed), less what it held outside its manifest, which goes into the new
// copy as in every overwrite; on failure the old copy is back at its path.
Result<ProjectLinkResult> resolve_project_divergence_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view project_root,
    ProjectDivergenceAction action, fs_seam::FileSystem& fs = fs_seam::real_fs());

// "keep_target": the project copy's content becomes the entity's as
// described at the top (snapshot ".tarnix-divergence-snapshot-{uuid}",
// journal "library_project_divergence"), the entity's former content going
// to the Trash as coming from the entity: "无法读取项目技能 {copy}: {error}",
// "无法创建快照目录 {dir}: {error}", the refusal "无法移到废纸篓，拒绝删除
// {entity}: {error}" before anything moves when no trash can take it,
// "无法创建快照: {error}", "处置失败，已恢复原库目录: {error}",
// "处置记录失败，已恢复原库目录: {error}".
Result<void> overwrite_library_from_project(db::Connection& conn,
                                            const std::filesystem::path& library_root,
                                            const records::LibrarySkillRecord& record,
                                            const std::filesystem::path& project_copy,
                                            const records::DeploymentRecord& row,
                                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// "use_library": the entity's files are read whole (the manifest's and the
// read's texts), a copy nested with the entity is refused, the watcher is
// muted for the copy (`row`'s target path), the copy is replaced by
// two-phase replace in its parent ("目标缺少父目录" without one; an absent
// copy is simply written) under a "library_project_divergence" journal row
// (library::overwrite_copy_journaled), and `row` is set "ok" with the library
// manifest's hash. The old copy's content, unless it is the library's, goes
// to the Trash (the replace refuses when no trash can take it). With
// `keep_old_at` the old copy stays there instead ("keep_both").
Result<void> overwrite_project_from_library(db::Connection& conn,
                                            const std::filesystem::path& entity_dir,
                                            const records::DeploymentRecord& row,
                                            const std::optional<std::filesystem::path>& keep_old_at,
                                            fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::project
