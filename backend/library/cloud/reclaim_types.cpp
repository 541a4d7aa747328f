/*
 * Turns JSON from the interface into the reclaim commands' input records and turns their report
 * back into JSON, with small lookups over versions, workspaces and skills in between. Incoming
 * values go through the FromJson readers at the end, which bind keys to struct members and nest: a
 * workspace reads its skills, a skill its versions. Outgoing data starts at the report's to_json,
 * which passes its row lists through array_of to the overload for each row type. The functions
 * share no mutable state and may be called in any order.
 */
#include "library/cloud/reclaim_types.h"

#include <algorithm>
#include <utility>

#include "util/json_record.h"
#include "util/text_enum.h"

namespace tarnix::library::cloud {

namespace {

// Read by FromJson<ClaimAction> at the end; an enumerator added to ClaimAction without a row here
// has no text that reads as it.
constexpr auto kClaimActions = text_enum::make<ClaimAction>({
    {ClaimAction::Associate, "associate"},
    {ClaimAction::Defer, "defer"},
});

// Both branches build a Json because a conditional expression needs one common type. Only an
// absent value becomes null; a present but empty text stays "".
json::Json optional_text(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

}  // namespace

bool contains_version(const std::vector<CloudVersionRef>& versions,
                      const CloudVersionRef& version) {
  // Id and hash must match in the same element: with the list {v1, h1}, {v2, h2}, the reference
  // {v1, h2} is not contained. An empty list gives false.
  return std::any_of(versions.begin(), versions.end(),
                     [&](const CloudVersionRef& item) { return item.same_version(version); });
}

// The result points into the caller's vector, so it dangles once that vector is destroyed or
// reallocated; never pass a temporary and keep the pointer. For hashes a, b, b a search for b
// returns the second element, since the scan stops at the first hit.
const CloudVersionRef* first_version_with_hash(const std::vector<CloudVersionRef>& versions,
                                               std::string_view content_hash) {
  for (const auto& item : versions) {
    if (item.content_hash == content_hash) return &item;
  }
  return nullptr;
}

void to_json(json::Json& out, const CloudClaimedSkill& row) {
  // Replaces whatever the caller's value held, so no old key survives. The assignments below
  // follow the documented key order; put a new key at its documented place.
  out = json::Json::object();
  out["relPath"] = row.rel_path;
  out["slug"] = row.slug;
  out["workspaceId"] = row.workspace_id;
  out["cloudSkillId"] = row.cloud_skill_id;
  out["versionId"] = row.version_id;
  out["versionNo"] = optional_text(row.version_no);
  out["matchKind"] = row.match_kind;
}

void to_json(json::Json& out, const CloudClaimCandidate& row) {
  out = json::Json::object();
  out["relPath"] = row.rel_path;
  out["localTitle"] = row.local_title;
  out["slug"] = row.slug;
  out["workspaceId"] = row.workspace_id;
  out["workspaceType"] = row.workspace_type.as_str();
  out["cloudSkillId"] = row.cloud_skill_id;
  out["cloudSkillName"] = optional_text(row.cloud_skill_name);
  out["cloudSlug"] = row.cloud_slug;
  out["localHash"] = row.local_hash;
  out["localUpdatedAt"] = row.local_updated_at;
  out["cloudLatestVersionId"] = row.cloud_latest_version_id;
  out["cloudLatestVersionNo"] = optional_text(row.cloud_latest_version_no);
  out["cloudLatestHash"] = row.cloud_latest_hash;
  // The else branch writes an explicit null, because the key has to be present even without a
  // listing.
  if (row.listing) {
    json::Json listing;
    to_json(listing, *row.listing);
    out["listing"] = std::move(listing);
  } else {
    out["listing"] = nullptr;
  }
}

void to_json(json::Json& out, const CloudMissingSkill& row) {
  out = json::Json::object();
  out["relPath"] = row.rel_path;
  out["localTitle"] = row.local_title;
  out["slug"] = row.slug;
  out["workspaceId"] = row.workspace_id;
  out["workspaceType"] = row.workspace_type.as_str();
  out["localHash"] = row.local_hash;
}

void to_json(json::Json& out, const CloudReclaimError& row) {
  out = json::Json::object();
  out["relPath"] = optional_text(row.rel_path);
  // Both keys come from the same Error: message is its plain text, failure the structured form, so
  // the two cannot disagree.
  out["message"] = row.failure.text();
  out["failure"] = json::error_value(row.failure);
}

namespace {

template <class T>
json::Json array_of(const std::vector<T>& rows) {
  // Starting from array() makes an empty list come out as [] and not as null.
  json::Json out = json::Json::array();
  for (const auto& row : rows) {
    json::Json item;
    // Unqualified on purpose: the overload is picked by the type of row, so a new row type needs
    // its own to_json in its namespace before it can be passed here.
    to_json(item, row);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

void to_json(json::Json& out, const CloudReclaimReport& report) {
  out = json::Json::object();
  out["claimed"] = array_of(report.claimed);
  out["createdRecords"] = report.created_records;
  out["needsConfirmation"] = array_of(report.needs_confirmation);
  out["conflicts"] = array_of(report.conflicts);
  out["cloudMissing"] = array_of(report.cloud_missing);
  // The ids are plain strings without a row overload in this code, so they are pushed directly
  // instead of going through array_of.
  json::Json skipped = json::Json::array();
  for (const auto& id : report.skipped_workspaces) skipped.push_back(id);
  out["skippedWorkspaces"] = std::move(skipped);
  out["errors"] = array_of(report.errors);
}

void sort_workspaces(std::vector<CloudReclaimWorkspace>& workspaces) {
  // Ids compare as text, not as numbers: "10" comes before "9", and "B" before "a". Stability
  // matters for repeated ids: b, a (first), a (second) becomes a (first), a (second), b.
  std::stable_sort(workspaces.begin(), workspaces.end(),
                   [](const CloudReclaimWorkspace& a, const CloudReclaimWorkspace& b) {
                     return a.workspace_id < b.workspace_id;
                   });
}

std::unordered_map<std::string, CloudReclaimSkill> skills_by_slug(
    std::vector<CloudReclaimSkill> skills) {
  std::unordered_map<std::string, CloudReclaimSkill> out;
  out.reserve(skills.size());
  for (auto& skill : skills) {
    // Copied before the skill is moved: a key taken by reference from skill.slug could be read
    // after the move has emptied it. The stored skill keeps its own slug too.
    std::string slug = skill.slug;
    // Overwrites on a repeated slug, where emplace would keep the earlier entry: skills c1 and c2,
    // both with slug "notes", leave only c2.
    out.insert_or_assign(std::move(slug), std::move(skill));
  }
  return out;
}

}  // namespace tarnix::library::cloud

namespace tarnix::json {

using library::cloud::ClaimAction;
using library::cloud::CloudClaimConfirmation;
using library::cloud::CloudReclaimSkill;
using library::cloud::CloudReclaimWorkspace;
using library::cloud::CloudVersionRef;

Result<CloudVersionRef> FromJson<CloudVersionRef>::read(const Json& v) {
  return read_record<CloudVersionRef>(
      v, "CloudVersionRef",
      {
          required_field<&CloudVersionRef::version_id>("versionId"),
          optional_field<&CloudVersionRef::version_no>("versionNo"),
          required_field<&CloudVersionRef::content_hash>("contentHash"),
      });
}

// optional_field covers two kinds of member here. latestVersionNo and listing are std::optional
// and accept null as absent; versions is a plain vector, so leaving the key out gives an empty
// list but an explicit null is rejected.
Result<CloudReclaimSkill> FromJson<CloudReclaimSkill>::read(const Json& v) {
  return read_record<CloudReclaimSkill>(
      v, "CloudReclaimSkill",
      {
          required_field<&CloudReclaimSkill::cloud_skill_id>("cloudSkillId"),
          required_field<&CloudReclaimSkill::slug>("slug"),
          required_field<&CloudReclaimSkill::latest_version_id>("latestVersionId"),
          optional_field<&CloudReclaimSkill::latest_version_no>("latestVersionNo"),
          required_field<&CloudReclaimSkill::latest_hash>("latestHash"),
          optional_field<&CloudReclaimSkill::listing>("listing"),
          optional_field<&CloudReclaimSkill::versions>("versions"),
      });
}

// skills is required for a lost space as well, so the sender has to pass at least an empty array.
Result<CloudReclaimWorkspace> FromJson<CloudReclaimWorkspace>::read(const Json& v) {
  return read_record<CloudReclaimWorkspace>(
      v, "CloudReclaimWorkspace",
      {
          required_field<&CloudReclaimWorkspace::workspace_id>("workspaceId"),
          required_field<&CloudReclaimWorkspace::workspace_type>("workspaceType"),
          required_field<&CloudReclaimWorkspace::skills>("skills"),
          optional_field<&CloudReclaimWorkspace::lost>("lost"),
      });
}

Result<ClaimAction> FromJson<ClaimAction>::read(const Json& v) {
  return library::cloud::kClaimActions.read_json(v);
}

// The latest and base versions arrive as flat keys, three each, and are put together again by
// latest() and base(), while versions holds nested objects. Without the action key the member
// keeps its initial value, Defer, so associating has to be asked for explicitly.
Result<CloudClaimConfirmation> FromJson<CloudClaimConfirmation>::read(const Json& v) {
  return read_record<CloudClaimConfirmation>(
      v, "CloudClaimConfirmation",
      {
          required_field<&CloudClaimConfirmation::rel_path>("relPath"),
          required_field<&CloudClaimConfirmation::workspace_id>("workspaceId"),
          required_field<&CloudClaimConfirmation::workspace_type>("workspaceType"),
          required_field<&CloudClaimConfirmation::cloud_skill_id>("cloudSkillId"),
          required_field<&CloudClaimConfirmation::cloud_slug>("cloudSlug"),
          required_field<&CloudClaimConfirmation::local_hash>("localHash"),
          required_field<&CloudClaimConfirmation::latest_version_id>("latestVersionId"),
          optional_field<&CloudClaimConfirmation::latest_version_no>("latestVersionNo"),
          required_field<&CloudClaimConfirmation::latest_hash>("latestHash"),
          required_field<&CloudClaimConfirmation::base_version_id>("baseVersionId"),
          optional_field<&CloudClaimConfirmation::base_version_no>("baseVersionNo"),
          required_field<&CloudClaimConfirmation::base_hash>("baseHash"),
          optional_field<&CloudClaimConfirmation::versions>("versions"),
          optional_field<&CloudClaimConfirmation::listing>("listing"),
          optional_field<&CloudClaimConfirmation::action>("action"),
      });
}

}  // namespace tarnix::json
