// One skill directory made ready for upload to the cloud service: its
// manifest and the local version recorded for that content.
#pragma once

#include "records/manifest_types.h"
#include "util/json.h"

namespace tarnix::content {

struct PreparedSkillUpload {
  records::SkillManifest manifest;
  records::LocalSkillVersion local_version;

  bool operator==(const PreparedSkillUpload&) const = default;
};

// JSON form: {"manifest": SkillManifest, "localVersion": LocalSkillVersion}.
void to_json(json::Json& out, const PreparedSkillUpload& upload);

}  // namespace tarnix::content
