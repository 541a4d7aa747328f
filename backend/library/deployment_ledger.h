// The deployment ledger: this device's wishes to restore agent deployments
// that another account's deployment pushed off their path.
//
// An agent skills path holds one deployment at a time, yet several accounts
// signed in on one device may each want their own entity there. When a
// deployment is displaced, every other account attributed to the displaced
// entity gets a wish (a `deployment_intents` row keyed by device key,
// account and target path); a wish is deleted once that account's entity is
// back at the path. Wishes carry the device key (library/device.h), so a
// library or data directory copied to another machine never acts on them.
// Only agent deployments are covered; project copies never change owner.
//
// The statements on `deployment_intents` live in
// db/local_management/deployment_intents.h. All operations
// run on the caller's connection while the caller holds the DbState lock,
// file work included; none takes a lock of its own. Database failures are
// reported with the database layer's text (db::DbError::display) unless a
// text below wraps them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/local_management/deployment_intents.h"
#include "db/sqlite.h"
#include "library/guard.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::deployment_ledger {

// One wish as stored. `mode` reads "copy" as copy and any other text as
// symlink.
using IntentRecord = db::local_management::DeploymentIntent;

// What a reconcile did with the wishes it read.
struct ReconcileReport {
  std::uint64_t restored = 0;   // the owner's entity was put back at the path
  std::uint64_t skipped = 0;    // another account's wish, or the entity is no longer the owner's
  std::uint64_t satisfied = 0;  // already fulfilled; the wish was deleted
  std::uint64_t refused = 0;    // the target may not be replaced, or restoring it failed

  bool operator==(const ReconcileReport&) const = default;
};

// {"restored","skipped","satisfied","refused"} in this order.
void to_json(json::Json& out, const ReconcileReport& report);

// Records, for the displaced deployment, one wish per account attributed to
// its entity other than `acting_account` (every attributed account when
// none acts). An existing wish for the same device, account and path is
// left exactly as it was. A deployment without agent instance id or tool
// type (a project copy) records nothing. Error "无法写入部署意图: {error}".
Result<void> record_displacement(db::Connection& conn, std::string_view device_key,
                                 const records::DeploymentRecord& displaced,
                                 const std::optional<std::string>& acting_account);

// Deletes the wish of this device, account and target path, if any.
// Error "无法清除部署意图: {error}".
Result<void> forget_intent(db::Connection& conn, std::string_view device_key,
                           std::string_view owner_user_id, std::string_view target_path);

// This device's wishes ordered by target path, then account. Errors
// "无法读取部署意图: {error}" (query) and "无法解析部署意图: {error}" (a row).
Result<std::vector<IntentRecord>> list_intents(db::Connection& conn, std::string_view device_key);

// Restores `owner_user_id`'s wishes on this device, one by one in listed
// order: another account's wish is skipped; a wish whose entity row is gone
// is deleted (no count); one whose entity is no longer attributed to the
// owner is skipped; one already in place (a row of the wanted entity at the
// path, and a link to the entity for a link row or a real directory for a
// copy row) is deleted and counted satisfied. Any other target is checked
// against ReplacePolicy Strict (no row at the path) or Recorded with the
// row's mode, and replaced through replace_deployment_with_policy (counted
// restored); a copy deployment there that holds edits of its own
// (copy_holds_edits against its entity's content hash) is refused instead,
// so that a restore never discards what the user changed. A refusal, and any failure while handling
// one wish, counts it refused (logged), keeps its row and goes on with the next; restores already
// made stay. Fails only when the wishes cannot be listed.
Result<ReconcileReport> reconcile(db::Connection& conn, const std::filesystem::path& library_root,
                                  std::string_view device_key, std::string_view owner_user_id,
                                  fs_seam::FileSystem& fs = fs_seam::real_fs());

// Whether the copy deployment `row`, standing at its target as a real
// directory, holds changes of its own: library::store::
// derive_copy_deployment_status of its deployed hash, the target's current
// content hash and `library_hash` is "locally_modified" or "diverged", or
// the target holds entries its manifest leaves out (deploy::
// entries_outside_manifest: a .git directory, build output).
// Fails with the manifest builder's text when the target cannot be read.
// Changes nothing.
Result<bool> copy_holds_edits(const records::DeploymentRecord& row, std::string_view library_hash);

// Replaces whatever is at `target_path` by a link to `entity_dir` (a copy
// when the link cannot be made), library::deploy::replace_link_with under
// `policy`, after muting the watcher for the target. The entity's manifest
// is built first (its error returned, nothing touched). Inside the file
// replacement one transaction deletes the `displaced` row (if given),
// inserts a new agent row for `library_skill_id` at the target (health ok,
// the manifest's content hash, the mode made and its fallback reason),
// records the displacement for the other accounts (if a row was given) and
// forgets `acting_account`'s wish at the path (if an account is given).
// When that fails the old target is put back. Errors:
// "无法开启归宿对齐事务: {error}", "归宿对齐事务提交失败: {error}", the
// database's, the ledger's, the guard's and replace_link_with's texts.
Result<void> replace_deployment_with_policy(
    db::Connection& conn, const std::filesystem::path& entity_dir, std::string_view device_key,
    const std::optional<std::string>& acting_account, std::string_view library_skill_id,
    const std::filesystem::path& target_path, std::string_view agent_instance_id,
    std::string_view tool_type, const std::optional<records::DeploymentRecord>& displaced,
    guard::ReplacePolicy policy, fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deployment_ledger
