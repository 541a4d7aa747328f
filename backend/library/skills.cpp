#include "library/skills.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_set>
#include <utility>

#include "db/local_management/operations.h"
#include "db/local_management/scan_state.h"
#include "library/journal.h"
#include "library/placement.h"
#include "library/recovery/journal.h"
#include "library/recovery/uninstall_plan.h"
#include "scanner/scanner.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library::skills {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace deploy = ::tarnix::library::deploy;
namespace recovery = ::tarnix::library::recovery;

constexpr std::string_view kSkillsLogTarget = "tarnix_lib::commands::skills";

// The parent directory of a path the way its components give it: trailing
// separators and "." components do not count, "/" and "" have none, and a
// single relative component has the empty parent (the working directory).
std::optional<std::string> parent_of(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() >= 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
      if (path.empty()) path = "/";
      continue;
    }
    break;
  }
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

// Whether a seam error is the system's refusal (EACCES or EPERM).
bool is_permission_error(const Error& error) {
  return error.kind() == ErrorKind::Io &&
         (error.sys_errno() == EACCES || error.sys_errno() == EPERM);
}

// True when something, a dangling link included, is at `path`.
bool present(fs_seam::FileSystem& fs, const std::string& path) {
  const auto status = fs.lstat(path);
  return status && status->exists();
}

struct Staged {
  std::string requested;
  std::string staged;
};

// Moves every staged entry back, newest first; the failures it leaves.
std::vector<std::string> roll_back(fs_seam::FileSystem& fs, const std::vector<Staged>& staging) {
  std::vector<std::string> failures;
  for (auto it = staging.rbegin(); it != staging.rend(); ++it) {
    // By the entries' own status: a moved link whose target is gone is
    // still there to put back, and nothing now at the original path, a
    // dangling link included, is ever replaced.
    if (!present(fs, it->staged)) continue;
    if (present(fs, it->requested)) {
      failures.push_back("原路径已被占用：" + it->requested);
      continue;
    }
    if (auto moved = ::tarnix::library::placement::rename_back({it->requested, it->staged}, fs);
        !moved) {
      failures.push_back(it->requested + ": " + moved.error().reason());
    }
  }
  return failures;
}

std::string join_failures(const std::vector<std::string>& failures) {
  std::string out;
  for (const auto& failure : failures) {
    if (!out.empty()) out += "; ";
    out += failure;
  }
  return out;
}

void delete_staged(fs_seam::FileSystem& fs, const std::string& staged) {
  auto status = fs.lstat(staged);
  Result<void> removed;
  if (!status) {
    removed = Err(std::move(status).error());
  } else if (!status->exists()) {
    removed = Err("lstat " + staged + ": No such file or directory (os error 2)");
  } else if (status->is_directory()) {
    removed = fs.remove_all(staged);
  } else {
    removed = fs.remove(staged);
  }
  if (!removed) {
    log::warn(kSkillsLogTarget, "卸载暂存目录清理失败，将保留待后续清理: {} ({})",
              utf8::lossy(staged), removed.error().reason());
  }
}

void remove_empty_parents(const std::vector<std::string>& paths, const std::vector<fs::path>& roots,
                          fs_seam::FileSystem& fs) {
  for (const auto& path : paths) {
    std::optional<std::string> dir = parent_of(path);
    while (dir) {
      const fs::path normalized = normalize_path(*dir);
      if (std::find(roots.begin(), roots.end(), normalized) != roots.end()) break;
      // Only an empty directory goes: one holding anything ends the climb.
      if (!fs.remove(fs::path(*dir))) break;
      dir = parent_of(*dir);
    }
  }
}

}  // namespace

fs::path normalize_path(std::string_view path) {
  const std::string text(path);
  if (auto resolved = fs_read::resolve(text)) return std::move(*resolved);
  std::string lossy = utf8::lossy(text);
  while (!lossy.empty() && (lossy.back() == '/' || lossy.back() == '\\')) lossy.pop_back();
  return fs::path(lossy);
}

Result<std::vector<std::string>> uninstall_skills_inner(
    const std::vector<std::string>& paths, const std::vector<std::string>& allowed,
    const std::vector<std::string>& protected_roots, fs_seam::FileSystem& fs,
    const NoteStaging& note) {
  if (paths.empty()) return Err("没有可删除的技能目录");

  // Validate everything before anything changes.
  const std::unordered_set<std::string_view> allowed_set(allowed.begin(), allowed.end());
  std::unordered_set<std::string_view> seen;
  for (const auto& path : paths) {
    if (!seen.insert(path).second) return Err("卸载路径重复：" + path);
    if (!allowed_set.contains(path))
      return Err(ErrorCode::UninstallNotScanned, {{"path", path}},
                 "路径不在最近扫描结果中，拒绝删除：" + path);
    const auto status = fs.lstat(path);
    if (!status || !status->exists()) {
      std::string shown = utf8::elide(path, json::kMaxEchoChars);
      std::string text = "技能目录不存在：" + shown;
      return Err(ErrorCode::UninstallDirMissing, {{"path", std::move(shown)}}, std::move(text));
    }
    if (!status->is_directory() && !status->is_symlink()) {
      return Err(ErrorCode::UninstallNotSkillDir, {{"path", path}},
                 "卸载目标不是普通技能目录：" + path);
    }
  }

  // Every hidden name is drawn, and handed to `note` (the journal), before
  // the first move.
  std::vector<Staged> staging;
  staging.reserve(paths.size());
  for (const auto& path : paths) {
    const std::optional<std::string> parent = parent_of(path);
    if (!parent) return Err("技能目录缺少父目录：" + path);
    auto staged = ::tarnix::library::placement::draw_aside_in(
        fs::path(path), fs::path(*parent), ::tarnix::library::deploy::kUninstallPrefix);
    // A name that gives no entry name (".", "..") is hidden without one.
    staging.push_back({path, staged ? staged->staged.string()
                                    : ::tarnix::library::placement::draw_working_name(
                                          *parent, ::tarnix::library::deploy::kUninstallPrefix)
                                          .string()});
  }
  if (note) {
    std::vector<::tarnix::library::deploy::StagedPath> drawn;
    drawn.reserve(staging.size());
    for (const auto& entry : staging) drawn.push_back({entry.requested, entry.staged});
    TARNIX_CHECK(note(drawn));
  }

  // Move every target aside; on a failure put back what was moved.
  std::vector<Staged> moved;
  for (const auto& entry : staging) {
    if (auto renamed =
            ::tarnix::library::placement::rename_aside({entry.requested, entry.staged}, fs);
        !renamed) {
      const auto failures = roll_back(fs, moved);
      if (!failures.empty()) return Err("卸载回滚未完整恢复：" + join_failures(failures));
      if (is_permission_error(renamed.error()))
        return Err(ErrorCode::CloseIdeFirst, {}, "请先关闭正在使用该技能的 IDE 再卸载");
      return Err("无法暂存待卸载技能目录 " + entry.requested + ": " + renamed.error().reason());
    }
    moved.push_back(entry);
  }

  for (const auto& entry : staging) delete_staged(fs, entry.staged);

  std::vector<fs::path> roots;
  roots.reserve(protected_roots.size());
  for (const auto& root : protected_roots) roots.push_back(normalize_path(root));
  remove_empty_parents(paths, roots, fs);

  return paths;
}

Result<std::vector<std::string>> uninstall_skills(db::DbState& state,
                                                  const std::vector<std::string>& paths,
                                                  const std::vector<std::string>& custom_roots,
                                                  fs_seam::FileSystem& fs) {
  // Detected before the lock is taken; only the instances' directories are used.
  const auto agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  db::Connection& conn = *guard;
  auto scan_state = db::local_management::load_scan_state(conn);
  if (!scan_state) return Err(scan_state.error().to_error());

  std::vector<std::string> roots = custom_roots;
  for (const auto& agent : agents) {
    roots.insert(roots.end(), agent.skill_dirs.begin(), agent.skill_dirs.end());
  }
  // The journal row and its plan are made durable by one commit before the
  // first move, so that a start after a kill puts back or finishes the job.
  std::optional<std::string> operation_id;
  recovery::UninstallPlan plan;
  const auto note = [&](const std::vector<deploy::StagedPath>& drawn) -> Result<void> {
    for (const auto& entry : drawn) plan.entries.push_back({entry.original, entry.staged});
    auto transaction = db::Transaction::begin(conn);
    if (!transaction) return Err(db::DbError(transaction.error()).to_error());
    lm::NewLibraryOperation operation;
    operation.operation_type = std::string(kOpSkillsUninstall);
    operation.phase = std::string(kPhaseStarted);
    operation.status = lm::LibraryOperationStatus::Pending;
    TARNIX_TRY(std::string id, db::to_result(lm::insert_library_operation(conn, operation)));
    TARNIX_CHECK(db::to_result(recovery::note_plan(conn, id, recovery::to_json_text(plan))));
    if (auto committed = transaction->commit(); !committed) {
      return Err(db::DbError(committed.error()).to_error());
    }
    operation_id = std::move(id);
    return Ok();
  };
  auto removed = uninstall_skills_inner(paths, scan_state->last_scan_paths, roots, fs, note);
  if (!operation_id) return removed;
  // A moved entry whose deletion failed keeps the row pending: the next
  // start deletes it.
  if (removed && std::any_of(plan.entries.begin(), plan.entries.end(), [&](const auto& entry) {
        return present(fs, entry.staged.string());
      })) {
    return removed;
  }
  return finish_library_operation(conn, *operation_id, std::move(removed), kPhaseCompleted);
}

}  // namespace tarnix::library::skills
