/*
 * Converts manifests, their files and local skill versions to JSON, and reads manifests and files
 * back. Writing goes through the to_json overloads, which the JSON library calls for nested values
 * too. Reading starts in from_json_text, which parses the text strictly and passes the tree to the
 * FromJson readers in the second namespace. Those stop at the first bad field and return an error
 * instead of a half-filled object. Keys written here must match the ones compared there.
 */
#include "sync/manifest_types.h"

#include <array>
#include <utility>

#include "util/json_strict.h"

namespace tarnix::sync {

namespace {

// Reads one optional text field: null means absent.
Result<std::optional<std::string>> read_optional_text(const json::Json& v) {
  // An empty string is not null: it comes back as a present, empty value.
  if (v.is_null()) return std::optional<std::string>();
  auto text = json::FromJson<std::string>::read(v);
  if (!text) return Err(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

}  // namespace

// The to_json overloads stand in the namespace of their types because the JSON library finds them
// by argument-dependent lookup.
void to_json(json::Json& out, const ManifestFile& file) {
  out = json::Json::object();
  out["path"] = file.path;
  out["blobHash"] = file.blob_hash;
  out["size"] = file.size;
  // An absent mime is written as null, so the key is always there; the reader turns null back into
  // absent.
  out["mime"] = file.mime ? json::Json(*file.mime) : json::Json(nullptr);
  out["executable"] = file.executable;
}

void to_json(json::Json& out, const SkillManifest& manifest) {
  out = json::Json::object();
  out["rootPath"] = manifest.root_path;
  out["contentHash"] = manifest.content_hash;
  out["totalSize"] = manifest.total_size;
  json::Json list = json::Json::array();
  // The list keeps its order, which matters because compute_content_hash digests the files in
  // sequence: the same files reordered would give another hash.
  for (const auto& file : manifest.files) list.push_back(file);
  out["files"] = std::move(list);
  // Unlike mime, an absent icon leaves its key out. The reader does not require the key, so both
  // forms read back as absent.
  if (manifest.declared_icon) out["declaredIcon"] = *manifest.declared_icon;
}

Result<std::string> SkillManifest::to_json_text() const {
  // Turning the tree into text can throw, for instance on a string that is not valid UTF-8. The
  // exception becomes an error result, so callers have one way of failing to handle.
  try {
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

}  // namespace tarnix::sync

namespace tarnix::json {

// Reads the keys in whatever order they come and ignores unknown ones, so a file object with extra
// fields is still accepted.
Result<sync::ManifestFile> FromJson<sync::ManifestFile>::read(const Json& v) {
  if (!v.is_object()) return Err(invalid_type(v, "struct ManifestFile"));
  sync::ManifestFile out;
  // Tracks which required keys were met, since the values cannot tell: a size of 0 or an
  // executable of false may be real input or just the default. A new required field needs a slot
  // here and a check after the loop.
  std::array<bool, 4> seen{};  // path, blobHash, size, executable
  for (const auto& [key, value] : v.items()) {
    if (key == "path") {
      auto text = FromJson<std::string>::read(value);
      if (!text) return Err(std::move(text).error());
      out.path = std::move(*text);
      seen[0] = true;
    } else if (key == "blobHash") {
      auto text = FromJson<std::string>::read(value);
      if (!text) return Err(std::move(text).error());
      out.blob_hash = std::move(*text);
      seen[1] = true;
    } else if (key == "size") {
      auto size = FromJson<std::uint64_t>::read(value);
      if (!size) return Err(std::move(size).error());
      out.size = *size;
      seen[2] = true;
    } else if (key == "mime") {
      auto mime = sync::read_optional_text(value);
      if (!mime) return Err(std::move(mime).error());
      out.mime = std::move(*mime);
    } else if (key == "executable") {
      auto flag = FromJson<bool>::read(value);
      if (!flag) return Err(std::move(flag).error());
      out.executable = *flag;
      seen[3] = true;
    }
  }
  // Missing keys are reported in this fixed order, one at a time. An object with only path and
  // size leaves slots 1 and 3 false, and the error names `blobHash`, not `executable`.
  if (!seen[0]) return Err(sync::missing_field("path"));
  if (!seen[1]) return Err(sync::missing_field("blobHash"));
  if (!seen[2]) return Err(sync::missing_field("size"));
  if (!seen[3]) return Err(sync::missing_field("executable"));
  return out;
}

// Works like the file reader above: unknown keys are ignored, and required ones are checked after
// the loop. The total and the hash are taken as written, not computed again from the files.
Result<sync::SkillManifest> FromJson<sync::SkillManifest>::read(const Json& v) {
  if (!v.is_object()) return Err(invalid_type(v, "struct SkillManifest"));
  sync::SkillManifest out;
  std::array<bool, 4> seen{};  // rootPath, contentHash, totalSize, files
  for (const auto& [key, value] : v.items()) {
    if (key == "rootPath") {
      auto text = FromJson<std::string>::read(value);
      if (!text) return Err(std::move(text).error());
      out.root_path = std::move(*text);
      seen[0] = true;
    } else if (key == "contentHash") {
      auto text = FromJson<std::string>::read(value);
      if (!text) return Err(std::move(text).error());
      out.content_hash = std::move(*text);
      seen[1] = true;
    } else if (key == "totalSize") {
      auto size = FromJson<std::uint64_t>::read(value);
      if (!size) return Err(std::move(size).error());
      out.total_size = *size;
      seen[2] = true;
    } else if (key == "files") {
      // An empty array satisfies the requirement, but a missing key does not. An error in the list
      // fails the whole manifest.
      auto files = FromJson<std::vector<sync::ManifestFile>>::read(value);
      if (!files) return Err(std::move(files).error());
      out.files = std::move(*files);
      seen[3] = true;
    } else if (key == "declaredIcon") {
      auto icon = sync::read_optional_text(value);
      if (!icon) return Err(std::move(icon).error());
      out.declared_icon = std::move(*icon);
    }
  }
  if (!seen[0]) return Err(sync::missing_field("rootPath"));
  if (!seen[1]) return Err(sync::missing_field("contentHash"));
  if (!seen[2]) return Err(sync::missing_field("totalSize"));
  if (!seen[3]) return Err(sync::missing_field("files"));
  return out;
}

}  // namespace tarnix::json
