/*
 * Turns the scan records into JSON and reads a requested scan source back out of it. The writers
 * nest: a result passes its lists to list_json, which leaves each element to the to_json overload
 * of its own type. In the other direction the reader of ScanSource hands each known key to the
 * reader of that value's type, and refuses the object when a required key never came.
 */
#include "adapters/scan_types.h"

#include <utility>

namespace tarnix::adapters {

namespace {

// Only an absent value becomes null; a present but empty string stays "", so the two remain
// distinct.
json::Json optional_json(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// A present 0 is written as the number 0, not as null.
json::Json optional_json(const std::optional<std::uint64_t>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// Starts from an explicit array because a default Json is null: an empty vector must come out as
// [].
template <class T>
json::Json list_json(const std::vector<T>& items) {
  json::Json list = json::Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

}  // namespace

std::string_view DetectionSource::kind_str() const {
  switch (kind) {
    case Kind::Cli:
      return "cli";
    case Kind::Desktop:
      return "desktop";
    case Kind::Ide:
      return "ide";
  }
  // Reached only by a value outside the cases above; an enumerator added without a case would also
  // be written as "cli".
  return "cli";
}

std::string_view SkillSource::as_str() const {
  return value == Project ? "project" : "tool_installed";
}

void to_json(json::Json& out, const DetectionSource& source) {
  out = json::Json::object();
  out["kind"] = std::string(source.kind_str());
  // The key is left out for the other kinds, not set to null: a cli source gives just {"kind":
  // "cli"}.
  if (source.kind == DetectionSource::Kind::Ide) out["ide"] = source.ide;
}

void to_json(json::Json& out, const AgentDetection& detection) {
  out = json::Json::object();
  out["instanceId"] = detection.instance_id;
  out["toolType"] = detection.tool_type;
  out["version"] = optional_json(detection.version);
  out["adapter"] = detection.adapter;
  out["skillDirs"] = list_json(detection.skill_dirs);
  out["configDir"] = optional_json(detection.config_dir);
  out["binaryPath"] = optional_json(detection.binary_path);
  out["detectionSources"] = list_json(detection.detection_sources);
}

// Gives a bare string, not an object, so an entry's "source" reads "project" or "tool_installed"
// directly.
void to_json(json::Json& out, const SkillSource& source) {
  out = std::string(source.as_str());
}

void to_json(json::Json& out, const SkillEntry& entry) {
  out = json::Json::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["slug"] = optional_json(entry.slug);
  out["icon"] = optional_json(entry.icon);
  out["agentToolType"] = entry.agent_tool_type;
  out["contentHash"] = optional_json(entry.content_hash);
  out["directoryHash"] = optional_json(entry.directory_hash);
  out["version"] = optional_json(entry.version);
  out["description"] = optional_json(entry.description);
  out["source"] = entry.source;
  out["projectRoot"] = optional_json(entry.project_root);
  out["foreignStore"] = optional_json(entry.foreign_store);
  out["libraryLink"] = optional_json(entry.library_link);
  out["createdAt"] = optional_json(entry.created_at);
  out["modifiedAt"] = optional_json(entry.modified_at);
}

void to_json(json::Json& out, const ScanIssue& issue) {
  out = json::Json::object();
  out["path"] = issue.path;
  out["code"] = issue.code;
  out["message"] = issue.message;
}

void to_json(json::Json& out, const ScanResult& result) {
  out = json::Json::object();
  out["agents"] = list_json(result.agents);
  out["skills"] = list_json(result.skills);
  out["issues"] = list_json(result.issues);
}

// The argument is ignored because one text serves every value; a second kind needs its own text
// here and in the reader below.
void to_json(json::Json& out, ScanSourceKind /*kind*/) {
  out = "project";
}

void to_json(json::Json& out, const ScanSource& source) {
  out = json::Json::object();
  out["kind"] = source.kind;
  out["path"] = source.path;
}

void to_json(json::Json& out, const SkillScanState& state) {
  json::Json seen = json::Json::object();
  for (const auto& [key, value] : state.first_seen) seen[key] = value;
  json::Json paths = json::Json::array();
  for (const auto& path : state.last_scan_paths) paths.push_back(path);
  out = json::Json::object();
  out["firstSeen"] = std::move(seen);
  out["lastScanPaths"] = std::move(paths);
}

}  // namespace tarnix::adapters

namespace tarnix::json {

Result<adapters::ScanSourceKind> FromJson<adapters::ScanSourceKind>::read(const Json& v) {
  // The type is checked first because get_ref throws when the value is no string.
  if (!v.is_string()) return Err(invalid_type(v, "string or map"));
  const auto& text = v.get_ref<const std::string&>();
  if (text == "project") return adapters::ScanSourceKind::Project;
  return Err(unknown_variant(text, {"project"}));
}

// Keys other than the two are skipped without an error. The flags record what was met, since a
// default-built `out` cannot show whether a key was there: {} fails on `kind`, {"kind": "project"}
// on `path`.
Result<adapters::ScanSource> FromJson<adapters::ScanSource>::read(const Json& v) {
  if (!v.is_object()) return Err(invalid_type(v, "struct ScanSource"));
  adapters::ScanSource out;
  bool has_kind = false;
  bool has_path = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "kind") {
      TARNIX_TRY(out.kind, FromJson<adapters::ScanSourceKind>::read(value));
      has_kind = true;
    } else if (key == "path") {
      TARNIX_TRY(out.path, FromJson<std::string>::read(value));
      has_path = true;
    }
  }
  if (!has_kind) return Err("missing field `kind`");
  if (!has_path) return Err("missing field `path`");
  return out;
}

}  // namespace tarnix::json
