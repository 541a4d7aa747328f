// The library list element sent to the interface, and the library rules
// shared by several subsystems: health of a copy deployment, per-account
// projection of an attribution, the view states, unique slugs and the
// listing hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/credentials.h"
#include "records/model.h"
#include "util/json.h"

namespace tarnix::library::store {

// One element of the library list. Its JSON is one object: the record's
// keys flattened but "manifestJson" (18 keys: the list stays linear in the
// skills, not in their files; a skill's manifest is read from its directory
// when a page asks, with inspect_skill_manifest), then "attribution",
// "attributionWorkspaceIds", "actionState", "listingSyncState", "source",
// "libraryPath", "createdAtMs", "modifiedAtMs", "deployments",
// "declaredIcon" (null when absent or blank).
struct LibrarySkillView {
  records::LibrarySkillRecord record;
  // The signed-in account's attribution after project_library_attribution.
  std::optional<records::LibrarySkillAttribution> attribution;
  // Workspaces of the attributions of every account on the device.
  std::vector<std::string> attribution_workspace_ids;
  records::LibraryActionState action_state;
  records::ListingSyncState listing_sync_state;
  records::LibrarySkillSource source;
  std::string library_path;                     // absolute entity directory
  std::optional<std::uint64_t> created_at_ms;   // ms since the Unix epoch
  std::optional<std::uint64_t> modified_at_ms;  // ms since the Unix epoch
  std::vector<records::DeploymentRecord> deployments;
  std::optional<std::string> declared_icon;  // from the stored manifest
  // For each link deployment in health link_replaced whose slot holds
  // another skills tool's link: its id and the skill folder that link leads
  // to (read when the view is built).
  std::vector<std::pair<std::string, std::string>> replacing_links;
  // For each project copy that goes without some of the entity's credential
  // files (library/held_back.h): its id and those files, as last recorded.
  std::vector<std::pair<std::string, std::vector<content::CredentialFile>>> held_back;
};

void to_json(json::Json& out, const LibrarySkillView& view);

// Appends the view's JSON text to `out`: exactly the compact dump of
// to_json's value with invalid UTF-8 replaced (U+FFFD), written directly,
// for lists of thousands of views.
void append_json_text(std::string& out, const LibrarySkillView& view);

// Health of a copy deployment, hashes compared byte for byte, first match
// winning: no current hash -> TargetMissing; current == deployed -> Ok when
// deployed == library, else Behind; current == library -> Ok;
// deployed == library -> LocallyModified; otherwise Diverged.
records::DeploymentStatus derive_copy_deployment_status(
    std::string_view deployed_hash, const std::optional<std::string>& current_hash,
    std::string_view library_hash);

// Without a set of visible workspace ids: the attribution unchanged.
// Otherwise the attribution only when the set holds its workspace id.
std::optional<records::LibrarySkillAttribution> project_library_attribution(
    const std::optional<records::LibrarySkillAttribution>& attribution,
    const std::optional<std::set<std::string>>& visible_workspace_ids);

// View states from the projected attribution (L = record content hash,
// B = base hash, H = latest cloud hash; H=B also holds when the latest cloud
// version is the base version itself, whose hash as the service states it
// may count names the library leaves out):
// - action: none -> CanUpload; L=B,H=B -> Idle; L≠B,H=B -> CanUpload;
//   L=B,H≠B -> CanUpdate; L≠B,H≠B -> Conflict;
// - listing: none -> NotUploaded; listing hash absent or equal to
//   compute_listing_hash(record) -> Synced; else Stale;
// - source: none -> Local; personal -> Personal; team, creator -> Team.
records::LibraryActionState derive_action_state(
    const records::LibrarySkillRecord& record,
    const std::optional<records::LibrarySkillAttribution>& attribution);
records::ListingSyncState derive_listing_sync_state(
    const records::LibrarySkillRecord& record,
    const std::optional<records::LibrarySkillAttribution>& attribution);
records::LibrarySkillSource derive_skill_source(
    const std::optional<records::LibrarySkillAttribution>& attribution);

// Bytes a sanitised slug takes at most, so that it followed by "-" and a
// 32-digit suffix still fits one file name (255 bytes).
inline constexpr std::size_t kMaxSlugBytes = 200;

// The sanitised slug of `base`: a single segment of valid UTF-8 made of
// ASCII letters, digits, ".", "_" and "-" and of the letters, marks and
// decimal digits of other scripts (unicode_words::is_non_ascii_word_char), so that
// a name such as "数据清洗" keeps its own letters. Every other character
// (any other ASCII character, "/" and NUL included, a non-ASCII symbol,
// punctuation, space or control, each invalid UTF-8 byte sequence) becomes
// "-"; runs of "-" collapse; the text is cut to kMaxSlugBytes at a code
// point boundary; "." and "-" are trimmed from both ends; a text whose part
// before the first "." is a Windows device name (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9, any ASCII case) gets "_" appended (no ".") or its dots
// turned into "-"; an empty result becomes "skill". Letter case is kept and
// no Unicode normalisation is applied (the name's code points stay as
// written). An ASCII text of up to kMaxSlugBytes bytes gives the slug it
// always gave.
std::string sanitize_slug(std::string_view base);

// The first candidate that `is_taken` answers false for, asking once per
// candidate in order: sanitize_slug(base), then it with "-2" ... "-999";
// when all are taken, it with "-" and a fresh UUID as 32 lowercase hex
// digits, without asking. Never fails.
std::string next_unique_slug(std::string_view base,
                             const std::function<bool(std::string_view)>& is_taken);

// Canonical form of a media reference in the listing hash: trimmed; "local:x"
// becomes "blob:x", "blob:x" stays; anything else gives "".
std::string canonical_media_reference(std::string_view reference);

// SHA-256 (64 lowercase hex digits) over six texts, each followed by one 0
// byte: trimmed display name, trimmed display description (each "" when
// absent), the canonical icon when its source is custom (else ""), the
// canonical cover reference, the tags joined by "\n", the display style text.
std::string compute_listing_hash(const records::LibrarySkillRecord& record);

}  // namespace tarnix::library::store
