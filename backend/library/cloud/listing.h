// The cloud listing of a cloud skill (the display metadata the interface
// shows for it) and its application to the display fields of one library
// entity.
//
// apply_cloud_listing writes a listing in one of two modes:
//   - fill (`overwrite` false): the listing supplies only what the entity
//     lacks; what the user set stays;
//   - overwrite: the listing's values replace the local ones, and what the
//     listing lacks is cleared where the rules below say so.
// Afterwards, when the entity shows exactly what the listing says, the
// account's attribution is marked as in step with the cloud
// (mark_library_listing_synced, library/cloud/attribution.h).
//
// Every write is a statement of its own on the caller's connection, under
// the caller's DbState lock and inside the caller's transaction when one is
// open; nothing here opens a transaction, touches a file or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// A cloud skill's display metadata; every field optional.
// JSON: {"name", "description", "icon", "cover", "displayStyle", "version",
// "tags", "iconTone"}, every key written (null when absent), iconTone as an
// integer. Read: a missing key or null is absent, other keys are ignored, a
// value of the wrong JSON type (a tag that is no string, an iconTone that is
// text or outside the signed 64-bit range) makes the record unreadable.
struct CloudSkillListing {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  std::optional<std::string> cover;
  std::optional<std::string> display_style;
  std::optional<std::string> version;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::int64_t> icon_tone;

  bool operator==(const CloudSkillListing&) const = default;
};

void to_json(json::Json& out, const CloudSkillListing& listing);

// Writes `listing` into the display fields of library skill
// `library_skill_id`:
//   - no listing, or one whose six texts are blank (trimmed empty), whose
//     tags are absent or empty and whose tone is absent: success, nothing
//     read or written;
//   - no record: "库记录不存在";
//   - a display style that is not blank after trimming must be exactly
//     "icon" or "cover": else "未知展示样式: {trimmed text}", checked before
//     anything is written;
//   - name, description and version normalised (skill_listing); a rejected
//     text is dropped silently. Fill: one UPDATE keeping every column that
//     holds a value (none when nothing is to be filled). Overwrite: one
//     UPDATE setting each usable text (NULL when blank) and keeping the
//     stored value of an unusable one;
//   - icon (trimmed): a listing icon is stored with source custom, except in
//     fill mode over a custom icon; overwrite without a listing icon clears a
//     custom icon; an author icon without a listing icon stays;
//   - cover (trimmed): fill writes it only where the entity has none;
//     overwrite writes it, or clears the stored cover when the listing has
//     none;
//   - display style: overwrite writes it; fill only when the stored style is
//     the one that goes with the stored cover state ("cover" with a cover,
//     "icon" without);
//   - tags: replace all tags when present (fill: when not empty);
//   - icon tone: written when 1 to 12 and different from the stored one;
//   - then the entity is reloaded; when the listing has content and the
//     entity's display name, description, version (when usable), custom
//     icon, tags (when applied) and style (when valid) equal the listing's,
//     byte for byte, the account's attribution gets the synced mark.
// Database failures come back as the database error's text; a failure stops
// at that step, the earlier writes staying unless the caller rolls back.
Result<void> apply_cloud_listing(db::Connection& conn, std::string_view library_skill_id,
                                 std::string_view owner_user_id,
                                 const std::optional<CloudSkillListing>& listing, bool overwrite);

// apply_cloud_listing, then, on success, the icon declared by the entity's
// SKILL.md (db::local_management::sync_library_skill_declared_icon: a custom
// icon is never replaced; no declared icon clears an author icon).
Result<void> align_display_then_declared_icon(db::Connection& conn,
                                              std::string_view library_skill_id,
                                              std::string_view owner_user_id,
                                              const std::optional<CloudSkillListing>& listing,
                                              bool overwrite,
                                              const std::optional<std::string>& declared_icon);

}  // namespace tarnix::library::cloud

namespace tarnix::json {

template <>
struct FromJson<library::cloud::CloudSkillListing> {
  static Result<library::cloud::CloudSkillListing> read(const Json& v);
};

}  // namespace tarnix::json
