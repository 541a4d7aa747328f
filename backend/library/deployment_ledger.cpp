/*
 * Keeps a device's wishes to bring back displaced agent deployments and acts on them. Reconciling
 * lists the wishes once, then takes each of the given owner's through lookup, an in-place check, a
 * policy check and an edit check before replacing the target. The replacement swaps files and rows
 * together: its transaction runs as a callback inside the file replacement, so rows and disk
 * succeed or fail as one. That transaction also writes new wishes for the accounts whose entity
 * was pushed off and clears the acting account's own wish.
 */
#include "library/deployment_ledger.h"

#include <utility>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/paths.h"
#include "library/store.h"
#include "records/portable_path.h"
#include "util/log.h"
#include "util/timefmt.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployment_ledger {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using guard::ReplacePolicy;
using guard::TargetState;
using records::DeploymentMode;
using records::DeploymentRecord;

namespace {

constexpr std::string_view kDeploymentLedgerLogTarget = "tarnix_lib::library::deployment_ledger";

// Whether the deployment already at the wish's path is the wanted entity in
// the shape its row records.
Result<bool> wish_in_place(const std::optional<DeploymentRecord>& row,
                           std::string_view library_skill_id, const fs::path& target,
                           const fs::path& entity_dir, fs_seam::FileSystem& fs) {
  // Without a row for this entity the wish is not in place, even if a correct link already stands
  // on disk; it then goes on to the replacement, which writes the missing row.
  if (!row || row->library_skill_id != library_skill_id) return false;
  if (row->mode == DeploymentMode::Symlink) return guard::symlink_points_to(target, entity_dir, fs);
  TARNIX_TRY(const TargetState state, guard::classify_target(target, entity_dir, fs));
  // A copy row is satisfied by any real directory; its content is not compared, so an edited copy
  // of the wanted entity still counts as in place.
  return state == TargetState::RealDir;
}

// Forgotten is kept apart from Satisfied because both delete the wish but only Satisfied has a
// counter in the report.
enum class WishOutcome { Restored, Skipped, Satisfied, Refused, Forgotten };

// Handles one of `owner`'s wishes; an error is this wish's failure only.
Result<WishOutcome> handle_wish(db::Connection& conn, const fs::path& library_root,
                                std::string_view device_key, std::string_view owner,
                                const IntentRecord& wish, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto skill, db::to_result(lm::load_library_skill(conn, wish.library_skill_id)));
  if (!skill) {
    TARNIX_CHECK(forget_intent(conn, device_key, owner, wish.target_path));
    return WishOutcome::Forgotten;
  }
  TARNIX_TRY(auto attribution,
             db::to_result(lm::load_library_skill_attribution(conn, skill->id, owner)));
  // The wish row stays, so a later reconcile can still honour it if the entity is attributed to
  // this owner again.
  if (!attribution) return WishOutcome::Skipped;

  // The lookup goes by path alone, so the row may belong to a different skill than the wished one;
  // the steps below depend on that difference.
  TARNIX_TRY(auto row, db::to_result(lm::load_deployment_by_path(conn, wish.target_path)));
  TARNIX_TRY(const fs::path entity_dir, entity_path(library_root, skill->rel_path));
  const fs::path target(wish.target_path);

  TARNIX_TRY(const bool in_place, wish_in_place(row, skill->id, target, entity_dir, fs));
  if (in_place) {
    TARNIX_CHECK(forget_intent(conn, device_key, owner, wish.target_path));
    return WishOutcome::Satisfied;
  }

  // The policy follows what the ledger knows of the target: a row vouches for a placement of its
  // recorded mode, while no row means nothing there is known to be the library's.
  const ReplacePolicy policy = row ? ReplacePolicy::recorded(row->mode) : ReplacePolicy::strict();
  TARNIX_TRY(const TargetState state, guard::classify_target(target, entity_dir, fs));
  if (!guard::preflight_replace(state, policy)) return WishOutcome::Refused;
  // A copy row of the wished skill with a real directory has already returned as satisfied, so the
  // copy examined here belongs to another skill. Its edits must be looked for before the
  // replacement takes the directory away.
  if (row && row->mode == DeploymentMode::Copy && state == TargetState::RealDir) {
    TARNIX_TRY(auto owner_skill,
               db::to_result(lm::load_library_skill(conn, row->library_skill_id)));
    // The comparison needs the hash of the skill that owns the copy, not of the wished one. If
    // that skill's row is gone, the deployed hash stands in, as though the library had not changed
    // since the copy was made.
    const std::string library_hash = owner_skill ? owner_skill->content_hash : row->deployed_hash;
    TARNIX_TRY(const bool edited, copy_holds_edits(*row, library_hash));
    if (edited) return WishOutcome::Refused;
  }

  // Example: A wishes X back at a path now held by Y. The call deletes Y's row, inserts X's,
  // writes wishes for Y to its attributed accounts other than A, and forgets A's wish. The wish's
  // stored mode is not passed on: a link is tried first, a copy only as fallback.
  TARNIX_CHECK(replace_deployment_with_policy(conn, entity_dir, device_key, std::string(owner),
                                              skill->id, target, wish.agent_instance_id,
                                              wish.tool_type, row, policy, fs));
  return WishOutcome::Restored;
}

}  // namespace

void to_json(json::Json& out, const ReconcileReport& report) {
  out = json::Json::object();
  out["restored"] = report.restored;
  out["skipped"] = report.skipped;
  out["satisfied"] = report.satisfied;
  out["refused"] = report.refused;
}

Result<void> record_displacement(db::Connection& conn, std::string_view device_key,
                                 const DeploymentRecord& displaced,
                                 const std::optional<std::string>& acting_account) {
  // Success, not an error, so that the caller's transaction carries on; the check also guards the
  // two dereferences below.
  if (!displaced.agent_instance_id || !displaced.tool_type) return {};
  auto written = lm::insert_deployment_intents(
      conn, device_key, displaced.target_path, displaced.library_skill_id,
      *displaced.agent_instance_id, *displaced.tool_type, displaced.mode, acting_account);
  if (!written) return Err(written.error().to_error().with_context("无法写入部署意图: "));
  return {};
}

Result<void> forget_intent(db::Connection& conn, std::string_view device_key,
                           std::string_view owner_user_id, std::string_view target_path) {
  auto deleted = lm::delete_deployment_intent(conn, device_key, owner_user_id, target_path);
  if (!deleted) return Err(deleted.error().to_error().with_context("无法清除部署意图: "));
  return {};
}

Result<std::vector<IntentRecord>> list_intents(db::Connection& conn, std::string_view device_key) {
  auto rows = lm::list_deployment_intents(conn, device_key);
  if (!rows) return Err(rows.error().to_error().with_context("无法读取部署意图: "));
  std::vector<IntentRecord> intents;
  intents.reserve(rows->size());
  for (auto& row : *rows) {
    // A single unreadable row fails the whole listing, and with it a reconcile, before any wish
    // has been acted on.
    if (!row) return Err(row.error().to_error().with_context("无法解析部署意图: "));
    intents.push_back(std::move(*row));
  }
  return intents;
}

Result<bool> copy_holds_edits(const DeploymentRecord& row, std::string_view library_hash) {
  TARNIX_TRY(const auto current, content::build_manifest(fs::path(row.target_path)));
  const auto status =
      store::derive_copy_deployment_status(row.deployed_hash, current.content_hash, library_hash);
  // Any other status is not yet an answer: the hashes cannot show entries that the manifest omits,
  // so those are checked separately below.
  if (status == records::DeploymentStatus::LocallyModified ||
      status == records::DeploymentStatus::Diverged) {
    return true;
  }
  // What the manifest leaves out (a .git directory, build output) was put
  // there by the user and would go with the copy.
  TARNIX_TRY(const auto outside, deploy::entries_outside_manifest(fs::path(row.target_path)));
  return !outside.empty();
}

Result<ReconcileReport> reconcile(db::Connection& conn, const fs::path& library_root,
                                  std::string_view device_key, std::string_view owner_user_id,
                                  fs_seam::FileSystem& fs) {
  // The list is a snapshot: wishes that a restore writes for other accounts during the loop are
  // not visited in this run.
  TARNIX_TRY(const auto wishes, list_intents(conn, device_key));
  ReconcileReport report;
  for (const auto& wish : wishes) {
    if (wish.owner_user_id != owner_user_id) {
      ++report.skipped;
      continue;
    }
    auto outcome = handle_wish(conn, library_root, device_key, owner_user_id, wish, fs);
    if (!outcome) {
      // One wish that cannot be handled must not hold back the others.
      log::warn(kDeploymentLedgerLogTarget, "部署意图恢复失败 {}: {}", wish.target_path,
                outcome.error());
      ++report.refused;
      continue;
    }
    // The counters need not add up to the number of wishes. Four wishes, one of another account,
    // one whose entity row is gone, one in place and one refused, give skipped 1, satisfied 1,
    // refused 1 and restored 0.
    switch (*outcome) {
      case WishOutcome::Restored:
        ++report.restored;
        break;
      case WishOutcome::Skipped:
        ++report.skipped;
        break;
      case WishOutcome::Satisfied:
        ++report.satisfied;
        break;
      case WishOutcome::Refused:
        ++report.refused;
        break;
      case WishOutcome::Forgotten:
        break;
    }
  }
  return report;
}

Result<void> replace_deployment_with_policy(
    db::Connection& conn, const fs::path& entity_dir, std::string_view device_key,
    const std::optional<std::string>& acting_account, std::string_view library_skill_id,
    const fs::path& target_path, std::string_view agent_instance_id, std::string_view tool_type,
    const std::optional<DeploymentRecord>& displaced, ReplacePolicy policy,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto manifest, content::build_manifest(entity_dir));
  // Muted before the first change at the target, so that the watcher does not take this
  // replacement for an outside edit.
  watcher::suppress_self_write_echo({target_path});

  // Captures by reference, so it must run before this function returns; replace_link_with calls it
  // with the path and mode actually made, which may be a copy although a link was wanted.
  auto commit = [&](const fs::path& placed, DeploymentMode mode,
                    const std::optional<std::string>& fallback_reason) -> Result<void> {
    DeploymentRecord record;
    const std::string now = timefmt::rfc3339_now();
    record.id = uuid::uuid_v4();
    record.library_skill_id = std::string(library_skill_id);
    record.target_path = records::portable_path_string(placed);
    record.scope = records::DeploymentScope::AgentGlobal;
    record.agent_instance_id = std::string(agent_instance_id);
    record.tool_type = std::string(tool_type);
    record.mode = mode;
    record.deployed_hash = manifest.content_hash;
    record.health_status = records::DeploymentStatus::Ok;
    record.fallback_reason = fallback_reason;
    record.last_checked_at = now;
    record.created_at = now;
    record.updated_at = now;

    auto tx = db::Transaction::begin(conn);
    if (!tx) return Err(db::DbError(tx.error()).to_error().with_context("无法开启归宿对齐事务: "));
    // The old row goes before the new one comes in, since a path holds one deployment at a time.
    // An error from here on returns without a commit and makes replace_link_with put the old
    // target back.
    if (displaced) TARNIX_CHECK(db::to_result(lm::delete_deployment(conn, displaced->id)));
    TARNIX_CHECK(db::to_result(lm::insert_deployment(conn, record)));
    if (displaced) TARNIX_CHECK(record_displacement(conn, device_key, *displaced, acting_account));
    if (acting_account) {
      // Done in the same transaction as the insert, so the wish cannot vanish while the placement
      // that fulfils it fails.
      TARNIX_CHECK(forget_intent(conn, device_key, *acting_account, record.target_path));
    }
    if (auto committed = tx->commit(); !committed) {
      return Err(db::DbError(committed.error()).to_error().with_context("归宿对齐事务提交失败: "));
    }
    return {};
  };
  // The old placement is the library's to delete only as the library placed
  // it (its deployed content, or its skill's content now); anything else in
  // it goes to the Trash.
  std::vector<std::string> library_hashes{manifest.content_hash};
  if (displaced) {
    library_hashes.push_back(displaced->deployed_hash);
    // A failed lookup or a missing skill is tolerated: the list just lacks one hash, so more of
    // the old content goes to the Trash instead of being deleted.
    if (auto owner = lm::load_library_skill(conn, displaced->library_skill_id); owner && *owner) {
      library_hashes.push_back((*owner)->content_hash);
    }
  }
  // With entity hash h1, a displaced copy deployed as h2 and its skill now at h3, the list is h1,
  // h2, h3; an old directory hashing to h4 is not recognised as the library's.
  return deploy::replace_link_with(entity_dir, target_path, /*allow_copy_fallback=*/true, policy,
                                   commit, fs, library_hashes);
}

}  // namespace tarnix::library::deployment_ledger
