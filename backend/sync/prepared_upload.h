// One skill directory made ready for upload to the cloud service: its
// manifest and the local version recorded for that content.
#pragma once

#include "lib/json_args.h"
#include "sync/manifest_types.h"

namespace tarnix::sync {

struct PreparedSkillUpload {
  SkillManifest manifest;
  LocalSkillVersion local_version;

  bool operator==(const PreparedSkillUpload&) const = default;
};

// JSON form: {"manifest": SkillManifest, "localVersion": LocalSkillVersion}.
void to_json(ipc::Json& out, const PreparedSkillUpload& upload);

}  // namespace tarnix::sync
