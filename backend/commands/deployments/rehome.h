// The IPC commands `rehome_library_skill_deployments` (moving the agent
// placements of one library skill onto another) and
// `reconcile_deployment_intents` (restoring this device's deployment intents
// of one account); the protocol is library/deployments/rehome.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/db.h"
#include "ipc/dispatcher.h"
#include "library/deployment_ledger.h"
#include "library/deployments/rehome.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::deployments {

// The rehome's answer (library/deployments/rehome.h).
using ::tarnix::library::deployments::RehomeOutcome;

// The command body: locks the database ("poisoned lock: another task failed
// inside") and runs library::deployments::rehome_library_skill_deployments,
// which journals the rehome when it has agent placements to move.
Result<RehomeOutcome> rehome_library_skill_deployments(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    std::string_view source_id, std::string_view target_id, const std::optional<std::string>& owner,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The command body of `reconcile_deployment_intents`: locks the database and
// runs library::deployments::reconcile_deployment_intents, which journals
// the reconciliation when this device holds intents of `owner`.
Result<tarnix::library::deployment_ledger::ReconcileReport> reconcile_deployment_intents(
    db::DbState& db, const std::filesystem::path& library_root, std::string_view device_key,
    std::string_view owner, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers (async):
//   rehome_library_skill_deployments  sourceLibrarySkillId: string;
//                                     targetLibrarySkillId: string; ownerUserId: string?;
//                                     state, libraryRoot, deviceKey
//   reconcile_deployment_intents      ownerUserId: string; state, libraryRoot, deviceKey
void register_rehome_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::deployments
