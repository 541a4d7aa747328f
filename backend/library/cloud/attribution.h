// Cloud bookkeeping of library skills: the icon and cover that the interface
// set on a cloud skill, mirrored into the library skill an account binds to
// it; the listing mark that records a listing as agreeing with the cloud;
// and claim completion, the account's attribution of an uploaded library
// skill to its cloud skill.
//
// Listing agreement lives on the attribution, per account: `listing_hash`
// holds library::store::compute_listing_hash of the record at the moment its
// listing last agreed with the cloud (NULL: nothing recorded, counted as in
// sync). mark_library_listing_synced is the only writer of that value.
//
// The operations take the open connection; the caller holds the DbState
// lock. They touch the database only (the clearing of an attribution also
// the account's claim file): no watcher, no journal row, no audit event.
// Database failures come back as the database's error text.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "db/db.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// Stores the listing hash of the library record `library_skill_id`, as
// loaded now, on the account's attribution of it. No record, or no
// attribution of it for the account: succeeds and writes nothing.
Result<void> mark_library_listing_synced(db::Connection& conn, std::string_view library_skill_id,
                                         std::string_view owner_user_id);

// Mirrors an icon set on the cloud skill into the library skill that the
// account binds to it: false, with nothing written, when there is none.
// Otherwise stores the icon trimmed with source custom (blank: no icon, no
// source) and, when the listing was in sync before (no attribution, no
// stored listing hash, or one equal to the record's hash before the change),
// runs the listing mark so that it stays in sync; a stale listing stays
// stale. The two writes are not one transaction: a failing listing mark
// leaves the icon stored.
Result<bool> apply_cloud_skill_icon_inner(db::Connection& conn, std::string_view owner_user_id,
                                          std::string_view cloud_skill_id, std::string_view icon);

// Mirrors a cover (and a display style when given) set on the cloud skill
// into the library skill that the account binds to it: false, with nothing
// written and no style checked, when there is none. A display style other
// than "icon" or "cover" (exact text) then fails with "未知展示样式: {text}"
// before anything is written. Otherwise, in one transaction (the caller's
// when one is open): the cover reference as given (absent removes the
// cover), the display style when given (absent keeps the stored one), and
// the listing mark when the listing was in sync before, by the rule of the
// icon application. Any failure leaves none of them written.
Result<bool> apply_cloud_skill_cover_inner(db::Connection& conn, std::string_view owner_user_id,
                                           std::string_view cloud_skill_id,
                                           const std::optional<std::string>& cover_blob_ref,
                                           const std::optional<std::string>& display_style);

// Records an upload of the library skill as the account's attribution to
// `cloud_skill_id`, with `cloud_version_id` and `manifest_content_hash` as
// both base and latest, then runs the listing mark. Checks first, in order,
// writing nothing when one fails:
//   - with a current attribution and a set of visible workspaces: when the
//     attribution's workspace is not visible but `workspace_id` is, the
//     library skill must have a record ("待上传的库实体不存在") lying at
//     library::space_rel_path(workspace_id, slug) (its "非法 workspace_id:
//     {}" / "非法 slug: {}", else "技能尚未落位目标空间，请重新发起上传"),
//     and the attribution may then move to another cloud skill;
//   - otherwise a current attribution must name `cloud_skill_id`
//     ("该技能已归属其他云端身份，请先移出本地库后再重新发布");
//   - the library skill must have a record ("待上传的库实体不存在"), so that
//     no attribution is stored that no library skill carries.
// An absent or empty set of visible workspaces means no restriction. The
// write and the listing mark are not one transaction: a failing listing
// mark leaves the attribution written. When the account binds the cloud
// skill to another library skill, the write fails on the unique index and
// nothing is written.
Result<void> complete_library_skill_claim_inner(
    db::Connection& conn, std::string_view owner_user_id, std::string_view library_skill_id,
    std::string_view cloud_skill_id, std::string_view cloud_version_id,
    std::string_view manifest_content_hash, std::string_view workspace_id,
    records::CloudWorkspaceType workspace_type,
    const std::optional<std::set<std::string>>& visible_workspace_ids);

// Loads the record `library_skill_id` (a database failure answers its text;
// no record is no error), deletes the attribution row of that entity and
// account (no row is no error; a database failure answers its text), and,
// when the record exists, removes the account's claim from the entity's
// claim file (library::identity_index::remove_attribution), ignoring that
// step's failure: the row stays deleted and the next refresh sweeps the
// claim.
Result<void> clear_attribution(db::Connection& conn, const std::filesystem::path& library_root,
                               std::string_view owner_user_id, std::string_view library_skill_id,
                               fs_seam::FileSystem& fs);

}  // namespace tarnix::library::cloud
