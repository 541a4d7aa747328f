// Library records: the entity of the local library, an account's tie to a
// cloud skill, a deployment of an entity, and the enums their fields and
// several IPC commands use.
//
// Records are plain values. They are built from database rows and written to
// JSON (never read back): keys in camelCase in field order, every key present,
// null for an absent optional value.
//
// Every enum is a small value type: `X::Variant` names a variant,
// `X::parse(text)` reads the exact text (no trimming, no case folding) or
// fails with the enum's Chinese error text carrying the text received, and
// `x.as_str()` gives the text used in JSON, in the database and in IPC.
// A value converts implicitly to its `X::Value`, so it can be compared with
// `==` and used in a switch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace tarnix::records {

// Placement of an entity: a real directory holding a copy, or a symbolic link
// to the entity directory. Texts "copy", "symlink".
struct DeploymentMode {
  enum Value : std::uint8_t { Copy, Symlink };
  Value value = Copy;

  constexpr DeploymentMode() = default;
  constexpr DeploymentMode(Value v) : value(v) {}     // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // "copy" / "symlink"; anything else: "未知部署模式: {text}".
  static Result<DeploymentMode> parse(std::string_view text);
  std::string_view as_str() const;
  // "Copy" / "Symlink": the form recorded in audit metadata.
  std::string_view debug_name() const;
};

// Where an entity is placed: an agent tool's skills directory, or a copy
// under a project's `.agents/skills`. Texts "agent_global", "project".
struct DeploymentScope {
  enum Value : std::uint8_t { AgentGlobal, Project };
  Value value = AgentGlobal;

  constexpr DeploymentScope() = default;
  constexpr DeploymentScope(Value v) : value(v) {}    // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // Anything else: "未知部署范围: {text}".
  static Result<DeploymentScope> parse(std::string_view text);
  std::string_view as_str() const;
};

// Health of a deployment. Texts "ok", "behind", "locally_modified",
// "diverged", "link_broken", "link_replaced", "target_missing".
struct DeploymentStatus {
  enum Value : std::uint8_t {
    Ok,
    Behind,
    LocallyModified,
    Diverged,
    LinkBroken,
    LinkReplaced,
    TargetMissing,
  };
  Value value = Ok;

  constexpr DeploymentStatus() = default;
  constexpr DeploymentStatus(Value v) : value(v) {}   // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // Anything else: "未知部署状态: {text}".
  static Result<DeploymentStatus> parse(std::string_view text);
  std::string_view as_str() const;
};

// Kind of cloud workspace holding a cloud skill. Texts "personal", "team",
// "creator".
struct CloudWorkspaceType {
  enum Value : std::uint8_t { Personal, Team, Creator };
  Value value = Personal;

  constexpr CloudWorkspaceType() = default;
  constexpr CloudWorkspaceType(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }   // NOLINT(google-explicit-constructor)

  // Anything else: "未知工作区类型: {text}".
  static Result<CloudWorkspaceType> parse(std::string_view text);
  std::string_view as_str() const;
};

// The user's choice for a link deployment whose target was replaced by real
// content or by another skills tool's link. Texts "keep_target",
// "use_library", "keep_both", "adopt_target" (take the skill folder another
// tool's link leads to into the library); read from JSON only.
struct LinkReplacedAction {
  enum Value : std::uint8_t { KeepTarget, UseLibrary, KeepBoth, AdoptTarget };
  Value value = KeepTarget;

  constexpr LinkReplacedAction() = default;
  constexpr LinkReplacedAction(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }   // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// Who set an entity's icon: declared by SKILL.md, or chosen by the user.
// Texts "author", "custom".
struct SkillIconSource {
  enum Value : std::uint8_t { Author, Custom };
  Value value = Author;

  constexpr SkillIconSource() = default;
  constexpr SkillIconSource(Value v) : value(v) {}    // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // Anything else: "未知图标来源: {text}".
  static Result<SkillIconSource> parse(std::string_view text);
  std::string_view as_str() const;
};

// Whether the interface shows the icon or the cover. Texts "icon", "cover".
struct SkillDisplayStyle {
  enum Value : std::uint8_t { Icon, Cover };
  Value value = Icon;

  constexpr SkillDisplayStyle() = default;
  constexpr SkillDisplayStyle(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  // Anything else: "未知展示样式: {text}".
  static Result<SkillDisplayStyle> parse(std::string_view text);
  // Like parse(), but any other text gives Icon.
  static SkillDisplayStyle parse_or_icon(std::string_view text);
  std::string_view as_str() const;
};

// What the interface may offer for an entity's content. Texts "idle",
// "can_upload", "can_update", "conflict"; written to JSON only.
struct LibraryActionState {
  enum Value : std::uint8_t { Idle, CanUpload, CanUpdate, Conflict };
  Value value = Idle;

  constexpr LibraryActionState() = default;
  constexpr LibraryActionState(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }   // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// Whether the display fields were pushed to the cloud. Texts "not_uploaded",
// "synced", "stale"; written to JSON only.
struct ListingSyncState {
  enum Value : std::uint8_t { NotUploaded, Synced, Stale };
  Value value = NotUploaded;

  constexpr ListingSyncState() = default;
  constexpr ListingSyncState(Value v) : value(v) {}   // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }  // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// Where an entity belongs. Texts "local", "personal", "team"; written to JSON
// only.
struct LibrarySkillSource {
  enum Value : std::uint8_t { Local, Personal, Team };
  Value value = Local;

  constexpr LibrarySkillSource() = default;
  constexpr LibrarySkillSource(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }   // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// Readable output of the enums (their texts), e.g. for test failures.
std::ostream& operator<<(std::ostream& out, DeploymentMode v);
std::ostream& operator<<(std::ostream& out, DeploymentScope v);
std::ostream& operator<<(std::ostream& out, DeploymentStatus v);
std::ostream& operator<<(std::ostream& out, CloudWorkspaceType v);
std::ostream& operator<<(std::ostream& out, LinkReplacedAction v);
std::ostream& operator<<(std::ostream& out, SkillIconSource v);
std::ostream& operator<<(std::ostream& out, SkillDisplayStyle v);
std::ostream& operator<<(std::ostream& out, LibraryActionState v);
std::ostream& operator<<(std::ostream& out, ListingSyncState v);
std::ostream& operator<<(std::ostream& out, LibrarySkillSource v);

// One library entity: a skill directory at `rel_path` under the library root.
// `title`, `description` and `version` are the effective values (override
// when set, else from SKILL.md); the `display_*` fields hold the overrides
// alone.
struct LibrarySkillRecord {
  std::string id;        // version-4 UUID text
  std::string slug;      // last segment of rel_path
  std::string rel_path;  // slug, or ".spaces/<workspaceId>/<slug>"
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> version;
  std::optional<std::string> icon;             // URL, path in the entity, or media reference
  std::optional<SkillIconSource> icon_source;  // absent when there is no icon
  // 1 to 12 in every stored record; 0 in a new record asks the insert to pick
  // a random tone.
  std::uint8_t icon_tone = 0;
  std::optional<std::string> cover_blob_ref;
  SkillDisplayStyle display_style;
  std::string content_hash;   // 64 lowercase hex digits
  std::string manifest_json;  // the SkillManifest as JSON text
  std::optional<std::string> display_name;
  std::optional<std::string> display_description;
  std::optional<std::string> display_version;
  std::vector<std::string> tags;  // slot order, primary first
  std::string created_at;         // as stored
  std::string updated_at;         // as stored

  bool operator==(const LibrarySkillRecord&) const = default;
};

// One account's tie from a library entity to a cloud skill.
struct LibrarySkillAttribution {
  std::string library_skill_id;
  std::string owner_user_id;
  std::string cloud_skill_id;
  std::string workspace_id;
  CloudWorkspaceType workspace_type;
  std::string base_version;
  std::string base_hash;
  std::string latest_cloud_version;
  std::string latest_cloud_hash;
  // Listing hash last pushed; absent means the listing counts as in sync.
  std::optional<std::string> listing_hash;
  std::string created_at;  // as stored
  std::string updated_at;  // as stored

  bool operator==(const LibrarySkillAttribution&) const = default;
};

// One placement of an entity in an agent tool (link or copy) or in a project
// (copy).
struct DeploymentRecord {
  std::string id;  // version-4 UUID text
  std::string library_skill_id;
  std::string target_path;  // absolute, portable path text
  DeploymentScope scope;
  std::optional<std::string> agent_instance_id;  // agent_global only
  std::optional<std::string> tool_type;          // agent_global only
  std::optional<std::string> project_id;         // project only, may be absent
  std::optional<std::string> project_root;       // project only
  DeploymentMode mode;
  std::string deployed_hash;
  DeploymentStatus health_status;
  // Why a requested link became a copy: "symlink_failed: " + system error.
  std::optional<std::string> fallback_reason;
  std::optional<std::string> last_error;
  std::string last_checked_at;  // as stored
  std::string created_at;       // as stored
  std::string updated_at;       // as stored

  bool operator==(const DeploymentRecord&) const = default;
};

// A stored time as the interface receives it: unchanged when it contains "T"
// or "+", is empty or ends in "Z"; otherwise every space becomes "T" and "Z"
// is appended ("2025-03-01 08:15:00" -> "2025-03-01T08:15:00Z"). Used for the
// record's createdAt and updatedAt only.
std::string serialize_utc_timestamp(std::string_view stored);

// JSON forms (nlohmann to_json, found by argument-dependent lookup).
// Record: 19 keys; createdAt/updatedAt through serialize_utc_timestamp.
void to_json(json::Json& out, const LibrarySkillRecord& record);
// Attribution: 12 keys, times unchanged.
void to_json(json::Json& out, const LibrarySkillAttribution& attribution);
// Deployment: 16 keys, times unchanged.
void to_json(json::Json& out, const DeploymentRecord& deployment);
// Enums: their texts.
void to_json(json::Json& out, DeploymentMode v);
void to_json(json::Json& out, DeploymentScope v);
void to_json(json::Json& out, DeploymentStatus v);
void to_json(json::Json& out, CloudWorkspaceType v);
void to_json(json::Json& out, LinkReplacedAction v);
void to_json(json::Json& out, SkillIconSource v);
void to_json(json::Json& out, SkillDisplayStyle v);
void to_json(json::Json& out, LibraryActionState v);
void to_json(json::Json& out, ListingSyncState v);
void to_json(json::Json& out, LibrarySkillSource v);

// Writes the record's 19 keys into the object `out` (used by views that
// flatten the record into a larger object).
void write_record_fields(json::Json& out, const LibrarySkillRecord& record);

// Icon reference as stored: trimmed of Unicode white space; absent when
// absent or blank.
std::optional<std::string> normalize_icon_reference(const std::optional<std::string>& icon);

// The icon an entity gets from the icon declared in its SKILL.md:
// - absent or blank: nothing;
// - trimmed text beginning "http://" or "https://": that text, source author;
// - otherwise a relative path without ".." anywhere, with extension png, jpg,
//   jpeg or webp (ASCII case ignored), naming an existing regular file under
//   `skill_dir` (links followed): the path with "\" turned into "/", source
//   author;
// - anything else: nothing. Never fails.
std::optional<std::pair<std::string, SkillIconSource>> author_icon_assignment(
    const std::filesystem::path& skill_dir, const std::optional<std::string>& declared_icon);

// Placeholder icon tone 1 to 12: 32-bit FNV-1a over the UTF-16 code units of
// `identity` (untrimmed) when it is not blank after trimming, else of
// `fallback` as given; the hash modulo 12, plus 1.
std::uint8_t skill_icon_tone_from_identity(std::string_view identity, std::string_view fallback);

}  // namespace tarnix::records

namespace tarnix::json {

// Readers of the enums that IPC arguments and cloud records carry: exactly
// the enum's texts; another string fails with unknown_variant() naming them,
// another kind of value with invalid_type().
template <>
struct FromJson<records::DeploymentMode> {
  static Result<records::DeploymentMode> read(const Json& v);
};
template <>
struct FromJson<records::LinkReplacedAction> {
  static Result<records::LinkReplacedAction> read(const Json& v);
};
template <>
struct FromJson<records::CloudWorkspaceType> {
  static Result<records::CloudWorkspaceType> read(const Json& v);
};

}  // namespace tarnix::json
