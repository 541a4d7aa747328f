/*
 * Reads cloud version observations from JSON and applies a list of them to the database, two calls
 * for each observation, all under one lock.
 */
#include "library/cloud/versions.h"

#include "db/local_management/attributions.h"
#include "util/json_record.h"

namespace tarnix::library::cloud {

Result<void> observe_library_cloud_versions(
    db::DbState& state, const std::vector<LibraryCloudObservation>& observations) {
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  for (const auto& seen : observations) {
    // The latest goes first and its failure returns at once, so the base is not advanced for an
    // observation whose latest could not be stored.
    TARNIX_CHECK(db::to_result(db::local_management::set_cloud_skill_latest_version(
        *guard, seen.cloud_skill_id, seen.latest_version, seen.latest_hash)));
    // An error here is dropped: the latest stays recorded and the next
    // observation follows.
    (void)db::local_management::advance_cloud_skill_base_to_local_content(
        *guard, seen.cloud_skill_id, seen.latest_version, seen.latest_hash);
  }
  // An empty list also ends here: the lock was taken, so its failure is still reported, but
  // nothing is written.
  return Ok();
}

}  // namespace tarnix::library::cloud

namespace tarnix::json {

Result<library::cloud::LibraryCloudObservation>
FromJson<library::cloud::LibraryCloudObservation>::read(const Json& v) {
  using library::cloud::LibraryCloudObservation;
  return read_record<LibraryCloudObservation>(
      v, "LibraryCloudObservation",
      {required_field<&LibraryCloudObservation::cloud_skill_id>("cloudSkillId"),
       required_field<&LibraryCloudObservation::latest_version>("latestVersion"),
       required_field<&LibraryCloudObservation::latest_hash>("latestHash")});
}

}  // namespace tarnix::json
