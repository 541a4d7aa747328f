// The records the reclaim commands exchange with the interface: what the
// interface knows of the account's cloud workspaces (read), the user's
// decisions on claim candidates (read), and the reclaim report (written).
//
// Reading follows the IPC record rules: keys matched exactly, unknown keys
// ignored; a missing required key, a value of the wrong JSON type, a null in
// a required field or in a field with a default, and an enumeration text
// outside its set (case counts) all reject the whole call. An optional field
// reads null as absent. Texts are taken exactly as sent. Lists keep the
// order sent.
//
// Writing: every record is one object with its keys in the documented
// order, every key present, null for a missing value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/cloud/listing.h"
#include "records/model.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::cloud {

using records::CloudWorkspaceType;

// One version of a cloud skill. Two references denote the same version when
// their version ids and content hashes are both byte-equal; the display
// number never takes part.
struct CloudVersionRef {
  std::string version_id;                 // "versionId", required
  std::optional<std::string> version_no;  // "versionNo", optional
  std::string content_hash;               // "contentHash", required

  bool same_version(const CloudVersionRef& other) const {
    return version_id == other.version_id && content_hash == other.content_hash;
  }
};

// True when an element of `versions` is the same version as `version`.
bool contains_version(const std::vector<CloudVersionRef>& versions, const CloudVersionRef& version);

// The first element of `versions`, in the order sent, whose content hash is
// `content_hash`; null when none has it.
const CloudVersionRef* first_version_with_hash(const std::vector<CloudVersionRef>& versions,
                                               std::string_view content_hash);

// One cloud skill of a workspace.
struct CloudReclaimSkill {
  std::string cloud_skill_id;                    // "cloudSkillId", required
  std::string slug;                              // "slug", required
  std::string latest_version_id;                 // "latestVersionId", required
  std::optional<std::string> latest_version_no;  // "latestVersionNo", optional
  std::string latest_hash;                       // "latestHash", required
  std::optional<CloudSkillListing> listing;      // "listing", optional
  std::vector<CloudVersionRef> versions;         // "versions", absent = empty

  // The latest version as a reference.
  CloudVersionRef latest() const { return {latest_version_id, latest_version_no, latest_hash}; }
};

// One cloud workspace of the signed-in account.
struct CloudReclaimWorkspace {
  std::string workspace_id;               // "workspaceId", required
  CloudWorkspaceType workspace_type;      // "workspaceType", required
  std::vector<CloudReclaimSkill> skills;  // "skills", required (may be empty)
  // "lost", absent = false: a space the identity index names that the
  // account can no longer see (the member removed, the team disbanded). Its
  // skills are not read; its entities are tied only by the account's own
  // claims, as they were before the database was lost.
  bool lost = false;
};

// The user's decision on one candidate. Texts "associate", "defer".
enum class ClaimAction : std::uint8_t { Defer, Associate };

// One decision on a claim candidate.
struct CloudClaimConfirmation {
  std::string rel_path;                          // "relPath", required
  std::string workspace_id;                      // "workspaceId", required
  CloudWorkspaceType workspace_type;             // "workspaceType", required
  std::string cloud_skill_id;                    // "cloudSkillId", required
  std::string cloud_slug;                        // "cloudSlug", required
  std::string local_hash;                        // "localHash", required
  std::string latest_version_id;                 // "latestVersionId", required
  std::optional<std::string> latest_version_no;  // "latestVersionNo", optional
  std::string latest_hash;                       // "latestHash", required
  std::string base_version_id;                   // "baseVersionId", required
  std::optional<std::string> base_version_no;    // "baseVersionNo", optional
  std::string base_hash;                         // "baseHash", required
  std::vector<CloudVersionRef> versions;         // "versions", absent = empty
  std::optional<CloudSkillListing> listing;      // "listing", optional
  ClaimAction action = ClaimAction::Defer;       // "action", absent = defer

  CloudVersionRef base() const { return {base_version_id, base_version_no, base_hash}; }
  CloudVersionRef latest() const { return {latest_version_id, latest_version_no, latest_hash}; }
};

// An entity now attributed. Keys: relPath, slug, workspaceId, cloudSkillId,
// versionId, versionNo (null without one), matchKind ("latest", "older",
// "confirmed", or "kept" for an entity of a lost space tied again by the
// account's claim alone).
struct CloudClaimedSkill {
  std::string rel_path;
  std::string slug;
  std::string workspace_id;
  std::string cloud_skill_id;
  std::string version_id;
  std::optional<std::string> version_no;
  std::string match_kind;
};

// An entity the user has to decide on. Keys: relPath, localTitle, slug,
// workspaceId, workspaceType, cloudSkillId, cloudSkillName, cloudSlug,
// localHash, localUpdatedAt, cloudLatestVersionId, cloudLatestVersionNo,
// cloudLatestHash, listing.
struct CloudClaimCandidate {
  std::string rel_path;
  std::string local_title;
  std::string slug;
  std::string workspace_id;
  CloudWorkspaceType workspace_type;
  std::string cloud_skill_id;
  std::optional<std::string> cloud_skill_name;
  std::string cloud_slug;
  std::string local_hash;
  std::string local_updated_at;
  std::string cloud_latest_version_id;
  std::optional<std::string> cloud_latest_version_no;
  std::string cloud_latest_hash;
  std::optional<CloudSkillListing> listing;
};

// A space entity without a cloud counterpart. Keys: relPath, localTitle,
// slug, workspaceId, workspaceType, localHash.
struct CloudMissingSkill {
  std::string rel_path;
  std::string local_title;
  std::string slug;
  std::string workspace_id;
  CloudWorkspaceType workspace_type;
  std::string local_hash;
};

// One failure. Keys: relPath (null when no single entity is concerned),
// message (the failure's text) and failure (the failure whole, as a
// rejection carries it: {kind, code, message, details}).
struct CloudReclaimError {
  std::optional<std::string> rel_path;
  Error failure;
};

// The answer of both reclaim commands. Keys: claimed, createdRecords,
// needsConfirmation, conflicts, cloudMissing, skippedWorkspaces, errors.
struct CloudReclaimReport {
  std::vector<CloudClaimedSkill> claimed;
  std::uint64_t created_records = 0;
  std::vector<CloudClaimCandidate> needs_confirmation;
  std::vector<CloudClaimCandidate> conflicts;
  std::vector<CloudMissingSkill> cloud_missing;
  std::vector<std::string> skipped_workspaces;
  std::vector<CloudReclaimError> errors;
};

void to_json(json::Json& out, const CloudClaimedSkill& row);
void to_json(json::Json& out, const CloudClaimCandidate& row);
void to_json(json::Json& out, const CloudMissingSkill& row);
void to_json(json::Json& out, const CloudReclaimError& row);
void to_json(json::Json& out, const CloudReclaimReport& report);

// Sorts workspaces by workspace id, byte by byte, keeping the order sent
// among equal ids.
void sort_workspaces(std::vector<CloudReclaimWorkspace>& workspaces);

// A workspace's cloud skills keyed by slug as sent (byte equality); of
// skills sharing a slug, the last one sent wins.
std::unordered_map<std::string, CloudReclaimSkill> skills_by_slug(
    std::vector<CloudReclaimSkill> skills);

}  // namespace tarnix::library::cloud

namespace tarnix::json {

template <>
struct FromJson<library::cloud::CloudVersionRef> {
  static Result<library::cloud::CloudVersionRef> read(const Json& v);
};
template <>
struct FromJson<library::cloud::CloudReclaimSkill> {
  static Result<library::cloud::CloudReclaimSkill> read(const Json& v);
};
template <>
struct FromJson<library::cloud::CloudReclaimWorkspace> {
  static Result<library::cloud::CloudReclaimWorkspace> read(const Json& v);
};
template <>
struct FromJson<library::cloud::ClaimAction> {
  static Result<library::cloud::ClaimAction> read(const Json& v);
};
template <>
struct FromJson<library::cloud::CloudClaimConfirmation> {
  static Result<library::cloud::CloudClaimConfirmation> read(const Json& v);
};

}  // namespace tarnix::json
