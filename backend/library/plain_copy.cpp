#include "library/plain_copy.h"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "content/manifest.h"
#include "db/local_management/operations.h"
#include "library/deploy/mechanics.h"
#include "library/journal.h"
#include "library/recovery/journal.h"
#include "library/recovery/plain_copy_plan.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "scanner/scanner.h"
#include "util/json.h"
#include "util/utf8.h"

namespace tarnix::library::ingest {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace recovery = ::tarnix::library::recovery;
using json::Json;

constexpr std::string_view kNestedInSource = "复制目标位于复制源目录内，拒绝复制以避免无限递归";

// Whether the target parent `dir` is `source` or lies inside it, judged by
// its canonical form when it exists, else as given. Copying there would copy
// the copy into itself without end.
bool inside_source(const fs::path& source, const fs::path& dir, fs_seam::FileSystem& fs) {
  auto canonical = fs.canonicalize(dir);
  return records::path_parts::starts_with_components(canonical ? *canonical : dir, source);
}

// The canonical form of `path` as far as it exists, the missing rest joined
// as given: where a link on the way (a project's ".agents" linked to the
// user's own) really leads.
fs::path resolved_as_far_as_exists(const fs::path& path, fs_seam::FileSystem& fs) {
  fs::path existing = path;
  fs::path rest;
  for (;;) {
    if (auto canonical = fs.canonicalize(existing))
      return rest.empty() ? *canonical : *canonical / rest;
    const auto parent = records::path_parts::parent_of(existing);
    const auto name = records::path_parts::name_of(existing);
    if (!parent || !name || parent->empty() || *parent == existing) return path;
    rest = rest.empty() ? fs::path(*name) : fs::path(*name) / rest;
    existing = *parent;
  }
}

// Copies `source` into the target parent `dir`; answers the new directory.
// `reason` says why a copy was refused before it began ("insideSource",
// "exists"); "other" for any other failure.
Result<std::string> copy_into(const fs::path& source, const fs::path& dir, fs_seam::FileSystem& fs,
                              const BeforeCopy& before_copy, std::string& reason) {
  reason = "other";
  if (inside_source(source, dir, fs)) {
    reason = "insideSource";
    return Err(ErrorCode::CopyInsideSource, {}, std::string(kNestedInSource));
  }
  const auto name = records::path_parts::name_of(source);
  if (!name || !utf8::is_valid(*name)) return Err("技能目录名无效");
  const fs::path target = dir / *name;
  // Anything there, a dangling link included, is someone's: never replaced.
  // A status that cannot be read counts as free.
  if (auto there = fs.lstat(target); there && there->exists()) {
    reason = "exists";
    return Err(ErrorCode::CopyTargetExists, {{"path", target.string()}},
               "目标已存在同名技能: " + target.string());
  }
  TARNIX_TRY(const fs::path incoming, ::tarnix::library::deploy::draw_plain_copy_name(target));
  if (before_copy) TARNIX_CHECK(before_copy(target, incoming));
  TARNIX_CHECK(::tarnix::library::deploy::copy_dir_into_place_as(source, target, incoming, fs));
  return utf8::lossy(target.string());
}

}  // namespace

void to_json(Json& out, const CopySkillToAgentsResult& result) {
  out = Json::object();
  out["copied"] = result.copied;
  out["errors"] = result.errors;
  out["failures"] = Json::array();
  for (const auto& failure : result.failures) {
    out["failures"].push_back(Json{{"targetKind", failure.target_kind},
                                   {"target", failure.target},
                                   {"reason", failure.reason}});
  }
}

Result<CopySkillToAgentsResult> copy_skill_to_targets_inner(
    const fs::path& source, const std::vector<std::string>& agent_instance_ids,
    const std::vector<std::string>& project_roots,
    const std::vector<records::AgentDetection>& agents, const fs::path& library_root,
    fs_seam::FileSystem& fs, const BeforeCopy& before_copy) {
  CopySkillToAgentsResult result;
  const auto fail = [&result](std::string kind, const std::string& target, std::string reason,
                              std::string text) {
    result.errors.push_back(std::move(text));
    result.failures.push_back({std::move(kind), target, std::move(reason)});
  };
  const auto copy = [&](const fs::path& dir, std::string kind, const std::string& target,
                        const std::string& prefix) {
    std::string reason;
    auto copied = copy_into(source, dir, fs, before_copy, reason);
    if (copied) {
      result.copied.push_back(std::move(*copied));
    } else {
      fail(std::move(kind), target, std::move(reason), prefix + copied.error().text());
    }
  };

  for (const auto& id : agent_instance_ids) {
    const records::AgentDetection* agent = nullptr;
    for (const auto& candidate : agents) {
      if (candidate.instance_id == id) {
        agent = &candidate;
        break;
      }
    }
    if (agent == nullptr) {
      fail("agent", id, "toolMissing", "智能体未检测到: " + utf8::elide(id, json::kMaxEchoChars));
      continue;
    }
    if (agent->skill_dirs.empty()) {
      fail("agent", id, "toolMissing", "智能体缺少技能目录: " + id);
      continue;
    }
    const std::string prefix = "智能体 " + id + ": ";
    auto dir = fs.canonicalize(agent->skill_dirs.front());
    if (!dir) {
      fail("agent", id, "other",
           prefix + "无法解析技能目录 " + agent->skill_dirs.front() + ": " + dir.error().reason());
      continue;
    }
    copy(*dir, "agent", id, prefix);
  }

  // Without a canonical library root the library test is skipped.
  const auto library = fs.canonicalize(library_root);
  for (const auto& root : project_roots) {
    auto status = fs.stat(root);
    if (!status || !status->is_directory()) {
      fail("project", root, "projectMissing", "项目不存在: " + root);
      continue;
    }
    const std::string prefix = "项目 " + root + ": ";
    auto canonical = fs.canonicalize(root);
    if (!canonical) {
      fail("project", root, "other", prefix + "无法解析项目目录: " + canonical.error().reason());
      continue;
    }
    const fs::path dir = *canonical / ".agents" / "skills";
    // Judged where ".agents/skills" really leads: a project whose ".agents"
    // is a link to the user's own would have the copy land in the library.
    if (library && (records::path_parts::starts_with_components(resolved_as_far_as_exists(dir, fs),
                                                                *library) ||
                    records::lies_within_by_identity(dir, *library))) {
      fail("project", root, "inLibrary",
           prefix + ".agents/skills 位于本地库内，不能作为纯复制目标");
      continue;
    }
    // Refused before ".agents/skills" is made inside the source.
    if (inside_source(source, dir, fs)) {
      fail("project", root, "insideSource", prefix + std::string(kNestedInSource));
      continue;
    }
    if (auto made = fs.create_dirs(dir); !made) {
      fail("project", root, "other", prefix + "无法创建 .agents/skills: " + made.error().reason());
      continue;
    }
    copy(dir, "project", root, prefix);
  }

  return result;
}

Result<CopySkillToAgentsResult> copy_skill_to_agents(
    db::DbState& db, const std::string& source_path,
    const std::vector<std::string>& agent_instance_ids,
    const std::vector<std::string>& project_roots, const fs::path& library_root,
    fs_seam::FileSystem& fs) {
  auto source = fs.canonicalize(source_path);
  if (!source) {
    const std::string context =
        "无法读取技能目录 " + utf8::elide(source_path, json::kMaxEchoChars) + ": ";
    if (source.error().sys_errno() == ENOENT) {
      return Err(
          content::skill_dir_error(ErrorCode::SkillDirMissing, source_path).with_context(context));
    }
    return Err(context + source.error().reason());
  }
  auto status = fs.stat(*source);
  if (!status) return Err("无法读取技能目录: " + status.error().reason());
  auto skill_md = fs.stat(*source / "SKILL.md");
  if (!status->is_directory() || !skill_md || !skill_md->is_regular()) {
    return Err(ErrorCode::CopySourceNotSkill, {}, "复制源必须是含 SKILL.md 的普通技能目录");
  }
  const auto agents = scanner::detect_agents(scanner::VersionProbe::Skip);

  // The journal row is held (under the library lock) for the whole copy, so
  // that no other process's start takes the copy for one a kill cut short.
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(kOpPlainCopy);
  operation.phase = std::string(kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.source_path = utf8::lossy(source->native());
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(*conn, operation)));
  recovery::PlainCopyPlan plan;
  const BeforeCopy note = [&](const fs::path& target, const fs::path& incoming) -> Result<void> {
    plan.entries.push_back({target, incoming});
    return db::to_result(recovery::note_plan(*conn, operation_id, recovery::to_json_text(plan)));
  };
  return finish_library_operation(
      *conn, operation_id,
      copy_skill_to_targets_inner(*source, agent_instance_ids, project_roots, agents, library_root,
                                  fs, note),
      kPhaseCompleted);
}

}  // namespace tarnix::library::ingest
