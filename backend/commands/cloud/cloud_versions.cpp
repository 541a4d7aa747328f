/*
 * Passes the interface's observed cloud versions to the engine in one batch.
 */
#include "commands/cloud/cloud_versions.h"

#include <vector>

#include "library/cloud/versions.h"

namespace tarnix::commands::cloud {

namespace engine = ::tarnix::library::cloud;

void register_cloud_version_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("observe_library_cloud_versions", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(
                       auto observations,
                       inv.arg<std::vector<engine::LibraryCloudObservation>>("observations"));
                   TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
                   // The engine receives the DbState itself rather than a locked connection, so no
                   // lock is held here when the call starts; the whole list goes over in one call.
                   TARNIX_CHECK(engine::observe_library_cloud_versions(*state, observations));
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::cloud
