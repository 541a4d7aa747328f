/*
 * Writes a prepared upload as a JSON object, replacing whatever the output held before.
 */
#include "content/prepared_upload.h"

namespace tarnix::content {

void to_json(json::Json& out, const PreparedSkillUpload& upload) {
  out = json::Json::object();
  out["manifest"] = upload.manifest;
  out["localVersion"] = upload.local_version;
}

}  // namespace tarnix::content
