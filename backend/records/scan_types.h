// The scan model: what a scan reports about this machine.
//
// AgentDetection and DetectionSource describe detected agent-tool
// instances, SkillEntry and SkillSource the skills found, ScanIssue a problem
// that did not stop the scan, and ScanResult the three lists together (the
// answer of `scan_agents`). ScanSource is how the interface names a project
// directory to scan or watch.
//
// Records are written to JSON as objects with camelCase keys in field order,
// every key present, null for an absent optional value, [] for an empty
// list. Only ScanSource is ever read from JSON.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::records {

// How an agent tool was found: on PATH (`cli`), at one of its fixed
// application paths (`desktop`), or inside a code editor's extension
// directory (`ide`, carrying the editor's label such as "vscode").
struct DetectionSource {
  enum class Kind : std::uint8_t { Cli, Desktop, Ide };
  Kind kind = Kind::Cli;
  std::string ide;  // the editor label; empty unless kind is Ide

  static DetectionSource cli() { return {Kind::Cli, {}}; }
  static DetectionSource desktop() { return {Kind::Desktop, {}}; }
  static DetectionSource in_ide(std::string label) { return {Kind::Ide, std::move(label)}; }

  // "cli", "desktop" or "ide".
  std::string_view kind_str() const;

  bool operator==(const DetectionSource&) const = default;
};

// One installation of one agent tool.
struct AgentDetection {
  std::string instance_id;             // tool type, ":", config dir text (or "default")
  std::string tool_type;               // registry id, e.g. "claude-code"
  std::optional<std::string> version;  // the tool's answer to "--version"
  std::string adapter;
  std::vector<std::string> skill_dirs;  // none or one
  std::optional<std::string> config_dir;
  std::optional<std::string> binary_path;
  std::vector<DetectionSource> detection_sources;  // in evidence order

  bool operator==(const AgentDetection&) const = default;
};

// Where a skill was found: an agent tool's skills directory, or a project
// source. Texts "tool_installed", "project".
struct SkillSource {
  enum Value : std::uint8_t { ToolInstalled, Project };
  Value value = ToolInstalled;

  constexpr SkillSource() = default;
  constexpr SkillSource(Value v) : value(v) {}        // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// One skill directory found by a scan.
struct SkillEntry {
  std::string name;
  std::string path;  // as reached by the walk (through a link: the link's path)
  std::optional<std::string> slug;
  std::optional<std::string> icon;
  std::string agent_tool_type;                // registry id, inferred tool, or "project"
  std::optional<std::string> content_hash;    // SHA-256 of SKILL.md, lowercase hex
  std::optional<std::string> directory_hash;  // content hash of the directory's manifest
  std::optional<std::string> version;
  std::optional<std::string> description;
  SkillSource source;
  std::optional<std::string> project_root;   // project skills only
  std::optional<std::string> foreign_store;  // reached through another manager's store
  std::optional<std::string> library_link;   // an agent link into the library: its entity
  std::optional<std::uint64_t> created_at;   // ms since the Unix epoch
  std::optional<std::uint64_t> modified_at;  // ms since the Unix epoch

  bool operator==(const SkillEntry&) const = default;
};

// A problem met during a scan that did not stop it. `code` is snake_case,
// e.g. "unreadable_directory", "permission_denied", "link_outside_root":
// the interface words the problem by it. `message` is the problem in zh-CN
// for logs and ipc-call. `failure` is the failure behind it, whole (a
// system call's with its own words, a coded one with its details), for the
// interface to show in the reader's language; none when the code says all.
struct ScanIssue {
  std::string path;
  std::string code;
  std::string message;
  std::optional<Error> failure;

  bool operator==(const ScanIssue&) const = default;
};

// The answer of a scan: agents sorted by instance id, skills sorted by name,
// tool type and path, issues in the order met (the scanner sorts).
struct ScanResult {
  std::vector<AgentDetection> agents;
  std::vector<SkillEntry> skills;
  std::vector<ScanIssue> issues;
  // True when the scan's library passes changed the library's records
  // (adopted or registered a skill): a listing sent before the scan
  // answered may not show that.
  bool library_changed = false;

  bool operator==(const ScanResult&) const = default;
};

// The kind of a scan source; the one value is "project".
enum class ScanSourceKind : std::uint8_t { Project };

// A project directory the interface asks to scan or watch. Only `path` is
// used; the kind carries no information.
struct ScanSource {
  ScanSourceKind kind = ScanSourceKind::Project;
  std::string path;  // as the interface stores it

  bool operator==(const ScanSource&) const = default;
};

// JSON writers (nlohmann to_json, found by argument-dependent lookup):
//   DetectionSource {"kind"} or {"kind":"ide","ide":label}
//   AgentDetection  {"instanceId","toolType","version","adapter","skillDirs",
//                    "configDir","binaryPath","detectionSources"}
//   SkillSource     "tool_installed" / "project"
//   SkillEntry      {"name","path","slug","icon","agentToolType","contentHash",
//                    "directoryHash","version","description","source",
//                    "projectRoot","foreignStore","libraryLink","createdAt",
//                    "modifiedAt"}
//   ScanIssue       {"path","code","message","failure"} (failure as
//                   json::error_value, or null)
//   ScanResult      {"agents","skills","issues"}
//   ScanSourceKind  "project"
//   ScanSource      {"kind","path"}
void to_json(json::Json& out, const DetectionSource& source);
void to_json(json::Json& out, const AgentDetection& detection);
void to_json(json::Json& out, const SkillSource& source);
void to_json(json::Json& out, const SkillEntry& entry);
void to_json(json::Json& out, const ScanIssue& issue);
void to_json(json::Json& out, const ScanResult& result);
// Appends to `out` the text json::Json(result).dump() gives, written
// directly (a scan of a large world answers with megabytes of text).
void append_json_text(std::string& out, const ScanResult& result);
void to_json(json::Json& out, ScanSourceKind kind);
void to_json(json::Json& out, const ScanSource& source);

// The interface's own scan bookkeeping, kept in the database between runs
// (local_skill_scan_state, keys "first_seen" and "last_scan_paths"). The
// backend does not interpret its values; the uninstall and ingest commands
// accept only paths listed in `last_scan_paths`.
struct SkillScanState {
  std::map<std::string, std::int64_t> first_seen;
  std::vector<std::string> last_scan_paths;

  bool operator==(const SkillScanState&) const = default;
};

// JSON form: {"firstSeen": {text: integer, ...}, "lastScanPaths": [text, ...]},
// both keys always present.
void to_json(json::Json& out, const SkillScanState& state);

}  // namespace tarnix::records

namespace tarnix::json {

// Reads the kind: exactly the string "project"; another string fails with
// "unknown variant `{text}`, expected `project`", another value with
// invalid_type().
template <>
struct FromJson<records::ScanSourceKind> {
  static Result<records::ScanSourceKind> read(const Json& v);
};

// Reads a ScanSource from an object with the keys "kind" and "path"; other
// keys are ignored. Fails with "missing field `kind`" / "missing field
// `path`", the kind's error, "invalid type: ..., expected a string" for a
// non-text path, and "invalid type: ..., expected struct ScanSource" for a
// value that is not an object. A repeated key cannot be seen in a parsed
// value: the call's JSON text must be parsed strictly (json_strict) to
// refuse it.
template <>
struct FromJson<records::ScanSource> {
  static Result<records::ScanSource> read(const Json& v);
};

}  // namespace tarnix::json
