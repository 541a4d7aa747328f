// Settling a link deployment whose target now holds real content, or a
// link another skills tool re-pointed at a skill folder of its own outside
// the library (health "link_replaced").
//
// keep_target deletes the row and leaves the content where it is;
// use_library moves the content aside as ".tarnix-link-replaced-{uuid}-{name}",
// makes the link again, updates the row and moves the content to the Trash
// (deleted only when it is exactly the library's content); keep_both
// does the same but moves the content to the visible name
// "{name}-replaced-backup-{8 hex digits}" beside the link, where the user
// finds it, and reports that path (target_swap.h, which also stores the
// crash-recovery plan). Another tool's link in the slot is that tool's: it
// is kept, kept beside, or moved to the Trash, and the folder it leads to is
// never touched. adopt_target (for such a link only) takes that folder into
// the library: its content is read through the link and installed as a new
// flat entity (named by its front matter slug, else the slot's name, made
// unique), the slot links to the entity, and the row moves to the new record
// in the same transaction that inserts it; a folder holding the entity's
// very content just gets the slot linked back. The other tool's link then
// goes to the Trash.
// Everything runs on the caller's connection under the DbState lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::deployments {

// The resolution's answer.
struct LinkReplacedResolutionResult {
  std::string deployment_id;
  std::string target_path;
  records::LinkReplacedAction action;
  // Where the user's content now is: the target (keep_target), the
  // visible name beside the link (keep_both; none when nothing had been
  // moved), its path in the Trash (use_library; none when it was the
  // library's and was deleted), or the library entity now holding the
  // adopted folder's content (adopt_target).
  std::optional<std::string> preserved_path;
  bool deployment_removed = false;

  bool operator==(const LinkReplacedResolutionResult&) const = default;
};

// Keys in order: deploymentId, targetPath, action, preservedPath (string or
// null), deploymentRemoved.
void to_json(json::Json& out, const LinkReplacedResolutionResult& result);

// Resolves deployment `deployment_id` of skill `library_skill_id` by
// `action`. Errors: "库记录不存在", "部署记录不存在" (also for another
// skill's deployment), "只有软链部署支持 link_replaced 处置" (a copy), the
// entity path's and manifest's texts, the classification's text, and
// "目标当前状态为 {state}，不是 link_replaced" unless a real directory or file
// stands at the target, or another tool's link leading to a skill folder
// outside the library ({state}: "Absent", "LinkToSource", "ForeignLink");
// adopt_target over real content: "只有指向其他技能目录的链接可以纳入技能库".
// keep_target then deletes the row (its database text on failure), touching
// no file and muting nothing. use_library and keep_both check
// "目标缺少父目录", "目标缺少目录名" and the nesting refusal, mute the watcher
// for the target, and rebuild the link without copy fallback with the row
// set to mode symlink and the library content hash (swap_target's
// failures; "无法创建链接部署（软链失败：{error}）"); use_library disposes of
// the content (to the Trash unless it is the library's; refused before
// anything moves when no trash can take it), keep_both keeps it aside.
Result<LinkReplacedResolutionResult> resolve_library_link_replaced_inner(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view deployment_id,
    records::LinkReplacedAction action, std::string_view operation_id,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The journaled resolution on the caller's connection: opens the journal
// row "library_link_replaced_resolution" (target_path the action's text; an
// unknown skill id fails here with the database's text) and runs the inner
// operation. Success closes the row ("database_committed", "completed") with
// the answer's compact JSON as resolution_json; when that write fails the
// answer is "处置已完成，但无法写入操作记录: {error}". Failure closes it
// ("failed", "failed", the error text; a failure of that write is ignored)
// and answers the inner error.
Result<LinkReplacedResolutionResult> resolve_library_link_replaced(
    db::Connection& conn, const std::filesystem::path& library_root,
    std::string_view library_skill_id, std::string_view deployment_id,
    records::LinkReplacedAction action, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployments
