/*
 * Turns the user's answers about reclaim candidates into claims. confirm_inner resolves the
 * library root and walks the decisions in order; confirm_one tests one of them with reads alone
 * and starts writing once the tests have passed. A failed test comes back as a value, which
 * confirm_inner files as an error row, while a failed write is filed by confirm_one itself,
 * because the batch then has that entity open. Success rows reach the report through a callback
 * handed to the batch, so the report is ready after finish().
 */
#include "library/cloud/confirm.h"

#include <system_error>
#include <utility>

#include "db/local_management/attributions.h"
#include "db/local_management/skills.h"
#include "library/adopt/adopt.h"
#include "library/cloud/reclaim.h"
#include "library/library_root.h"
#include "library/missing.h"
#include "library/paths.h"
#include "util/fs_seam.h"
#include "util/utf8.h"

namespace tarnix::library::cloud {

namespace fs = std::filesystem;
namespace lm = ::tarnix::db::local_management;
using json::Json;

namespace {

bool blank(std::string_view text) {
  return utf8::trim(text).empty();
}

// One "associate" decision: the failure of a check, or nothing when it was
// dropped or handed to `batch` (which files its claim or its failure).
std::optional<Error> confirm_one(db::Connection& conn, const fs::path& root,
                                 std::string_view owner_user_id,
                                 const CloudClaimConfirmation& decision, ClaimBatch& batch) {
  // The closing slash makes the workspace match whole: with workspace "w1", ".spaces/w1/notes"
  // passes and ".spaces/w10/notes" does not.
  const std::string prefix =
      std::string(::tarnix::library::kSpacesDir) + "/" + decision.workspace_id + "/";
  if (!decision.rel_path.starts_with(prefix)) return Error("候选路径不属于该空间目录");

  auto stored = lm::load_library_skill_by_rel_path(conn, decision.rel_path);
  if (!stored) return stored.error().to_error();
  if (!*stored) return library::record_missing();
  const LibrarySkillRecord& record = **stored;

  auto dir = ::tarnix::library::entity_path(root, record.rel_path);
  if (!dir) return dir.error();
  std::error_code ec;
  if (!fs::is_directory(*dir, ec))
    return Error(ErrorCode::ClaimEntityMissing, {}, "库实体已不存在");

  const std::string_view slug =
      std::string_view(record.rel_path).substr(record.rel_path.rfind('/') + 1);
  if (slug != decision.cloud_slug && !is_upload_suffixed_slug(decision.cloud_slug, slug)) {
    return Error("云端技能 slug 与本地目录不一致");
  }

  auto rebuilt =
      ::tarnix::library::adopt::build_library_skill_record(*dir, record.rel_path, record.slug);
  if (!rebuilt) return rebuilt.error();
  // Compared with the hash built from the files just now, not with the stored one, so an edit made
  // since the scan is noticed even when the record has not caught up.
  if (rebuilt->first.content_hash != decision.local_hash) {
    return Error(ErrorCode::ClaimContentChanged, {}, "本地内容已变化，请重新扫描后确认");
  }

  if (blank(decision.cloud_skill_id) || blank(decision.base_version_id) ||
      blank(decision.base_hash) || blank(decision.latest_version_id) ||
      blank(decision.latest_hash)) {
    return Error("云端技能或版本信息不完整");
  }
  const CloudVersionRef base = decision.base();
  const CloudVersionRef latest = decision.latest();
  // When both name the same version the list is not consulted and may be empty; with base 2 and
  // latest 5 both must be in it.
  if (!base.same_version(latest)) {
    if (!contains_version(decision.versions, base)) return Error("基线版本不在云端版本列表中");
    if (!contains_version(decision.versions, latest)) return Error("最新版本不在云端版本列表中");
  }

  auto attribution = lm::load_library_skill_attribution(conn, record.id, owner_user_id);
  if (!attribution) return attribution.error().to_error();
  if (*attribution) return std::nullopt;  // already attributed: dropped

  auto holder = lm::load_library_skill_by_cloud(conn, owner_user_id, decision.cloud_skill_id);
  if (!holder) return holder.error().to_error();
  if (*holder && (*holder)->id != record.id)
    return Error(ErrorCode::ClaimCloudSkillTaken, {}, "该云端技能已关联到其他本地实体");

  // From here on a failure goes to fail_entity and the function returns nothing; returning the
  // error as well would file the same entity twice.
  if (!batch.begin_entity(decision.rel_path)) return std::nullopt;
  if (auto persisted =
          persist_record(conn, record, rebuilt->first, /*is_new=*/false, decision.local_hash);
      !persisted) {
    batch.fail_entity(decision.rel_path, persisted.error());
    return std::nullopt;
  }
  if (auto claimed =
          write_claim(conn, record, owner_user_id, decision.workspace_id, decision.workspace_type,
                      decision.cloud_skill_id, base, latest, decision.listing);
      !claimed) {
    batch.fail_entity(decision.rel_path, claimed.error());
    return std::nullopt;
  }
  record_link_recovered(conn, record, decision.cloud_skill_id, "confirmed",
                        decision.base_version_id, decision.workspace_id);
  // The row is built by value now, since the stored record dies with this call while the callback
  // may run later. The callback moves the row out, so it is good for one run.
  batch.keep_entity(
      decision.rel_path,
      [row = CloudClaimedSkill{record.rel_path, record.slug, decision.workspace_id,
                               decision.cloud_skill_id, decision.base_version_id,
                               decision.base_version_no, "confirmed"}](
          CloudReclaimReport& out) mutable { out.claimed.push_back(std::move(row)); },
      record.id);
  return std::nullopt;
}

}  // namespace

Result<CloudReclaimReport> confirm_inner(db::Connection& conn, const fs::path& library_root,
                                         std::string_view owner_user_id,
                                         const std::vector<CloudClaimConfirmation>& decisions) {
  auto canonical = fs_seam::real_fs().canonicalize(library_root);
  if (!canonical) return Err("库目录不可用: " + canonical.error().reason());
  const RelaxedCommits relaxed(conn);
  CloudReclaimReport report;
  ClaimBatch batch(conn, *canonical, owner_user_id, report);
  for (const auto& decision : decisions) {
    if (decision.action != ClaimAction::Associate) continue;
    if (auto failed = confirm_one(conn, *canonical, owner_user_id, decision, batch)) {
      batch.entity_error(decision.rel_path, std::move(*failed));
    }
  }
  // Must run before the return, which builds the result from the report while the batch still
  // exists: rows added later would be lost.
  batch.finish();
  return report;
}

}  // namespace tarnix::library::cloud
