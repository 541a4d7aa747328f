// Uninstalling skills that the interface's latest scan found.
//
// Only paths listed in the latest saved scan may be removed. Every target
// is first moved aside to a hidden sibling ".tarnix-uninstall-{uuid}-{name}"
// (the names drawn, and journaled by the command, before the first move);
// when a move fails, everything moved so far is put back and nothing is
// deleted. Only then are the moved entries deleted (a link as a link, never
// its target), and the parent directories left empty removed, climbing up
// to, not including, the first protected root met. The command keeps a
// journal row ("skills_uninstall", its plan library::recovery::UninstallPlan)
// from before the first move to the end, so that a start after a kill puts
// every entry back or finishes the deletions; nothing else is written to
// the database and the scan-source watcher is not muted.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "library/deploy/mechanics.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::skills {

// The file-system work of the uninstall command. `paths` are used as given
// for every file operation and message; `allowed` are the latest scan's
// paths (compared byte for byte); `protected_roots` the directories the
// climb of empty parents stops at. Validation, before anything changes
// ({} the path as given):
//   "没有可删除的技能目录"                  `paths` is empty
//   "卸载路径重复：{}"                      a path given twice (its 2nd time)
//   "路径不在最近扫描结果中，拒绝删除：{}"  not in `allowed`
//   "技能目录不存在：{}"                    its own status cannot be read
//   "卸载目标不是普通技能目录：{}"          neither a directory nor a link
// Moving aside (on failure everything moved is put back first):
//   "技能目录缺少父目录：{}"                 the path has no parent
//   "请先关闭正在使用该技能的 IDE 再卸载"    a move refused for lack of
//                                            permission
//   "无法暂存待卸载技能目录 {}: {}"          another move failure (path,
//                                            system error)
//   "卸载回滚未完整恢复：{}"                 putting back left failures,
//                                            "; "-joined: "原路径已被占用：{}"
//                                            or "{path}: {system error}"
// A moved entry (link or directory, a dangling link included) counts as
// present by its own status when it is put back, and is never moved back
// over anything now at its original path. A moved entry that cannot be
// deleted stays under its hidden name with a warning logged; the call still
// succeeds. Answers copies of `paths`. Mutations go through `fs`.
// `note`, when given, receives every (path, hidden name) pair after the
// validation and before the first move; its failure is the answer, with
// nothing moved.
using NoteStaging = std::function<Result<void>(const std::vector<deploy::StagedPath>&)>;
Result<std::vector<std::string>> uninstall_skills_inner(
    const std::vector<std::string>& paths, const std::vector<std::string>& allowed,
    const std::vector<std::string>& protected_roots, fs_seam::FileSystem& fs = fs_seam::real_fs(),
    const NoteStaging& note = {});

// The canonical form of `path` when it can be resolved; otherwise its text
// (invalid UTF-8 replaced by U+FFFD) with every trailing "/" and "\"
// removed, so that "/" alone becomes empty.
std::filesystem::path normalize_path(std::string_view path);

// The uninstall of the command `uninstall_skills`: detects the agent instances (without their
// versions), then, under the DbState lock for the rest of the run, loads the
// latest scan's paths and runs uninstall_skills_inner with `custom_roots`
// followed by every instance's skills directories as protected roots, under
// its journal row (closed with the outcome; left pending for the next start
// when a moved entry could not be deleted). Also fails with the lock's
// poisoned text, the scan state's or the journal's database error text.
Result<std::vector<std::string>> uninstall_skills(db::DbState& state,
                                                  const std::vector<std::string>& paths,
                                                  const std::vector<std::string>& custom_roots,
                                                  fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::skills
