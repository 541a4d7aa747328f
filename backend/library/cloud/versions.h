// Cloud version observation: the latest version of each cloud skill, as the
// interface learned it from the cloud service, recorded on the attributions
// of every account on this device that bind that cloud skill.
#pragma once

#include <string>
#include <vector>

#include "db/db.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// One observed latest version of one cloud skill. JSON keys "cloudSkillId",
// "latestVersion", "latestHash", all required texts; other keys are ignored.
struct LibraryCloudObservation {
  std::string cloud_skill_id;
  std::string latest_version;
  std::string latest_hash;
};

// Under the DbState lock (taken for a change; "poisoned lock: another task
// failed inside", nothing written), for each observation in list order:
// sets the latest version and hash on every attribution to its cloud skill
// (db::local_management::set_cloud_skill_latest_version), then moves the
// base to it where the library skill's content already equals it and the
// base hash differs (advance_cloud_skill_base_to_local_content). Each
// statement commits by itself, there is no transaction around the list: a
// failing latest update ends the call with the database's error text,
// leaving the earlier observations applied; a failing base update is
// dropped and the next observation follows.
Result<void> observe_library_cloud_versions(
    db::DbState& state, const std::vector<LibraryCloudObservation>& observations);

}  // namespace tarnix::library::cloud

namespace tarnix::json {

template <>
struct FromJson<library::cloud::LibraryCloudObservation> {
  static Result<library::cloud::LibraryCloudObservation> read(const Json& v);
};

}  // namespace tarnix::json
