#include "library/deployments/link_replaced.h"

#include <utility>

#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/deploy/mechanics.h"
#include "library/deployments/target_swap.h"
#include "library/guard.h"
#include "library/journal.h"
#include "records/path_parts.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;
using records::LinkReplacedAction;

namespace {

// A free visible name beside the link for the content keep_both keeps:
// "{name}-replaced-backup-{8 hex digits}".
Result<fs::path> kept_content_path(const fs::path& parent, const fs::path& name,
                                   fs_seam::FileSystem& fs) {
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string tag = uuid::uuid_v4().substr(0, 8);
    const fs::path candidate =
        parent / (utf8::lossy(name.native()) + "-replaced-backup-" + std::move(tag));
    auto status = fs.lstat(candidate);
    if (!status) {
      return Err(deploy::coded_path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象",
                                          candidate, status.error()));
    }
    if (!status->exists()) return candidate;
  }
  const std::string path = (parent / name).string();
  return Err(ErrorCode::AsidePlaceTaken, {{"path", path}}, "保留位置已被占用: " + path);
}

}  // namespace

void to_json(json::Json& out, const LinkReplacedResolutionResult& result) {
  out = json::Json::object();
  out["deploymentId"] = result.deployment_id;
  out["targetPath"] = result.target_path;
  out["action"] = result.action.as_str();
  out["preservedPath"] =
      result.preserved_path ? json::Json(*result.preserved_path) : json::Json(nullptr);
  out["deploymentRemoved"] = result.deployment_removed;
}

Result<LinkReplacedResolutionResult> resolve_library_link_replaced_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, LinkReplacedAction action, std::string_view operation_id,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto found, load_skill_deployment(conn, library_skill_id, deployment_id));
  const auto& row = found.row;
  if (row.mode == DeploymentMode::Copy) return Err("只有软链部署支持 link_replaced 处置");
  TARNIX_TRY(const auto entity, entity_content(library_root, found.record));
  const fs::path target(row.target_path);
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity.dir, fs));
  if (state != TargetState::RealDir && state != TargetState::RealFile) {
    const std::string shown(library::guard::debug_name(state));
    return Err(ErrorCode::NotLinkReplaced, {{"state", shown}},
               "目标当前状态为 " + shown + "，不是 link_replaced");
  }

  LinkReplacedResolutionResult result;
  result.deployment_id = row.id;
  result.target_path = row.target_path;
  result.action = action;
  if (action == LinkReplacedAction::KeepTarget) {
    TARNIX_CHECK(db::to_result(lm::delete_deployment(conn, row.id)));
    result.preserved_path = row.target_path;
    result.deployment_removed = true;
    return result;
  }

  TARNIX_CHECK(check_target_parts(target));
  const fs::path parent = *records::path_parts::parent_of(target);
  const fs::path name = *records::path_parts::name_of(target);
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity.dir, target, fs));
  TARNIX_CHECK(library::guard::preflight_replace(state, ReplacePolicy::force()));
  // keep_both keeps the user's content beside the link under a visible name
  // that the answer reports.
  std::optional<fs::path> kept_at;
  if (action == LinkReplacedAction::KeepBoth) {
    TARNIX_TRY(kept_at, kept_content_path(parent, name, fs));
    watcher::suppress_self_write_echo({target, *kept_at});
  } else {
    watcher::suppress_self_write_echo({target});
  }
  const TargetSwap swap{operation_id,
                        row,
                        entity.dir,
                        library::deploy::kLinkReplacedPrefix,
                        /*keep_aside=*/action == LinkReplacedAction::KeepBoth,
                        entity.content_hash,
                        kept_at};
  TARNIX_TRY(const auto aside, swap_target(
                                   conn, swap,
                                   [&]() -> Result<DeploymentMode> {
                                     TARNIX_TRY(auto made, library::deploy::deploy_link(
                                                               entity.dir, parent, name,
                                                               /*allow_copy_fallback=*/false, fs));
                                     return made.mode;
                                   },
                                   fs));
  // keep_both keeps the old content beside the link; use_library answers
  // where it went in the Trash when it was not the library's.
  if (aside) result.preserved_path = aside->string();
  return result;
}

Result<LinkReplacedResolutionResult> resolve_library_link_replaced(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, LinkReplacedAction action, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const std::string operation_id,
             open_swap_journal(conn, library::kOpLibraryLinkReplacedResolution, library_skill_id,
                               deployment_id, std::string(action.as_str())));
  auto outcome = resolve_library_link_replaced_inner(conn, library_root, library_skill_id,
                                                     deployment_id, action, operation_id, fs);
  if (!outcome && keeps_row_pending(conn, operation_id, fs)) return outcome;
  if (!outcome) {
    // Best effort: the resolution's own failure is the answer.
    (void)lm::update_library_operation(conn, operation_id, "failed",
                                       lm::LibraryOperationStatus::Failed, outcome.error().text(),
                                       std::nullopt);
    return outcome;
  }
  const std::string answer =
      json::Json(*outcome).dump(-1, ' ', false, json::Json::error_handler_t::replace);
  if (auto closed =
          lm::update_library_operation(conn, operation_id, library::kPhaseDatabaseCommitted,
                                       lm::LibraryOperationStatus::Completed, std::nullopt, answer);
      !closed) {
    return Err(closed.error().to_error().with_context("处置已完成，但无法写入操作记录: "));
  }
  return outcome;
}

}  // namespace tarnix::library::deployments
