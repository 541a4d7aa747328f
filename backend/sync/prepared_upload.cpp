/*
 * Builds an upload's JSON, replacing whatever the output value held before with a fresh object.
 */
#include "sync/prepared_upload.h"

namespace tarnix::sync {

void to_json(ipc::Json& out, const PreparedSkillUpload& upload) {
  out = ipc::Json::object();
  out["manifest"] = upload.manifest;
  out["localVersion"] = upload.local_version;
}

}  // namespace tarnix::sync
