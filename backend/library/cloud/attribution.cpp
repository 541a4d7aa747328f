#include "library/cloud/attribution.h"

#include <utility>

#include "db/local_management/attributions.h"
#include "db/local_management/skills.h"
#include "library/identity_index.h"
#include "library/paths.h"
#include "library/store.h"

namespace tarnix::library::cloud {

namespace {

using ::tarnix::records::CloudWorkspaceType;
using ::tarnix::records::LibrarySkillRecord;
using ::tarnix::records::SkillDisplayStyle;
using ::tarnix::records::SkillIconSource;

namespace lm = db::local_management;
namespace store = ::tarnix::library::store;

constexpr std::string_view kMissingEntityText = "待上传的库实体不存在";
constexpr std::string_view kNotPlacedText = "技能尚未落位目标空间，请重新发起上传";
constexpr std::string_view kOtherCloudSkillText =
    "该技能已归属其他云端身份，请先移出本地库后再重新发布";

// The library skill the account binds to the cloud skill, and whether its
// listing agrees with the cloud before anything is changed: no attribution,
// no stored listing hash, or one equal to the record's current hash.
struct BoundSkill {
  LibrarySkillRecord record;
  bool listing_in_sync = true;
};

Result<std::optional<BoundSkill>> find_bound_skill(db::Connection& conn,
                                                   std::string_view owner_user_id,
                                                   std::string_view cloud_skill_id) {
  TARNIX_TRY(auto record,
             db::to_result(lm::load_library_skill_by_cloud(conn, owner_user_id, cloud_skill_id)));
  if (!record) return std::optional<BoundSkill>();
  const std::string hash_before = store::compute_listing_hash(*record);
  TARNIX_TRY(auto attribution,
             db::to_result(lm::load_library_skill_attribution(conn, record->id, owner_user_id)));
  BoundSkill bound{std::move(*record), true};
  if (attribution && attribution->listing_hash) {
    bound.listing_in_sync = *attribution->listing_hash == hash_before;
  }
  return std::optional<BoundSkill>(std::move(bound));
}

// The cover writes of apply_cloud_skill_cover_inner, in the caller's
// transaction.
Result<void> write_cover(db::Connection& conn, const BoundSkill& bound,
                         std::string_view owner_user_id,
                         const std::optional<std::string>& cover_blob_ref,
                         std::optional<SkillDisplayStyle> style) {
  TARNIX_CHECK(db::to_result(lm::set_library_skill_cover(conn, bound.record.id, cover_blob_ref)));
  if (style) {
    TARNIX_CHECK(db::to_result(lm::set_library_skill_display_style(conn, bound.record.id, *style)));
  }
  if (bound.listing_in_sync) {
    TARNIX_CHECK(mark_library_listing_synced(conn, bound.record.id, owner_user_id));
  }
  return Ok();
}

}  // namespace

Result<void> mark_library_listing_synced(db::Connection& conn, std::string_view library_skill_id,
                                         std::string_view owner_user_id) {
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Ok();
  return db::to_result(lm::set_library_attribution_listing_hash(
      conn, library_skill_id, owner_user_id, store::compute_listing_hash(*record)));
}

Result<bool> apply_cloud_skill_icon_inner(db::Connection& conn, std::string_view owner_user_id,
                                          std::string_view cloud_skill_id, std::string_view icon) {
  TARNIX_TRY(auto bound, find_bound_skill(conn, owner_user_id, cloud_skill_id));
  if (!bound) return false;
  TARNIX_CHECK(db::to_result(lm::set_library_skill_icon(conn, bound->record.id, std::string(icon),
                                                        SkillIconSource::Custom)));
  if (bound->listing_in_sync) {
    TARNIX_CHECK(mark_library_listing_synced(conn, bound->record.id, owner_user_id));
  }
  return true;
}

Result<bool> apply_cloud_skill_cover_inner(db::Connection& conn, std::string_view owner_user_id,
                                           std::string_view cloud_skill_id,
                                           const std::optional<std::string>& cover_blob_ref,
                                           const std::optional<std::string>& display_style) {
  TARNIX_TRY(auto bound, find_bound_skill(conn, owner_user_id, cloud_skill_id));
  if (!bound) return false;
  std::optional<SkillDisplayStyle> style;
  if (display_style) {
    TARNIX_TRY(style, SkillDisplayStyle::parse(*display_style));
  }
  if (!conn.is_autocommit()) {
    TARNIX_CHECK(write_cover(conn, *bound, owner_user_id, cover_blob_ref, style));
    return true;
  }
  auto transaction = db::Transaction::begin(conn, "DEFERRED");
  if (!transaction) return Err(db::DbError(transaction.error()).to_error());
  // Left uncommitted, the transaction rolls back.
  TARNIX_CHECK(write_cover(conn, *bound, owner_user_id, cover_blob_ref, style));
  if (auto committed = transaction->commit(); !committed) {
    return Err(db::DbError(committed.error()).to_error());
  }
  return true;
}

Result<void> complete_library_skill_claim_inner(
    db::Connection& conn, std::string_view owner_user_id, std::string_view library_skill_id,
    std::string_view cloud_skill_id, std::string_view cloud_version_id,
    std::string_view manifest_content_hash, std::string_view workspace_id,
    CloudWorkspaceType workspace_type,
    const std::optional<std::set<std::string>>& visible_workspace_ids) {
  TARNIX_TRY(auto current, db::to_result(lm::load_library_skill_attribution(conn, library_skill_id,
                                                                            owner_user_id)));
  std::optional<LibrarySkillRecord> record;
  if (current) {
    // Without a set of visible workspaces the projection keeps the
    // attribution, so only a given set can open the re-attribution.
    const bool current_visible =
        store::project_library_attribution(current, visible_workspace_ids).has_value();
    if (!current_visible && visible_workspace_ids->contains(std::string(workspace_id))) {
      // Re-attribution to the visible workspace: only for a library skill
      // already placed in that workspace's space.
      TARNIX_TRY(record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
      if (!record) return Err(ErrorCode::UploadEntityMissing, {}, std::string(kMissingEntityText));
      TARNIX_TRY(auto expected, library::space_rel_path(workspace_id, record->slug));
      if (record->rel_path != expected)
        return Err(ErrorCode::SkillNotPlacedInSpace, {}, std::string(kNotPlacedText));
    } else if (current->cloud_skill_id != cloud_skill_id) {
      return Err(ErrorCode::ClaimedByOtherCloudSkill, {}, std::string(kOtherCloudSkillText));
    }
  }
  if (!record) {
    TARNIX_TRY(record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  }
  // The attribution table has no foreign key to the library: without this
  // check a claim could bind the cloud skill to a library skill that does
  // not exist.
  if (!record) return Err(ErrorCode::UploadEntityMissing, {}, std::string(kMissingEntityText));

  TARNIX_CHECK(db::to_result(lm::upsert_library_skill_claim(
      conn, library_skill_id, owner_user_id,
      {cloud_skill_id, workspace_id, workspace_type, cloud_version_id, manifest_content_hash})));
  return mark_library_listing_synced(conn, library_skill_id, owner_user_id);
}

Result<void> clear_attribution(db::Connection& conn, const std::filesystem::path& library_root,
                               std::string_view owner_user_id, std::string_view library_skill_id,
                               fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (auto deleted =
          conn.execute("DELETE FROM library_skill_attributions WHERE library_skill_id = ?1 AND "
                       "owner_user_id = ?2",
                       library_skill_id, owner_user_id);
      !deleted) {
    return Err(db::DbError(deleted.error()).to_error());
  }
  if (record) {
    // The row is gone either way; a claim left behind is swept by the next
    // refresh of this account.
    (void)identity_index::remove_attribution(library_root, record->rel_path, owner_user_id, fs);
    // The account's choice holds until it links the entity again: the
    // reclaim passes over a marked entity.
    TARNIX_CHECK(identity_index::mark_unbound(library_root, record->rel_path, owner_user_id, fs));
  }
  return Ok();
}

}  // namespace tarnix::library::cloud
