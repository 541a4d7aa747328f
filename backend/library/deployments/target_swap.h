// What the mode switch, the link repair and the replaced-link resolution
// share: their journal row, finding the deployment, and the one-target
// replacement: the old target of a deployment is moved
// aside beside itself under a hidden name, the new form (a link to the
// entity, or a copy of it) is built at the target, the deployment row is
// updated (db::local_management::set_deployment_mode), and what was moved
// aside is discarded, or kept for the user.
//
// Before the first file change the plan (library::recovery::TargetSwapPlan:
// the target, the hidden name and the row as it was) is stored in the
// pending journal row, so that a start-up after a crash finishes a committed
// swap or undoes one that was not.
//
// Runs on the caller's connection under the DbState lock; checks of the
// target (guard) and the watcher mute are the caller's, done before.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// Opens the operation's journal row: `operation_type`, phase "started",
// status "pending", library_skill_id `library_skill_id` (an id without a
// record fails on the foreign key), source_path the deployment id,
// target_path `target_text` (a mode or action text, not a path); the row's
// id, or the database's text.
Result<std::string> open_swap_journal(db::Connection& conn, std::string_view operation_type,
                                      std::string_view library_skill_id,
                                      std::string_view deployment_id,
                                      const std::optional<std::string>& target_text);

// A library skill's record and one of its deployment rows.
struct SkillDeployment {
  records::LibrarySkillRecord record;
  records::DeploymentRecord row;
};

// The record ("库记录不存在" when none) and, among its deployments, the
// first with id `deployment_id` ("部署记录不存在" when none: a deployment of
// another skill is not found); database errors answer their text.
Result<SkillDeployment> load_skill_deployment(db::Connection& conn,
                                              std::string_view library_skill_id,
                                              std::string_view deployment_id);

// The entity directory of `record` under `library_root` (library::entity_path)
// and the content hash of its manifest; their error texts unchanged.
struct EntityContent {
  std::filesystem::path dir;
  std::string content_hash;
};
Result<EntityContent> entity_content(const std::filesystem::path& library_root,
                                     const records::LibrarySkillRecord& record);

struct TargetSwap {
  std::string_view operation_id;  // the pending journal row
  const records::DeploymentRecord& row;
  std::filesystem::path entity_dir;
  // Hidden-name prefix of the old target (library/deploy/mechanics.h).
  std::string_view aside_prefix;
  // The old target stays aside after the commit (its path is answered).
  bool keep_aside = false;
  std::string deployed_hash;  // the library content hash written to the row
  // Where the old target moves to, when not under a hidden name drawn with
  // `aside_prefix` (a visible name beside it that the user keeps); nothing
  // may stand there.
  std::optional<std::filesystem::path> aside_at;
  // A link standing at the target is someone else's: disposed of, it goes
  // to the Trash like the user's own content (deploy::dispose).
  bool links_are_users = false;
  // The record the row belongs to once committed, when the swap moves it to
  // another record (`commit` does); the plan names it so that a start-up
  // after a crash knows whether the commit happened.
  std::optional<std::string> moved_to;
  // An entity directory that `build` installs into the library: a start-up
  // after a crash before the commit removes it again.
  std::optional<std::filesystem::path> installed;
  // The commit in place of the row update of step 5 (given the mode made);
  // it must change the row in one transaction, or not at all.
  std::function<Result<void>(records::DeploymentMode)> commit;
};

// Success when `target` has a parent directory and a last component;
// otherwise "目标缺少父目录" or "目标缺少目录名". Touches no file.
Result<void> check_target_parts(const std::filesystem::path& target);

// After a failed operation: whether its journal row `operation_id` is to stay
// pending because the swap committed and only the final discard failed
// (library::recovery::left_for_next_start): the answer is still the
// discard's error, and the next start discards the old target and closes
// the row. A database error reading it counts as no.
bool keeps_row_pending(db::Connection& conn, std::string_view operation_id,
                       fs_seam::FileSystem& fs);

// Builds the new form at the (then empty) target and answers the mode made.
using BuildNewForm = std::function<Result<records::DeploymentMode>()>;

// Replaces the target of `swap.row`:
//  1. the target is checked with check_target_parts; when something stands
//     there, its hidden name
//     "<parent>/{prefix}{uuid}-{name}" is drawn (or `aside_at` taken,
//     "保留位置已被占用: {path}" when something stands there);
//  2. the plan is stored in the journal row (a database failure answers its
//     text, nothing changed);
//  3. the old target is renamed to its hidden name ("无法读取待删除对象
//     {path}: {error}", "无法暂存待删除对象 {path}: {error}"; nothing moved);
//  4. `build` makes the new form; on failure the old target is moved back
//     and build's text answered;
//  5. the row gets the mode made, `deployed_hash` and no fallback reason
//     (or `commit` runs); on failure whatever stands at the target is
//     removed, the old target moved back and the database text (commit's
//     text) answered;
//  6. unless `keep_aside`, the hidden old target is disposed of
//     (library::deploy::dispose): deleted when the library can write it
//     again (`deployed_hash` or the row's deployed hash, nothing outside its
//     manifest), else moved to the Trash; a failure answers its text
//     ("无法读取临时快照 {path}: {error}", "无法清理临时快照 {path}: {error}",
//     the Trash's texts) although the swap is complete, and the hidden entry
//     stays.
// Without `keep_aside`, an old target that is not the library's needs a
// trash to take it: when none can, the swap refuses before step 2
// (library::deploy::ensure_disposable's text), nothing changed.
// Answers where the old target now is: its hidden path, its path in the
// Trash, or none when nothing stood at the target or it was deleted.
Result<std::optional<std::filesystem::path>> swap_target(db::Connection& conn,
                                                         const TargetSwap& swap,
                                                         const BuildNewForm& build,
                                                         fs_seam::FileSystem& fs);

}  // namespace tarnix::library::deployments
