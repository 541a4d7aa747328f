/*
 * Runs the user's claim decisions through the engine as one call and answers its report as JSON.
 */
#include "commands/cloud/confirm.h"

#include <string>
#include <vector>

#include "db/db.h"
#include "library/cloud/confirm.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
namespace engine = ::tarnix::library::cloud;

}  // namespace

void register_confirm_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "confirm_library_cloud_claims", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(auto decisions,
                   inv.arg<std::vector<engine::CloudClaimConfirmation>>("decisions"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        // Taken last, once arguments and states are resolved, and held while confirm_inner handles
        // the decisions, so the whole list is processed under a single change lock.
        TARNIX_TRY(auto guard, state->lock(db::Access::Change));
        TARNIX_TRY(auto report, engine::confirm_inner(guard.get(), root->path, owner, decisions));
        Json out;
        to_json(out, report);
        return out;
      });
}

}  // namespace tarnix::commands::cloud
