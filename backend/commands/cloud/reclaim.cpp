/*
 * Starts the engine's reconciliation of one account's claims with the workspaces the interface
 * supplies, and answers the engine's report as JSON.
 */
#include "commands/cloud/reclaim.h"

#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "library/cloud/reclaim.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
namespace engine = ::tarnix::library::cloud;

}  // namespace

void register_reclaim_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("reconcile_library_cloud_claims", Mode::Async,
                 [](const Invocation& inv) -> Result<Json> {
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto workspaces,
                              inv.arg<std::vector<engine::CloudReclaimWorkspace>>("workspaces"));
                   TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
                   // The engine gets the DbState rather than a guard, so this handler holds no
                   // lock across the call. The workspace list is moved in and must not be used
                   // afterwards.
                   TARNIX_TRY(auto report, engine::reconcile_library_cloud_claims(
                                               *state, root->path, owner, std::move(workspaces)));
                   Json out;
                   // Fills `out` in place from the report, whose JSON form is defined with its
                   // type.
                   to_json(out, report);
                   return out;
                 });
}

}  // namespace tarnix::commands::cloud
