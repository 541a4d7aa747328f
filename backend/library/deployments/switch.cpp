/*
 * Turns a deployment from copy to link or from link to copy, replacing the target and its row
 * together through swap_target. The shared front part loads the row, refuses a place that another
 * row also names, and splits the target into parent and name. The two directions then differ in
 * what they demand: a copy must match the library and hold nothing extra, while a link must be
 * missing or still point to the entity. The journaled wrapper opens the row whose id the swap
 * works under, and closes it unless a failure has to leave it pending.
 */
#include "library/deployments/switch.h"

#include <string>
#include <utility>
#include <vector>

#include "content/manifest.h"
#include "db/local_management/deployments.h"
#include "library/deploy/deploy.h"
#include "library/deployments/target_swap.h"
#include "library/guard.h"
#include "library/journal.h"
#include "records/path_parts.h"
#include "util/utf8.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;

namespace {

constexpr std::string_view kCopyDiffersText = "目标副本与库内容不一致，无法转为链接，请先对齐";
constexpr std::string_view kLinkNotHealthyText =
    "软链目标已断裂或被替换，请先完成链接修复处置，再切换为复制";

// The refusal for a copy whose skill files are the library's but which
// holds entries outside its manifest: aligning cannot help, only moving
// them away can.
Error outside_entries_error(const std::vector<fs::path>& outside) {
  // The joined list serves both as the error's parameter and inside its text: entries .git and
  // build become ".git、build". Names that are not valid UTF-8 are converted lossily, so the list
  // is for reading, not for finding the files again.
  std::string names;
  for (const auto& entry : outside) {
    if (!names.empty()) names += "、";
    names += utf8::lossy(entry.generic_string());
  }
  return Error(
      ErrorCode::CopyHoldsUnlistedEntries, {{"entries", names}},
      "目标副本含有技能清单以外的内容（" + names + "），转为链接会丢失它们，请先移走这些内容");
}

}  // namespace

Result<void> switch_deployment_mode_inner(db::Connection& conn, const fs::path& library_root,
                                          std::string_view library_skill_id,
                                          std::string_view deployment_id, DeploymentMode mode,
                                          std::string_view operation_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto found, load_skill_deployment(conn, library_skill_id, deployment_id));
  const auto& row = found.row;
  // Already in the wanted mode: this succeeds without looking at the target, so a broken link
  // asked to become a link is not repaired here.
  if (row.mode == mode) return {};
  // A slot recorded twice, under two texts that reach one place: switching
  // one row would replace the files the other stands for.
  TARNIX_TRY(auto shared,
             db::to_result(lm::find_other_deployment_at_place(conn, row.target_path, row.id)));
  if (shared) {
    return Err(ErrorCode::SharedDeploymentTarget, {{"path", row.target_path}},
               "部署目标 " + row.target_path + " 与另一条部署记录指向同一位置，拒绝切换");
  }
  TARNIX_TRY(const auto entity, entity_content(library_root, found.record));
  const fs::path target(row.target_path);
  // Must come before the two dereferences below, which assume the target has both a parent and a
  // name.
  TARNIX_CHECK(check_target_parts(target));
  const fs::path parent = *records::path_parts::parent_of(target);
  const fs::path name = *records::path_parts::name_of(target);
  // Muted before either direction touches the target, so the watcher does not take the switch for
  // an outside change.
  watcher::suppress_self_write_echo({target});

  TargetSwap swap{operation_id,         row,
                  entity.dir,           library::deploy::kSwitchPrefix,
                  /*keep_aside=*/false, entity.content_hash};
  if (mode == DeploymentMode::Symlink) {
    // The copy is measured against the library's content, not the row's deployed hash. A copy
    // deployed at hash A and never edited is still refused once the library holds B, because the
    // link would silently change what the target shows.
    TARNIX_TRY(const auto copy, content::build_manifest(target));
    if (copy.content_hash != entity.content_hash)
      return Err(ErrorCode::CopyDiffers, {}, std::string(kCopyDiffersText));
    // What the manifest leaves out (a .git directory, build output) is the
    // user's alone: a link would drop it with the copy.
    TARNIX_TRY(const auto outside, library::deploy::entries_outside_manifest(target, fs));
    if (!outside.empty()) return Err(outside_entries_error(outside));
    // With no expected source every link counts as foreign, even one to the entity. The row's mode
    // here is the old one, copy, so the check asks whether what stands there may be replaced as a
    // recorded copy.
    TARNIX_TRY(const TargetState state, library::guard::classify_target(target, std::nullopt, fs));
    TARNIX_CHECK(library::guard::preflight_replace(state, ReplacePolicy::recorded(row.mode)));
    // A target inside the entity directory would put the new link within the very content it
    // points to.
    TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity.dir, target, fs));
    return swap_target(
               conn, swap,
               [&]() -> Result<DeploymentMode> {
                 // No copy fallback: otherwise a switch to link could end with a copy again and
                 // still count as done.
                 TARNIX_TRY(auto made,
                            library::deploy::deploy_link(entity.dir, parent, name,
                                                         /*allow_copy_fallback=*/false, fs));
                 return made.mode;
               },
               fs)
        .map([](const auto&) {});
  }

  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity.dir, fs));
  // An absent target passes because no content can be lost and the copy is written from the
  // entity, not through the old link. A foreign link or real content is left to the repair.
  if (state != TargetState::Absent && state != TargetState::LinkToSource) {
    return Err(ErrorCode::LinkNotHealthy, {}, std::string(kLinkNotHealthyText));
  }
  TARNIX_CHECK(library::guard::preflight_replace(state, ReplacePolicy::recorded(row.mode)));
  return swap_target(
             conn, swap,
             [&]() -> Result<DeploymentMode> {
               TARNIX_CHECK(
                   library::deploy::deploy_copy_from_library(entity.dir, parent, name, fs));
               return DeploymentMode(DeploymentMode::Copy);
             },
             fs)
      .map([](const auto&) {});
}

Result<void> switch_deployment_mode(db::Connection& conn, const fs::path& library_root,
                                    std::string_view library_skill_id,
                                    std::string_view deployment_id, DeploymentMode mode,
                                    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const std::string operation_id,
             open_swap_journal(conn, library::kOpLibraryModeSwitch, library_skill_id, deployment_id,
                               std::string(mode.as_str())));
  auto outcome = switch_deployment_mode_inner(conn, library_root, library_skill_id, deployment_id,
                                              mode, operation_id, fs);
  // Finishing the row here would take it away from the start-up recovery, which needs it to settle
  // what the failed swap left behind.
  if (!outcome && keeps_row_pending(conn, operation_id, fs)) return outcome;
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseDatabaseCommitted);
}

}  // namespace tarnix::library::deployments
