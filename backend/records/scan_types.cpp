/*
 * Writes scan results and their parts as JSON, and reads a scan source back from it. There are two
 * writing routes: the to_json overloads build JSON values, nesting through one another, while
 * append_json_text puts a whole result into a string and writes the skills key by key without a
 * JSON value for each. Both routes spell out the same keys, so a change to a skill, an issue or
 * the result has to be made in both. The enum texts come from tables at the top, which the writers
 * and the reader share.
 */
#include "records/scan_types.h"

#include <utility>

#include "util/json_record.h"
#include "util/json_text.h"
#include "util/text_enum.h"

namespace tarnix::records {

namespace {

// An absent value becomes an explicit null, so the key stays in the object. The test is on
// presence: an empty string is written as "".
json::Json optional_json(const std::optional<std::string>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// As for strings, presence decides, so a stored 0 is written as 0 and not as null.
json::Json optional_json(const std::optional<std::uint64_t>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

template <class T>
json::Json list_json(const std::vector<T>& items) {
  // Starting from array() makes an empty vector come out as [] and not as null, which a default
  // JSON value would be. Each item is converted by the to_json overload for its type.
  json::Json list = json::Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

constexpr auto kDetectionKindTexts = text_enum::make<DetectionSource::Kind>({
    {DetectionSource::Kind::Cli, "cli"},
    {DetectionSource::Kind::Desktop, "desktop"},
    {DetectionSource::Kind::Ide, "ide"},
});
constexpr auto kSkillSourceTexts = text_enum::make<SkillSource>(
    {{SkillSource::ToolInstalled, "tool_installed"}, {SkillSource::Project, "project"}});
// Used by to_json for writing and by FromJson at the end of the file for reading, so one entry
// here serves both directions.
constexpr auto kScanSourceKindTexts =
    text_enum::make<ScanSourceKind>({{ScanSourceKind::Project, "project"}});

}  // namespace

std::string_view DetectionSource::kind_str() const {
  return kDetectionKindTexts.text(kind);
}

std::string_view SkillSource::as_str() const {
  return kSkillSourceTexts.text(*this);
}

void to_json(json::Json& out, const DetectionSource& source) {
  out = json::Json::object();
  out["kind"] = std::string(source.kind_str());
  // Unlike the optional fields of the other records, "ide" is left out altogether for the other
  // kinds: a Cli source gives just {"kind":"cli"}.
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
  // Goes through the SkillSource overload above and so becomes a plain string such as "project";
  // append_json_text writes the same text through as_str().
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
  // The failure is nested as the value error_value builds for it, or null when the issue carries
  // none.
  out["failure"] = issue.failure ? json::error_value(*issue.failure) : json::Json(nullptr);
}

void to_json(json::Json& out, const ScanResult& result) {
  out = json::Json::object();
  out["agents"] = list_json(result.agents);
  out["skills"] = list_json(result.skills);
  out["issues"] = list_json(result.issues);
  out["libraryChanged"] = result.library_changed;
}

// Appends to what `out` already holds and does not clear it. Keys and their order follow the
// to_json overloads for ScanResult, SkillEntry and ScanIssue. Only the agents and an issue's
// failure still pass through a JSON value, whose dumped text is inserted as it is.
void append_json_text(std::string& out, const ScanResult& result) {
  json::JsonText w(out);
  w.open_object();
  w.key("agents");
  w.raw(json::Json(list_json(result.agents)).dump());
  w.key("skills");
  w.open_array();
  for (const auto& entry : result.skills) {
    // Taken before the entry is opened, so that the difference in size after closing it is the
    // length of one whole entry.
    const std::size_t before = out.size();
    w.open_object();
    w.key("name");
    w.text(entry.name);
    w.key("path");
    w.text(entry.path);
    w.key("slug");
    w.text(entry.slug);
    w.key("icon");
    w.text(entry.icon);
    w.key("agentToolType");
    w.text(entry.agent_tool_type);
    w.key("contentHash");
    w.text(entry.content_hash);
    w.key("directoryHash");
    w.text(entry.directory_hash);
    w.key("version");
    w.text(entry.version);
    w.key("description");
    w.text(entry.description);
    w.key("source");
    w.text(entry.source.as_str());
    w.key("projectRoot");
    w.text(entry.project_root);
    w.key("foreignStore");
    w.text(entry.foreign_store);
    w.key("libraryLink");
    w.text(entry.library_link);
    w.key("createdAt");
    w.number(entry.created_at);
    w.key("modifiedAt");
    w.number(entry.modified_at);
    w.close_object();
    // Room for all, judged by the first: growing by doubling would copy
    // the text again and again.
    if (&entry == &result.skills.front()) {
      // The first entry plus a quarter stands for every entry: at 400 bytes and 1000 skills, 1000
      // * 500 + 1024 = 501024 bytes are reserved beyond the current size. It is only an estimate;
      // longer entries make the string grow again but do not change the text. The address test
      // above relies on the loop variable being a reference, as a copy would never match.
      const std::size_t each = out.size() - before;
      out.reserve(out.size() + result.skills.size() * (each + each / 4) + 1024);
    }
  }
  w.close_array();
  w.key("issues");
  w.open_array();
  for (const auto& issue : result.issues) {
    w.open_object();
    w.key("path");
    w.text(issue.path);
    w.key("code");
    w.text(issue.code);
    w.key("message");
    w.text(issue.message);
    w.key("failure");
    if (issue.failure) {
      w.raw(json::error_value(*issue.failure).dump());
    } else {
      w.null();
    }
    w.close_object();
  }
  w.close_array();
  w.key("libraryChanged");
  // Inserted as a bare JSON literal; written as text it would become a quoted string.
  w.raw(result.library_changed ? "true" : "false");
  w.close_object();
}

void to_json(json::Json& out, ScanSourceKind kind) {
  out = kScanSourceKindTexts.text(kind);
}

void to_json(json::Json& out, const ScanSource& source) {
  out = json::Json::object();
  out["kind"] = source.kind;
  out["path"] = source.path;
}

void to_json(json::Json& out, const SkillScanState& state) {
  // Both containers are given their JSON type before filling, so a state without entries gives {}
  // and [] where an unfilled value would be null.
  json::Json seen = json::Json::object();
  for (const auto& [key, value] : state.first_seen) seen[key] = value;
  json::Json paths = json::Json::array();
  for (const auto& path : state.last_scan_paths) paths.push_back(path);
  out = json::Json::object();
  out["firstSeen"] = std::move(seen);
  out["lastScanPaths"] = std::move(paths);
}

}  // namespace tarnix::records

namespace tarnix::json {

Result<records::ScanSourceKind> FromJson<records::ScanSourceKind>::read(const Json& v) {
  // The table sits in an unnamed namespace inside tarnix::records, which is still reachable by
  // that name from here because this is the same source file. "project" is the single text it
  // holds.
  return records::kScanSourceKindTexts.read_json(v);
}

Result<records::ScanSource> FromJson<records::ScanSource>::read(const Json& v) {
  using records::ScanSource;
  // Each key is tied to the member it fills. These are the keys to_json writes for a ScanSource,
  // so renaming one means changing both places.
  return read_record<ScanSource>(
      v, "ScanSource",
      {required_field<&ScanSource::kind>("kind"), required_field<&ScanSource::path>("path")});
}

}  // namespace tarnix::json
