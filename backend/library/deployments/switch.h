// Switching one deployment of a library skill between a copy and a symbolic
// link to the entity, in place at its target.
//
// A copy becomes a link only while its content is exactly the library's; a
// link becomes a copy only while it points at the entity or is gone. The
// old target is moved aside as ".tarnix-switch-{uuid}-{name}", the new form
// built, the row updated (mode, the library content hash, health "ok") and
// the old target discarded (target_swap.h, which also stores the
// crash-recovery plan). Everything runs on the caller's connection under
// the DbState lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/db.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// Switches deployment `deployment_id` of skill `library_skill_id` to `mode`.
// Errors: "库记录不存在", "部署记录不存在" (also for another skill's
// deployment), the entity path's and manifest's texts, "目标缺少父目录",
// "目标缺少目录名". A row already in `mode` succeeds at once, touching
// nothing. A row whose place another row also names (one slot recorded
// under two texts by an older version) is refused with
// "部署目标 {target} 与另一条部署记录指向同一位置，拒绝切换". Otherwise the watcher is muted for
// the target, then:
//  - copy to link: the copy's manifest must build (its text) and match the
//    library ("目标副本与库内容不一致，无法转为链接，请先对齐"), and the copy
//    must hold nothing its manifest leaves out, such as a .git directory,
//    node_modules or an empty directory ("目标副本含有技能清单以外的内容
//    （{entries}），转为链接会丢失它们，请先移走这些内容", the entries of
//    deploy::entries_outside_manifest joined by "、"); the target is
//    classified, checked under Recorded(copy) and against nesting (the
//    guard's texts); the link is made without copy fallback ("无法创建链接部署
//    （软链失败：{error}）");
//  - link to copy: a target that is a foreign link, a real directory or a
//    file fails with "软链目标已断裂或被替换，请先完成链接修复处置，再切换为复制";
//    the copy is written by deploy_copy_from_library.
// The swap's own failures are swap_target's: every failure before the row
// update leaves target and row as they were; a failed final discard answers
// its text with the switch complete.
Result<void> switch_deployment_mode_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view deployment_id, records::DeploymentMode mode,
    std::string_view operation_id, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled switch on the caller's connection: opens the journal row
// "library_mode_switch" (target_path the mode's text; an unknown skill id
// fails here with the database's text), runs switch_deployment_mode_inner
// and closes the row ("database_committed" on success) with
// finish_library_operation, whose texts may replace the answer.
Result<void> switch_deployment_mode(db::Connection& conn, const std::filesystem::path& library_root,
                                    std::string_view library_skill_id,
                                    std::string_view deployment_id, records::DeploymentMode mode,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
