/*
 * Turns built manifests into pairs of manifest and local version, ready for upload, with one
 * database call per manifest on the caller's connection; the answer is the full list or a single
 * error.
 */
#include "library/cloud/upload.h"

#include <utility>

#include "db/local_management/versions.h"

namespace tarnix::library::cloud {

Result<std::vector<::tarnix::content::PreparedSkillUpload>> record_local_versions(
    db::Connection& conn, std::vector<Result<::tarnix::records::SkillManifest>> built) {
  std::vector<::tarnix::content::PreparedSkillUpload> prepared;
  prepared.reserve(built.size());
  for (auto& manifest : built) {
    if (!manifest) return Err(std::move(manifest).error());
    auto version = db::local_management::record_local_version(conn, *manifest);
    if (!version) return Err(version.error().to_error());
    // Moved only here, because the recording above still reads the manifest.
    prepared.push_back({std::move(*manifest), std::move(*version)});
  }
  return prepared;
}

}  // namespace tarnix::library::cloud
