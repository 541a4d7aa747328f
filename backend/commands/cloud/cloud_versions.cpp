#include "commands/cloud/cloud_versions.h"

#include "db/local_management/attributions.h"
#include "util/json_record.h"

namespace tarnix::commands::cloud {

Result<void> observe_library_cloud_versions(
    db::DbState& state, const std::vector<LibraryCloudObservation>& observations) {
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  for (const auto& seen : observations) {
    TARNIX_CHECK(db::to_result(db::local_management::set_cloud_skill_latest_version(
        *guard, seen.cloud_skill_id, seen.latest_version, seen.latest_hash)));
    // An error here is dropped: the latest stays recorded and the next
    // observation follows.
    (void)db::local_management::advance_cloud_skill_base_to_local_content(
        *guard, seen.cloud_skill_id, seen.latest_version, seen.latest_hash);
  }
  return Ok();
}

void register_cloud_version_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("observe_library_cloud_versions", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto observations,
                              inv.arg<std::vector<LibraryCloudObservation>>("observations"));
                   TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
                   TARNIX_CHECK(observe_library_cloud_versions(*state, observations));
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::cloud

namespace tarnix::json {

Result<commands::cloud::LibraryCloudObservation>
FromJson<commands::cloud::LibraryCloudObservation>::read(const Json& v) {
  using commands::cloud::LibraryCloudObservation;
  return read_record<LibraryCloudObservation>(
      v, "LibraryCloudObservation",
      {required_field<&LibraryCloudObservation::cloud_skill_id>("cloudSkillId"),
       required_field<&LibraryCloudObservation::latest_version>("latestVersion"),
       required_field<&LibraryCloudObservation::latest_hash>("latestHash")});
}

}  // namespace tarnix::json
