// The plain copy: one skill directory from anywhere on the disk copied into
// the skills directories of chosen agent tools and into chosen projects.
// Nothing is recorded about the copies (no library entity, deployment row or
// audit event), nothing existing is overwritten and the directory watcher
// is not muted: the copies are ordinary skills of those agents and projects
// afterwards. The command keeps one journal row ("plain_copy", its plan
// library::recovery::PlainCopyPlan noting each hidden copy before it is
// begun) under the library lock while it copies, so that a start after a
// kill deletes a half-made hidden copy.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/db.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::ingest {

// What a plain copy did: the directory created for each target that
// succeeded (agents first, then projects, each in the order given) and one
// text per target that failed, in the same order, with the same failures
// told by target and reason. JSON keys "copied", "errors", "failures".
struct CopyFailure {
  std::string target_kind;  // "agent" or "project"
  std::string target;       // the agent's instance id or the project root
  // "toolMissing", "projectMissing", "exists", "insideSource", "inLibrary"
  // or "other"
  std::string reason;

  bool operator==(const CopyFailure&) const = default;
};

struct CopySkillToAgentsResult {
  std::vector<std::string> copied;
  std::vector<std::string> errors;
  std::vector<CopyFailure> failures;

  bool operator==(const CopySkillToAgentsResult&) const = default;
};

void to_json(json::Json& out, const CopySkillToAgentsResult& result);

// Called with a target and the hidden name its copy is made under before
// that copy begins; its failure fails that target, with nothing written.
using BeforeCopy = std::function<Result<void>(const std::filesystem::path& target,
                                              const std::filesystem::path& incoming)>;

// Copies the canonical skill directory `source` into each target, each
// target succeeding or failing on its own:
//  - agent instance id: the detected agent with exactly that instanceId
//    ("智能体未检测到: {id}" when none; "智能体缺少技能目录: {id}" when it
//    lists no skills directory); its first skills directory, canonicalised
//    ("智能体 {id}: 无法解析技能目录 {dir}: {error}" when that fails), is the
//    target parent; a copy failure is "智能体 {id}: {copy error}";
//  - project root P: must be a directory, links followed ("项目不存在: {P}")
//    and canonicalisable ("项目 {P}: 无法解析项目目录: {error}"); the target
//    parent is its ".agents/skills", refused when it lies inside the
//    canonical library root, judged where it leads as far as it exists (a
//    ".agents" linked to the user's own is inside it) ("项目 {P}: .agents/skills
//    位于本地库内，不能作为纯复制目标") or inside the source, created with missing parents ("项目
//    {P}: 无法创建 .agents/skills: {error}"); a copy failure is "项目 {P}: {copy error}".
// The copy into a target parent D: refused when D lies inside the source or
// is it ("复制目标位于复制源目录内，拒绝复制以避免无限递归"), before anything is
// written; the target is D joined with the source's name ("技能目录名无效" when
// it has none or it is not UTF-8), refused when anything, a dangling link
// included, stands there ("目标已存在同名技能: {target}"); otherwise the
// directories and regular files of the source are copied there under a
// hidden name and renamed into place once complete
// (deploy::copy_dir_into_place_as, the name drawn and handed to
// `before_copy` first: links and special files are skipped; a failed copy
// leaves nothing behind).
// Each failed target is told in the answer, every target failing
// included; no targets at all is an empty answer.
Result<CopySkillToAgentsResult> copy_skill_to_targets_inner(
    const std::filesystem::path& source, const std::vector<std::string>& agent_instance_ids,
    const std::vector<std::string>& project_roots,
    const std::vector<records::AgentDetection>& agents, const std::filesystem::path& library_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs(), const BeforeCopy& before_copy = {});

// Canonicalises `source_path` ("无法读取技能目录 {sourcePath}: {error}"),
// reads its metadata ("无法读取技能目录: {error}"), refuses anything but a
// directory holding a regular SKILL.md file, links followed
// ("复制源必须是含 SKILL.md 的普通技能目录"), detects the agent tools (without
// their versions), takes the database lock for a change (its texts), opens
// the journal row and runs copy_skill_to_targets_inner (absent project
// roots: none), noting each target's hidden copy in the row's plan first,
// and closes the row with the outcome (finish_library_operation).
Result<CopySkillToAgentsResult> copy_skill_to_agents(
    db::DbState& db, const std::string& source_path,
    const std::vector<std::string>& agent_instance_ids,
    const std::vector<std::string>& project_roots, const std::filesystem::path& library_root,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::ingest
