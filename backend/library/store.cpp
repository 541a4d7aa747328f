/*
 * Turns a library skill, with its cloud attribution and deployments, into JSON, derives the states
 * shown for it, and makes slugs and listing hashes. The functions keep no shared state and work
 * from their arguments, so the caller gathers the view and its states before either JSON writer
 * runs. The derivations accept an absent attribution, which is also what
 * project_library_attribution yields for a workspace outside the visible set. compute_listing_hash
 * feeds derive_listing_sync_state, and sanitize_slug is the first step of next_unique_slug.
 */
#include "library/store.h"

#include <array>

#include "platform/sha256.h"
#include "util/json_text.h"
#include "util/unicode_words.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::store {
namespace {

using json::JsonText;

using records::LibrarySkillAttribution;
using records::LibrarySkillRecord;

// Windows reserves these names in any letter case, and also when an extension follows, as in
// "con.txt". Entries must be upper case, because is_device_name folds only the name it is asked
// about.
constexpr std::array<std::string_view, 24> kDeviceNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Explicit ranges keep the test independent of the locale. sanitize_slug asks it about ASCII
// characters only and judges other code points by the Unicode word rule.
bool is_slug_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Expects the part of a name before its first dot. The whole stem has to match: "com1" is a device
// name, "com10" and "console" are not.
bool is_device_name(std::string_view stem) {
  for (std::string_view name : kDeviceNames) {
    if (name.size() != stem.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < name.size() && equal; ++i) equal = ascii_upper(stem[i]) == name[i];
    if (equal) return true;
  }
  return false;
}

// Runs of "-" collapse to one; leading and trailing "-" go.
std::string collapse_hyphens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A hyphen is only remembered here and written once another character follows, so a trailing run
  // is never written. "--a---b-" gives "a-b".
  bool pending = false;
  for (char c : text) {
    if (c == '-') {
      pending = true;
      continue;
    }
    // The check for empty output is what drops a leading run.
    if (pending && !out.empty()) out += '-';
    pending = false;
    out += c;
  }
  return out;
}

// An absent text and a blank one both give the empty string, so the listing hash does not tell
// them apart.
std::string optional_trimmed(const std::optional<std::string>& text) {
  return text ? utf8::trim(*text) : std::string();
}

// The record's keys as the library list gives them: every key but its
// manifest, which only a look at the skill's files needs (the directory's
// manifest is read when asked for).
void write_record(JsonText& w, const LibrarySkillRecord& r) {
  // Only keys and values are written: the caller must have opened the object and closes it, which
  // puts the record's keys beside the view's own.
  w.key("id");
  w.text(r.id);
  w.key("slug");
  w.text(r.slug);
  w.key("relPath");
  w.text(r.rel_path);
  w.key("title");
  w.text(r.title);
  w.key("description");
  w.text(r.description);
  w.key("version");
  w.text(r.version);
  w.key("icon");
  w.text(r.icon);
  w.key("iconSource");
  if (r.icon_source) {
    w.text(r.icon_source->as_str());
  } else {
    w.null();
  }
  w.key("iconTone");
  w.number(r.icon_tone);
  w.key("coverBlobRef");
  w.text(r.cover_blob_ref);
  w.key("displayStyle");
  w.text(r.display_style.as_str());
  w.key("contentHash");
  w.text(r.content_hash);
  w.key("displayName");
  w.text(r.display_name);
  w.key("displayDescription");
  w.text(r.display_description);
  w.key("displayVersion");
  w.text(r.display_version);
  w.key("tags");
  w.texts(r.tags);
  w.key("createdAt");
  w.text(records::serialize_utc_timestamp(r.created_at));
  w.key("updatedAt");
  w.text(records::serialize_utc_timestamp(r.updated_at));
}

void write_attribution(JsonText& w, const LibrarySkillAttribution& a) {
  w.open_object();
  w.key("librarySkillId");
  w.text(a.library_skill_id);
  w.key("ownerUserId");
  w.text(a.owner_user_id);
  w.key("cloudSkillId");
  w.text(a.cloud_skill_id);
  w.key("workspaceId");
  w.text(a.workspace_id);
  w.key("workspaceType");
  w.text(a.workspace_type.as_str());
  w.key("baseVersion");
  w.text(a.base_version);
  w.key("baseHash");
  w.text(a.base_hash);
  w.key("latestCloudVersion");
  w.text(a.latest_cloud_version);
  w.key("latestCloudHash");
  w.text(a.latest_cloud_hash);
  w.key("listingHash");
  w.text(a.listing_hash);
  w.key("createdAt");
  w.text(a.created_at);
  w.key("updatedAt");
  w.text(a.updated_at);
  w.close_object();
}

// Where another tool's link in the slot of deployment `id` leads, when the
// view knows.
std::optional<std::string> replacing_link_of(const LibrarySkillView& view, const std::string& id) {
  // The first entry for the deployment wins.
  for (const auto& [deployment, folder] : view.replacing_links) {
    if (deployment == id) return folder;
  }
  return std::nullopt;
}

// The credential files deployment `id` goes without, when the view knows
// of any.
const std::vector<content::CredentialFile>* held_back_of(const LibrarySkillView& view,
                                                         const std::string& id) {
  // An empty list counts as none, so that the writers leave the "heldBack" key out instead of
  // giving an empty array. The pointer leads into the view and must not outlive it.
  for (const auto& [deployment, files] : view.held_back) {
    if (deployment == id && !files.empty()) return &files;
  }
  return nullptr;
}

void write_deployment(JsonText& w, const records::DeploymentRecord& d,
                      const std::optional<std::string>& replaced_by,
                      const std::vector<content::CredentialFile>* held_back) {
  w.open_object();
  w.key("id");
  w.text(d.id);
  w.key("librarySkillId");
  w.text(d.library_skill_id);
  w.key("targetPath");
  w.text(d.target_path);
  w.key("scope");
  w.text(d.scope.as_str());
  w.key("agentInstanceId");
  w.text(d.agent_instance_id);
  w.key("toolType");
  w.text(d.tool_type);
  w.key("projectId");
  w.text(d.project_id);
  w.key("projectRoot");
  w.text(d.project_root);
  w.key("mode");
  w.text(d.mode.as_str());
  w.key("deployedHash");
  w.text(d.deployed_hash);
  w.key("healthStatus");
  w.text(d.health_status.as_str());
  w.key("fallbackReason");
  w.text(d.fallback_reason);
  w.key("lastError");
  w.text(d.last_error);
  w.key("lastCheckedAt");
  w.text(d.last_checked_at);
  w.key("createdAt");
  w.text(d.created_at);
  w.key("updatedAt");
  w.text(d.updated_at);
  w.key("replacedBy");
  w.text(replaced_by);
  // Unlike "replacedBy", which every deployment carries, this key appears only when files were
  // held back.
  if (held_back) {
    w.key("heldBack");
    w.open_array();
    for (const auto& file : *held_back) {
      w.open_object();
      w.key("path");
      w.text(file.path);
      w.key("kind");
      w.text(content::credential_kind_name(file.kind));
      w.close_object();
    }
    w.close_array();
  }
  w.close_object();
}

}  // namespace

// Appends to whatever `out` already holds and streams the text without building a JSON tree.
// to_json gives the same view as a tree, so a key added or changed in one has to be changed in the
// other too.
void append_json_text(std::string& out, const LibrarySkillView& view) {
  JsonText w(out);
  w.open_object();
  write_record(w, view.record);
  w.key("attribution");
  if (view.attribution) {
    write_attribution(w, *view.attribution);
  } else {
    w.null();
  }
  w.key("attributionWorkspaceIds");
  w.texts(view.attribution_workspace_ids);
  w.key("actionState");
  w.text(view.action_state.as_str());
  w.key("listingSyncState");
  w.text(view.listing_sync_state.as_str());
  w.key("source");
  w.text(view.source.as_str());
  w.key("libraryPath");
  w.text(view.library_path);
  w.key("createdAtMs");
  w.number(view.created_at_ms);
  w.key("modifiedAtMs");
  w.number(view.modified_at_ms);
  w.key("deployments");
  w.open_array();
  for (const auto& deployment : view.deployments) {
    write_deployment(w, deployment, replacing_link_of(view, deployment.id),
                     held_back_of(view, deployment.id));
  }
  w.close_array();
  w.key("declaredIcon");
  // A blank icon is given as null, but one with content is written as declared, surrounding spaces
  // included.
  if (view.declared_icon && !utf8::trim(*view.declared_icon).empty()) {
    w.text(*view.declared_icon);
  } else {
    w.null();
  }
  w.close_object();
}

void to_json(json::Json& out, const LibrarySkillView& view) {
  out = json::Json::object();
  records::write_record_fields(out, view.record);
  // write_record_fields fills in the whole record, so the manifest is taken out again to match
  // what write_record gives.
  out.erase("manifestJson");
  out["attribution"] = view.attribution ? json::Json(*view.attribution) : json::Json(nullptr);
  out["attributionWorkspaceIds"] = view.attribution_workspace_ids;
  out["actionState"] = view.action_state.as_str();
  out["listingSyncState"] = view.listing_sync_state.as_str();
  out["source"] = view.source.as_str();
  out["libraryPath"] = view.library_path;
  out["createdAtMs"] = view.created_at_ms ? json::Json(*view.created_at_ms) : json::Json(nullptr);
  out["modifiedAtMs"] =
      view.modified_at_ms ? json::Json(*view.modified_at_ms) : json::Json(nullptr);
  json::Json deployments = json::Json::array();
  for (const auto& deployment : view.deployments) {
    json::Json d = deployment;
    const auto replaced_by = replacing_link_of(view, deployment.id);
    d["replacedBy"] = replaced_by ? json::Json(*replaced_by) : json::Json(nullptr);
    // The credential files a project copy goes without, with why.
    if (const auto* files = held_back_of(view, deployment.id)) {
      json::Json held = json::Json::array();
      for (const auto& file : *files) {
        held.push_back(
            {{"path", file.path}, {"kind", std::string(content::credential_kind_name(file.kind))}});
      }
      d["heldBack"] = std::move(held);
    }
    deployments.push_back(std::move(d));
  }
  out["deployments"] = std::move(deployments);
  const bool has_icon = view.declared_icon && !utf8::trim(*view.declared_icon).empty();
  out["declaredIcon"] = has_icon ? json::Json(*view.declared_icon) : json::Json(nullptr);
}

// Compares three hashes: what was deployed, what the target holds now and what the library holds.
// With deployed A and library B, a target still at A is Behind, one at B is Ok and one at C is
// Diverged. With deployed and library both A, a target at C is LocallyModified.
records::DeploymentStatus derive_copy_deployment_status(
    std::string_view deployed_hash, const std::optional<std::string>& current_hash,
    std::string_view library_hash) {
  using S = records::DeploymentStatus;
  if (!current_hash) return S::TargetMissing;
  if (*current_hash == deployed_hash) return deployed_hash == library_hash ? S::Ok : S::Behind;
  // The target already has the library's content although another hash was recorded at deployment,
  // so nothing is left to copy. This must come before the two checks for a changed target.
  if (*current_hash == library_hash) return S::Ok;
  if (deployed_hash == library_hash) return S::LocallyModified;
  return S::Diverged;
}

// No set means no filtering, while an empty set hides every attribution.
std::optional<LibrarySkillAttribution> project_library_attribution(
    const std::optional<LibrarySkillAttribution>& attribution,
    const std::optional<std::set<std::string>>& visible_workspace_ids) {
  if (!visible_workspace_ids || !attribution) return attribution;
  if (visible_workspace_ids->contains(attribution->workspace_id)) return attribution;
  return std::nullopt;
}

// Asks which side has moved away from the base both once shared. Neither gives Idle, only the
// cloud CanUpdate, only the local content CanUpload, both Conflict. A skill without attribution
// can only be uploaded.
records::LibraryActionState derive_action_state(
    const LibrarySkillRecord& record, const std::optional<LibrarySkillAttribution>& attribution) {
  using A = records::LibraryActionState;
  if (!attribution) return A::CanUpload;
  const bool local_at_base = record.content_hash == attribution->base_hash;
  // Either a matching hash or a matching version shows that the cloud has not moved. An empty base
  // version is no evidence, otherwise two empty versions would count as a match.
  const bool cloud_at_base = attribution->latest_cloud_hash == attribution->base_hash ||
                             (!attribution->base_version.empty() &&
                              attribution->latest_cloud_version == attribution->base_version);
  if (local_at_base) return cloud_at_base ? A::Idle : A::CanUpdate;
  return cloud_at_base ? A::CanUpload : A::Conflict;
}

records::ListingSyncState derive_listing_sync_state(
    const LibrarySkillRecord& record, const std::optional<LibrarySkillAttribution>& attribution) {
  using L = records::ListingSyncState;
  if (!attribution) return L::NotUploaded;
  // Without a stored listing hash there is nothing to compare with, and the listing counts as
  // synced.
  if (!attribution->listing_hash || *attribution->listing_hash == compute_listing_hash(record)) {
    return L::Synced;
  }
  return L::Stale;
}

records::LibrarySkillSource derive_skill_source(
    const std::optional<LibrarySkillAttribution>& attribution) {
  using S = records::LibrarySkillSource;
  if (!attribution) return S::Local;
  // Every workspace type other than Personal counts as Team, including one added later.
  return attribution->workspace_type == records::CloudWorkspaceType::Personal ? S::Personal
                                                                              : S::Team;
}

// Makes a name usable as a directory name. The steps depend on their order: replace, collapse,
// cut, trim, then test for device names, since trimming can expose one, as "-con-" becomes "con".
// Letter case is kept. "My  Skill!" gives "My-Skill".
std::string sanitize_slug(std::string_view base) {
  // Invalid sequences become U+FFFD, which is no word character.
  const std::string text_in = utf8::lossy(base);
  std::string replaced;
  replaced.reserve(text_in.size());
  for (std::size_t pos = 0; pos < text_in.size();) {
    const auto [code_point, length] = unicode_words::code_point_at(text_in, pos);
    if (code_point < 0x80) {
      replaced += is_slug_char(text_in[pos]) ? text_in[pos] : '-';
    } else if (unicode_words::is_non_ascii_word_char(code_point)) {
      // A non-ASCII word character is copied with all its bytes, so the text stays valid UTF-8,
      // which the cut below relies on.
      replaced.append(text_in, pos, length);
    } else {
      replaced += '-';
    }
    pos += length;
  }
  std::string text = collapse_hyphens(replaced);
  if (text.size() > kMaxSlugBytes) {
    // Cut at the start of a code point: the text holds valid UTF-8 only.
    std::size_t cut = kMaxSlugBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  // Trimming follows the cut because the cut can leave a dot or hyphen at the end. It also rules
  // out hidden names with a leading dot, and "." and "..".
  const std::size_t first = text.find_first_not_of(".-");
  if (first == std::string::npos) {
    text.clear();
  } else {
    text = text.substr(first, text.find_last_not_of(".-") - first + 1);
  }
  if (!text.empty()) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr takes the whole text. "con" becomes "con_", and "con.txt" becomes
    // "con-txt", whose stem is no longer reserved.
    if (is_device_name(std::string_view(text).substr(0, dot))) {
      if (dot == std::string::npos) {
        text += '_';
      } else {
        for (char& c : text) {
          if (c == '.') c = '-';
        }
        // A dot next to a hyphen has just become a second hyphen: "con.-a" turns into "con--a" and
        // here into "con-a".
        text = collapse_hyphens(text);
      }
    }
  }
  if (text.empty()) text = "skill";
  return text;
}

// Tries the plain slug, then "-2" to "-999", then a random suffix that is not checked with
// `is_taken`. Suffixes are added after the cut, so a result can be longer than kMaxSlugBytes. As
// case is kept, `is_taken` decides whether "Foo" and "foo" clash.
std::string next_unique_slug(std::string_view base,
                             const std::function<bool(std::string_view)>& is_taken) {
  const std::string slug = sanitize_slug(base);
  if (!is_taken(slug)) return slug;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = slug + "-" + std::to_string(n);
    if (!is_taken(candidate)) return candidate;
  }
  std::string simple;
  for (char c : uuid::uuid_v4()) {
    if (c != '-') simple += c;
  }
  return slug + "-" + simple;
}

// "local:x" and "blob:x" name the same media here, so both give "blob:x". Any other reference
// gives an empty string and so adds nothing to the listing hash.
std::string canonical_media_reference(std::string_view reference) {
  const std::string trimmed = utf8::trim(reference);
  if (trimmed.starts_with("local:")) return "blob:" + trimmed.substr(6);
  if (trimmed.starts_with("blob:")) return trimmed;
  return std::string();
}

// Hashes what a listing shows. The result is compared with stored hashes, so changing the order,
// the separators or the trimming of the parts would make unchanged listings Stale. The order of
// the tags counts as well.
std::string compute_listing_hash(const LibrarySkillRecord& record) {
  std::string tags;
  for (std::size_t i = 0; i < record.tags.size(); ++i) {
    if (i > 0) tags += '\n';
    tags += record.tags[i];
  }
  // An icon from any other source is left out, so a change to it does not make the listing stale.
  const bool custom_icon = record.icon && record.icon_source == records::SkillIconSource::Custom;
  const std::array<std::string, 6> parts{
      optional_trimmed(record.display_name),
      optional_trimmed(record.display_description),
      custom_icon ? canonical_media_reference(*record.icon) : std::string(),
      record.cover_blob_ref ? canonical_media_reference(*record.cover_blob_ref) : std::string(),
      tags,
      std::string(record.display_style.as_str()),
  };
  platform::sha256::Sha256 hasher;
  for (const auto& part : parts) {
    hasher.update(part);
    // The zero byte ends each part, so text moving from one field to the next changes the hash:
    // "ab" and "c" differ from "a" and "bc". The explicit length is needed because a view made
    // from the literal alone would be empty.
    hasher.update(std::string_view("\0", 1));
  }
  return hasher.finish_hex();
}

}  // namespace tarnix::library::store
