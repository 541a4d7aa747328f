// Rebuilding a broken link deployment.
//
// A link that is still right only gets its row marked healthy; a missing
// link is made again; a link pointing elsewhere is replaced only when the
// caller confirms, moved aside as ".tarnix-link-repair-{uuid}-{name}" while
// the new link is made and the row updated, then discarded (target_swap.h,
// which also stores the crash-recovery plan). Real content at the target is
// never touched here (see link_replaced.h). No watcher mute. Everything runs
// on the caller's connection under the DbState lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "library/deployments/align.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// Repairs deployment `deployment_id` of skill `library_skill_id`. Errors:
// "库记录不存在", "部署记录不存在" (also for another skill's deployment),
// "只有软链部署支持链接修复" (a copy), the entity path's and manifest's texts,
// the classification's text, then by the target's state:
//  - a real directory or file: "目标已被真实目录或文件替换，拒绝自动覆盖，请先确认处置";
//  - a foreign link without `confirm_replace`: "目标是外部链接，需确认后才能重建正确链接";
//  - a link to the entity: the row's health becomes "ok" (deployed hash
//    unchanged, last error cleared); no file is touched;
//  - nothing, or a confirmed foreign link: "目标缺少父目录", "目标缺少目录名",
//    the nesting refusal, then the link is rebuilt without copy fallback and
//    the row gets mode symlink and the library content hash (swap_target's
//    failures; "无法创建链接部署（软链失败：{error}）").
// The answer: targetKind "agent_global", the row's agent instance id, no
// project root, the row's id and target path, success true.
Result<DeploymentAlignResult> repair_library_skill_deployment_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view deployment_id, bool confirm_replace,
    std::string_view operation_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled repair on the caller's connection: opens the journal row
// "library_link_repair" (an unknown skill id fails here with the database's
// text), runs repair_library_skill_deployment_inner and closes the row
// ("database_committed" on success) with finish_library_operation, whose
// texts may replace the answer.
Result<DeploymentAlignResult> repair_library_skill_deployment(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view deployment_id, bool confirm_replace,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
