// A library skill's custom icon and cover: images staged in the database
// by their content, and the library record's columns that say how the skill
// is shown.
//
// A staged reference is exactly 70 bytes: "local:" (lower case) and the 64
// hexadecimal digits of the SHA-256 of the image bytes. References made here
// always carry lower-case digits; a reference being parsed may carry digits
// of either case and is never trimmed. Staged images are rows of
// skill_icon_staging, icons and covers alike, only ever inserted, so a
// reference stays readable for the life of the database. The images are
// display data only and never touch a skill directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "util/result.h"

namespace tarnix::library::skill_media {

inline constexpr std::string_view kStagedPrefix = "local:";

// The 64 digits of a staged reference exactly as they stand in it, or
// "非法的暂存图标引用: {reference}" with the whole reference as passed.
Result<std::string> parse_staged_icon_hash(std::string_view reference);

// Stages `bytes` and answers "local:" with their lower-case SHA-256 digits.
// Empty bytes: "图标字节为空", the database untouched. The digest is
// computed before the connection lock is taken, which is then held for one
// INSERT OR IGNORE: saving bytes that are staged already keeps the first
// row (and its created_at) and answers the same reference. Fails with
// "poisoned lock: another task failed inside" or the database error's text.
Result<std::string> save_staged_skill_icon(const std::vector<std::uint8_t>& bytes,
                                           db::DbState& state);

// The bytes staged under the reference's digits, exactly as stored. Fails
// with the parse error (before the lock), the poisoned-lock text,
// "暂存图标不存在: {reference}" when no row has these digits (no case
// folding: upper-case digits find nothing), or the database error's text.
// The bytes are checked against the digits before they are answered: a row
// whose bytes no longer have that digest is refused with
// "暂存图标已损坏: {reference}" and left in place.
Result<std::vector<std::uint8_t>> read_staged_skill_icon(std::string_view reference,
                                                         db::DbState& state);

// "未知展示样式: {text}" unless `display_style` is exactly "icon" or
// "cover" (checked before the lock); then sets the skill's display_style and
// updated_at.
Result<void> set_library_skill_display_style_record(db::DbState& state,
                                                    std::string_view library_skill_id,
                                                    std::string_view display_style);

// Sets cover_blob_ref to the text exactly as given (an empty text stays
// empty; absent stores NULL, which removes the cover) and updated_at.
Result<void> set_library_skill_cover_record(db::DbState& state, std::string_view library_skill_id,
                                            const std::optional<std::string>& cover_blob_ref);

// Sets the custom icon: the text trimmed of white space with icon_source
// "custom"; a text that is blank after trimming clears icon and icon_source
// to NULL. updated_at is set either way.
Result<void> set_library_skill_icon_record(db::DbState& state, std::string_view library_skill_id,
                                           const std::string& icon);

// The record setters above hold the connection and library lock for their
// one statement; they fail with the lock's texts or the database error's
// text, and an id without a library skill changes nothing and succeeds.
// No journal row, audit event or library event is written.

}  // namespace tarnix::library::skill_media
