// The user's decisions on reclaim candidates: confirm_library_cloud_claims.
//
// Each decision "associate" is checked again against the library and the
// account's ties (the entity still there with the content the user saw,
// the cloud slug its directory name, the baseline and latest versions
// complete and among the versions sent, no attribution of the entity yet,
// the cloud skill tied to no other entity), then, in its own savepoint of
// the reclaim's batched transaction (ClaimBatch), the entity's record is
// refreshed, the account's attribution written with the chosen baseline
// (the reclaim's persist_record and write_claim) and an audit event added
// (its failure ignored). After each commit the batch's claim files are
// written; their failures are ignored. Writes no journal row, mutes no
// watcher path, logs nothing.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "library/cloud/reclaim_types.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// Applies the decisions in order under the caller's DbState lock. A
// deferral adds nothing; a decision on an entity the account already
// attributes is dropped without a row; a failing check or write adds one
// error row (relPath the decision's) and leaves the database as it was:
//   "候选路径不属于该空间目录"    relPath not under ".spaces/<workspaceId>/"
//   "库记录不存在"                no record at relPath
//   library::entity_path's text
//   "库实体已不存在"              the entity is no directory (links followed)
//   "云端技能 slug 与本地目录不一致"
//   build_library_skill_record's text
//   "本地内容已变化，请重新扫描后确认"
//   "云端技能或版本信息不完整"    a cloud or version id or hash blank
//   "基线版本不在云端版本列表中", "最新版本不在云端版本列表中"
//                                 (only when base and latest differ)
//   "该云端技能已关联到其他本地实体"
//   the database's, persist_record's or write_claim's text.
// Fails as a whole only with "库目录不可用: {system error}" when the root
// cannot be resolved canonically, before any decision.
Result<CloudReclaimReport> confirm_inner(db::Connection& conn,
                                         const std::filesystem::path& library_root,
                                         std::string_view owner_user_id,
                                         const std::vector<CloudClaimConfirmation>& decisions);

}  // namespace tarnix::library::cloud
