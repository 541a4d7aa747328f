/*
 * Turns content manifests and recorded local versions into JSON and reads manifests back. Writing
 * runs through the to_json overloads, a version nesting its manifest and a manifest its files;
 * reading runs through the FromJson specialisations, which list the same keys again. A key renamed
 * on one side only breaks the round trip: a required field is reported as missing, an optional one
 * is silently lost.
 */
#include "records/manifest_types.h"

#include <utility>

#include "util/json_record.h"
#include "util/json_strict.h"

namespace tarnix::records {

void to_json(json::Json& out, const ManifestFile& file) {
  out = json::Json::object();
  out["path"] = file.path;
  out["blobHash"] = file.blob_hash;
  out["size"] = file.size;
  // Both arms are spelled as json::Json because a conditional needs one type for text and null.
  out["mime"] = file.mime ? json::Json(*file.mime) : json::Json(nullptr);
  out["executable"] = file.executable;
}

void to_json(json::Json& out, const SkillManifest& manifest) {
  out = json::Json::object();
  out["rootPath"] = manifest.root_path;
  // The hash and the total are copied as they stand, not worked out from `files`; code that
  // changes the list must set both itself.
  out["contentHash"] = manifest.content_hash;
  out["totalSize"] = manifest.total_size;
  json::Json list = json::Json::array();
  for (const auto& file : manifest.files) list.push_back(file);
  out["files"] = std::move(list);
  if (manifest.declared_icon) out["declaredIcon"] = *manifest.declared_icon;
}

Result<std::string> SkillManifest::to_json_text() const {
  try {
    // The conversion runs the to_json overload above. dump() throws on a string that is not valid
    // UTF-8, and the catch turns that into the returned error.
    return json::Json(*this).dump();
  } catch (const json::Json::exception& error) {
    return Err(error.what());
  }
}

Result<SkillManifest> SkillManifest::from_json_text(std::string_view text) {
  auto parsed = json_strict::parse_strict_ordered(text);
  if (!parsed) return Err(std::move(parsed).error());
  return json::FromJson<SkillManifest>::read(*parsed);
}

void to_json(json::Json& out, const LocalSkillVersion& version) {
  out = json::Json::object();
  out["id"] = version.id;
  out["skillPath"] = version.skill_path;
  out["versionNo"] = version.version_no;
  out["contentHash"] = version.content_hash;
  out["manifest"] = version.manifest;
  out["createdAt"] = version.created_at;
}

}  // namespace tarnix::records

namespace tarnix::json {

Result<records::ManifestFile> FromJson<records::ManifestFile>::read(const Json& v) {
  using records::ManifestFile;
  return read_record<ManifestFile>(
      v, "ManifestFile",
      {required_field<&ManifestFile::path>("path"),
       required_field<&ManifestFile::blob_hash>("blobHash"),
       required_field<&ManifestFile::size>("size"), optional_field<&ManifestFile::mime>("mime"),
       required_field<&ManifestFile::executable>("executable")});
}

Result<records::SkillManifest> FromJson<records::SkillManifest>::read(const Json& v) {
  using records::SkillManifest;
  return read_record<SkillManifest>(
      v, "SkillManifest",
      {required_field<&SkillManifest::root_path>("rootPath"),
       required_field<&SkillManifest::content_hash>("contentHash"),
       required_field<&SkillManifest::total_size>("totalSize"),
       required_field<&SkillManifest::files>("files"),
       optional_field<&SkillManifest::declared_icon>("declaredIcon")});
}

}  // namespace tarnix::json
