/*
 * Two commands that act on deployments beyond a single skill: one moves agent placements from a
 * source skill to a target, the other brings this device's placements back in line with the
 * intents recorded for an account. Each handler reads its arguments and the shared database,
 * library root and device key, then calls a body that locks the database for a change and runs the
 * engine function of the same name. The engine's report is returned as JSON.
 */
#include "commands/deployments/rehome.h"

#include "library/device.h"
#include "library/library_root.h"

namespace tarnix::commands::deployments {

namespace fs = std::filesystem;
namespace ledger = library::deployment_ledger;

// Takes the plain database lock rather than `lock_for_skill`, so this layer does not check that
// either id names a record; that is left to the engine. `source_id` and `target_id` have the same
// type and only their order tells them apart: swapping them would reverse the move.
Result<RehomeOutcome> rehome_library_skill_deployments(
    db::DbState& db, const fs::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  return library::deployments::rehome_library_skill_deployments(*conn, library_root, device_key,
                                                                source_id, target_id, owner, fs);
}

// There is no skill id to look up, as the work is chosen by device and owner. One lock spans the
// whole reconciliation, so other users of this connection wait until it ends.
Result<ledger::ReconcileReport> reconcile_deployment_intents(db::DbState& db,
                                                             const fs::path& library_root,
                                                             std::string_view device_key,
                                                             std::string_view owner,
                                                             fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  return library::deployments::reconcile_deployment_intents(*conn, library_root, device_key, owner,
                                                            fs);
}

void register_rehome_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("rehome_library_skill_deployments", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto source, inv.arg<std::string>("sourceLibrarySkillId"));
                   TARNIX_TRY(auto target, inv.arg<std::string>("targetLibrarySkillId"));
                   // Optional here, and an absent owner reaches the engine as an empty optional,
                   // not as an empty string.
                   TARNIX_TRY(auto owner, inv.opt<std::string>("ownerUserId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
                   TARNIX_TRY(auto outcome, rehome_library_skill_deployments(
                                                *db, root->path, key->key, source, target, owner));
                   return json::Json(outcome);
                 });
  dispatcher.add("reconcile_deployment_intents", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   // Required, unlike in the rehome command: the intents to reconcile are selected
                   // by account, so a call without an owner fails before any state is looked up.
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
                   TARNIX_TRY(auto report,
                              reconcile_deployment_intents(*db, root->path, key->key, owner));
                   return json::Json(report);
                 });
}

}  // namespace tarnix::commands::deployments
