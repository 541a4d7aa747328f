/*
 * Holds the fixed texts of the record enums, writes library, attribution and deployment records as
 * JSON, and works out a skill's icon and icon tone. A table per enum backs as_str(), and through
 * it the stream operators and to_json, as well as parse() and the JSON readers where the enum has
 * them, so a text edited in a table changes on the way in and out together. The free functions
 * share no mutable state, and only author_icon_assignment looks at the disk.
 */
#include "records/model.h"

#include <ostream>
#include <system_error>

#include "util/text_enum.h"
#include "util/utf8.h"

namespace tarnix::records {
namespace {

constexpr auto kModeTexts = text_enum::make<DeploymentMode>(
    {{DeploymentMode::Copy, "copy"}, {DeploymentMode::Symlink, "symlink"}});
// Serves debug_name() alone. as_str(), parse() and the JSON reader use the lowercase table above,
// so the two cannot be merged.
constexpr auto kModeNames = text_enum::make<DeploymentMode>(
    {{DeploymentMode::Copy, "Copy"}, {DeploymentMode::Symlink, "Symlink"}});
constexpr auto kScopeTexts = text_enum::make<DeploymentScope>(
    {{DeploymentScope::AgentGlobal, "agent_global"}, {DeploymentScope::Project, "project"}});
constexpr auto kStatusTexts = text_enum::make<DeploymentStatus>({
    {DeploymentStatus::Ok, "ok"},
    {DeploymentStatus::Behind, "behind"},
    {DeploymentStatus::LocallyModified, "locally_modified"},
    {DeploymentStatus::Diverged, "diverged"},
    {DeploymentStatus::LinkBroken, "link_broken"},
    {DeploymentStatus::LinkReplaced, "link_replaced"},
    {DeploymentStatus::TargetMissing, "target_missing"},
});
constexpr auto kWorkspaceTexts = text_enum::make<CloudWorkspaceType>({
    {CloudWorkspaceType::Personal, "personal"},
    {CloudWorkspaceType::Team, "team"},
    {CloudWorkspaceType::Creator, "creator"},
});
constexpr auto kLinkActionTexts = text_enum::make<LinkReplacedAction>({
    {LinkReplacedAction::KeepTarget, "keep_target"},
    {LinkReplacedAction::UseLibrary, "use_library"},
    {LinkReplacedAction::KeepBoth, "keep_both"},
    {LinkReplacedAction::AdoptTarget, "adopt_target"},
});
constexpr auto kIconSourceTexts = text_enum::make<SkillIconSource>(
    {{SkillIconSource::Author, "author"}, {SkillIconSource::Custom, "custom"}});
constexpr auto kDisplayStyleTexts = text_enum::make<SkillDisplayStyle>(
    {{SkillDisplayStyle::Icon, "icon"}, {SkillDisplayStyle::Cover, "cover"}});
constexpr auto kActionTexts = text_enum::make<LibraryActionState>({
    {LibraryActionState::Idle, "idle"},
    {LibraryActionState::CanUpload, "can_upload"},
    {LibraryActionState::CanUpdate, "can_update"},
    {LibraryActionState::Conflict, "conflict"},
});
constexpr auto kListingTexts = text_enum::make<ListingSyncState>({
    {ListingSyncState::NotUploaded, "not_uploaded"},
    {ListingSyncState::Synced, "synced"},
    {ListingSyncState::Stale, "stale"},
});
constexpr auto kSourceTexts = text_enum::make<LibrarySkillSource>({
    {LibrarySkillSource::Local, "local"},
    {LibrarySkillSource::Personal, "personal"},
    {LibrarySkillSource::Team, "team"},
});

// Keeps the key in the written object when the value is absent, as null. An empty string is a
// value and stays "".
json::Json optional_text(const std::optional<std::string>& value) {
  if (value) return json::Json(*value);
  return json::Json(nullptr);
}

// Looks at the text after the last dot, whatever its case: "logo.PNG" and "a.b.png" pass, while
// ".png" has no extension and "logo." has an empty one, so both fail.
bool is_image_extension(std::string_view component) {
  const auto dot = component.rfind('.');
  // No dot, or a name whose only dot is its first character: no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(component.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp";
}

// The UTF-16 code units of `text`; invalid UTF-8 is read as U+FFFD.
std::vector<char16_t> utf16_units(std::string_view text) {
  // The decoding below does no checks of its own: it trusts each lead byte and reads the bytes
  // after it without testing the length. That holds only for valid UTF-8, so the repair must come
  // first.
  const std::string valid = utf8::lossy(text);
  std::vector<char16_t> units;
  // Bytes are an upper bound for units: one to three bytes give one unit, four bytes give two.
  units.reserve(valid.size());
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto lead = static_cast<unsigned char>(valid[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    // The lead byte tells the length of the sequence and holds the top bits; each further byte
    // adds six. For "é", C3 A9, the lead leaves 3, and 3 << 6 | 0x29 gives U+00E9.
    if (lead < 0x80) {
      cp = lead;
    } else if (lead < 0xE0) {
      cp = lead & 0x1F;
      len = 2;
    } else if (lead < 0xF0) {
      cp = lead & 0x0F;
      len = 3;
    } else {
      cp = lead & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    i += len;
    // A code point above U+FFFF takes two units, a surrogate pair. U+1F600 leaves v = 0xF600,
    // whose top ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  return units;
}

}  // namespace

Result<DeploymentMode> DeploymentMode::parse(std::string_view text) {
  return kModeTexts.parse(text, "未知部署模式: ");
}
std::string_view DeploymentMode::as_str() const {
  return kModeTexts.text(*this);
}
std::string_view DeploymentMode::debug_name() const {
  return kModeNames.text(*this);
}

Result<DeploymentScope> DeploymentScope::parse(std::string_view text) {
  return kScopeTexts.parse(text, "未知部署范围: ");
}
std::string_view DeploymentScope::as_str() const {
  return kScopeTexts.text(*this);
}

Result<DeploymentStatus> DeploymentStatus::parse(std::string_view text) {
  return kStatusTexts.parse(text, "未知部署状态: ");
}
std::string_view DeploymentStatus::as_str() const {
  return kStatusTexts.text(*this);
}

Result<CloudWorkspaceType> CloudWorkspaceType::parse(std::string_view text) {
  return kWorkspaceTexts.parse(text, "未知工作区类型: ");
}
std::string_view CloudWorkspaceType::as_str() const {
  return kWorkspaceTexts.text(*this);
}

// There is no parse() for this enum here; its texts come back in through the JSON reader at the
// end.
std::string_view LinkReplacedAction::as_str() const {
  return kLinkActionTexts.text(*this);
}

Result<SkillIconSource> SkillIconSource::parse(std::string_view text) {
  return kIconSourceTexts.parse(text, "未知图标来源: ");
}
std::string_view SkillIconSource::as_str() const {
  return kIconSourceTexts.text(*this);
}

Result<SkillDisplayStyle> SkillDisplayStyle::parse(std::string_view text) {
  return kDisplayStyleTexts.parse(text, "未知展示样式: ");
}
// Unlike parse(), cannot fail: a text outside the table, the empty one included, gives Icon.
SkillDisplayStyle SkillDisplayStyle::parse_or_icon(std::string_view text) {
  return kDisplayStyleTexts.find(text).value_or(Icon);
}
std::string_view SkillDisplayStyle::as_str() const {
  return kDisplayStyleTexts.text(*this);
}

std::string_view LibraryActionState::as_str() const {
  return kActionTexts.text(*this);
}
std::string_view ListingSyncState::as_str() const {
  return kListingTexts.text(*this);
}
std::string_view LibrarySkillSource::as_str() const {
  return kSourceTexts.text(*this);
}

std::ostream& operator<<(std::ostream& out, DeploymentMode v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, DeploymentScope v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, DeploymentStatus v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, CloudWorkspaceType v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, LinkReplacedAction v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, SkillIconSource v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, SkillDisplayStyle v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, LibraryActionState v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, ListingSyncState v) {
  return out << v.as_str();
}
std::ostream& operator<<(std::ostream& out, LibrarySkillSource v) {
  return out << v.as_str();
}

// Gives a stored time the ISO 8601 form with "T" and "Z": "1980-01-01 00:00:00" becomes
// "1980-01-01T00:00:00Z". A text that holds a "T" or a "+", ends in "Z" or is empty comes back
// unchanged, so a second pass over a result does nothing. The text is not checked to be a time.
std::string serialize_utc_timestamp(std::string_view stored) {
  if (stored.find('T') != std::string_view::npos || stored.find('+') != std::string_view::npos) {
    return std::string(stored);
  }
  if (stored.empty() || stored.back() == 'Z') return std::string(stored);
  std::string out(stored);
  for (char& c : out) {
    if (c == ' ') c = 'T';
  }
  out += 'Z';
  return out;
}

// Sets its keys on the object it is given and does not clear it, so a caller can put these fields
// beside keys of its own. to_json below starts from an empty object instead.
void write_record_fields(json::Json& out, const LibrarySkillRecord& r) {
  out["id"] = r.id;
  out["slug"] = r.slug;
  out["relPath"] = r.rel_path;
  out["title"] = r.title;
  out["description"] = optional_text(r.description);
  out["version"] = optional_text(r.version);
  out["icon"] = optional_text(r.icon);
  out["iconSource"] = r.icon_source ? json::Json(r.icon_source->as_str()) : json::Json(nullptr);
  out["iconTone"] = r.icon_tone;
  out["coverBlobRef"] = optional_text(r.cover_blob_ref);
  out["displayStyle"] = r.display_style.as_str();
  out["contentHash"] = r.content_hash;
  out["manifestJson"] = r.manifest_json;
  out["displayName"] = optional_text(r.display_name);
  out["displayDescription"] = optional_text(r.display_description);
  out["displayVersion"] = optional_text(r.display_version);
  out["tags"] = r.tags;
  // Only this record's times are rewritten; the attribution and deployment records below write
  // theirs as held.
  out["createdAt"] = serialize_utc_timestamp(r.created_at);
  out["updatedAt"] = serialize_utc_timestamp(r.updated_at);
}

void to_json(json::Json& out, const LibrarySkillRecord& record) {
  out = json::Json::object();
  write_record_fields(out, record);
}

void to_json(json::Json& out, const LibrarySkillAttribution& a) {
  out = json::Json::object();
  out["librarySkillId"] = a.library_skill_id;
  out["ownerUserId"] = a.owner_user_id;
  out["cloudSkillId"] = a.cloud_skill_id;
  out["workspaceId"] = a.workspace_id;
  out["workspaceType"] = a.workspace_type.as_str();
  out["baseVersion"] = a.base_version;
  out["baseHash"] = a.base_hash;
  out["latestCloudVersion"] = a.latest_cloud_version;
  out["latestCloudHash"] = a.latest_cloud_hash;
  out["listingHash"] = optional_text(a.listing_hash);
  out["createdAt"] = a.created_at;
  out["updatedAt"] = a.updated_at;
}

void to_json(json::Json& out, const DeploymentRecord& d) {
  out = json::Json::object();
  out["id"] = d.id;
  out["librarySkillId"] = d.library_skill_id;
  out["targetPath"] = d.target_path;
  out["scope"] = d.scope.as_str();
  out["agentInstanceId"] = optional_text(d.agent_instance_id);
  out["toolType"] = optional_text(d.tool_type);
  out["projectId"] = optional_text(d.project_id);
  out["projectRoot"] = optional_text(d.project_root);
  out["mode"] = d.mode.as_str();
  out["deployedHash"] = d.deployed_hash;
  out["healthStatus"] = d.health_status.as_str();
  out["fallbackReason"] = optional_text(d.fallback_reason);
  out["lastError"] = optional_text(d.last_error);
  out["lastCheckedAt"] = d.last_checked_at;
  out["createdAt"] = d.created_at;
  out["updatedAt"] = d.updated_at;
}

void to_json(json::Json& out, DeploymentMode v) {
  out = v.as_str();
}
void to_json(json::Json& out, DeploymentScope v) {
  out = v.as_str();
}
void to_json(json::Json& out, DeploymentStatus v) {
  out = v.as_str();
}
void to_json(json::Json& out, CloudWorkspaceType v) {
  out = v.as_str();
}
void to_json(json::Json& out, LinkReplacedAction v) {
  out = v.as_str();
}
void to_json(json::Json& out, SkillIconSource v) {
  out = v.as_str();
}
void to_json(json::Json& out, SkillDisplayStyle v) {
  out = v.as_str();
}
void to_json(json::Json& out, LibraryActionState v) {
  out = v.as_str();
}
void to_json(json::Json& out, ListingSyncState v) {
  out = v.as_str();
}
void to_json(json::Json& out, LibrarySkillSource v) {
  out = v.as_str();
}

// Trims the reference and turns a blank one into nullopt, so that callers have one form of "no
// icon" to test for. Whether it is a URL or a path is not looked at.
std::optional<std::string> normalize_icon_reference(const std::optional<std::string>& icon) {
  if (!icon) return std::nullopt;
  std::string trimmed = utf8::trim(*icon);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Decides which icon a skill's own declaration gives it: a web address as written, or an image
// file inside `skill_dir`. Whatever fails a test yields nullopt, not an error, and the source in a
// result is always Author.
std::optional<std::pair<std::string, SkillIconSource>> author_icon_assignment(
    const std::filesystem::path& skill_dir, const std::optional<std::string>& declared_icon) {
  if (!declared_icon) return std::nullopt;
  const std::string icon = utf8::trim(*declared_icon);
  if (icon.empty()) return std::nullopt;
  // The prefix is matched in lowercase only, and a match returns before the path tests, so a web
  // address needs no image extension.
  if (icon.starts_with("http://") || icon.starts_with("https://")) {
    return std::make_pair(icon, SkillIconSource(SkillIconSource::Author));
  }
  // The path must be relative. The ".." test is on the text, not on path components, so "a..b.png"
  // is refused as well as "../a.png".
  if (icon.starts_with('/') || icon.find("..") != std::string::npos) return std::nullopt;
  const auto slash = icon.rfind('/');
  const std::string_view last = slash == std::string::npos
                                    ? std::string_view(icon)
                                    : std::string_view(icon).substr(slash + 1);
  if (!is_image_extension(last)) return std::nullopt;
  std::error_code ec;
  // The error_code overload does not throw: a file that is missing or cannot be examined counts as
  // no icon.
  if (!std::filesystem::is_regular_file(skill_dir / icon, ec)) return std::nullopt;
  // Backslashes change only after the lookup, which must use the path as declared. The stored form
  // then has one separator: "img\a.png" is returned as "img/a.png".
  std::string portable = icon;
  for (char& c : portable) {
    if (c == '\\') c = '/';
  }
  return std::make_pair(std::move(portable), SkillIconSource(SkillIconSource::Author));
}

// Picks a tone from 1 to 12 that depends on the text alone, so the same identity gets the same
// tone on each run. The hash is 32-bit FNV-1a taken over UTF-16 units rather than bytes: "a"
// hashes to 3826002220, which leaves 4 modulo 12 and gives tone 5. Changing the constants, the
// unit or the order of the two steps would shift tones already shown.
std::uint8_t skill_icon_tone_from_identity(std::string_view identity, std::string_view fallback) {
  // The trimmed copy only decides whether the identity is blank; the hash takes the untrimmed
  // text, so surrounding spaces count. If the fallback is empty too, the loop does not run and the
  // tone is 2.
  const std::string_view hashed = utf8::trim(identity).empty() ? fallback : identity;
  std::uint32_t hash = 2166136261u;
  for (char16_t unit : utf16_units(hashed)) {
    hash ^= static_cast<std::uint32_t>(unit);
    // Unsigned overflow wraps modulo 2^32, which the hash relies on.
    hash *= 16777619u;
  }
  return static_cast<std::uint8_t>(hash % 12 + 1);
}

}  // namespace tarnix::records

namespace tarnix::json {

// These readers go straight to the table that as_str() writes from, so a written value reads back
// as the same enumerator. They bypass parse(), and with it the Chinese message text passed there.
Result<records::DeploymentMode> FromJson<records::DeploymentMode>::read(const Json& v) {
  return records::kModeTexts.read_json(v);
}

Result<records::LinkReplacedAction> FromJson<records::LinkReplacedAction>::read(const Json& v) {
  return records::kLinkActionTexts.read_json(v);
}

Result<records::CloudWorkspaceType> FromJson<records::CloudWorkspaceType>::read(const Json& v) {
  return records::kWorkspaceTexts.read_json(v);
}

}  // namespace tarnix::json
