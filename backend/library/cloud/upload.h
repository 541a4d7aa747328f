// A skill directory's local version, recorded as it is made ready for an
// upload to the cloud service.
#pragma once

#include <vector>

#include "content/prepared_upload.h"
#include "db/db.h"
#include "records/manifest_types.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// Records or finds the local version of each built manifest, in order
// (db::local_management::record_local_version), under the caller's DbState
// lock. The first manifest that failed ends the call with the builder's
// text; a database failure with its display text; versions recorded before
// either stay recorded.
Result<std::vector<::tarnix::content::PreparedSkillUpload>> record_local_versions(
    db::Connection& conn, std::vector<Result<::tarnix::records::SkillManifest>> built);

}  // namespace tarnix::library::cloud
