// Normalisation and limits of the user's display texts of a library skill:
// display name, display description and display version.
//
// Each takes an optional text and gives an optional normalised text (absent
// meaning "no override") or an error text for the interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/result.h"

namespace tarnix::records::skill_listing {

// Limits in characters (Unicode scalar values, not bytes).
inline constexpr std::size_t kMaxDisplayNameChars = 120;
inline constexpr std::size_t kMaxDisplayDescriptionChars = 2000;

// Absent for an absent text or one that is empty after trimming Unicode
// white space; otherwise the trimmed text, which may hold at most 120
// characters, else "显示名称最长 120 个字符".
Result<std::optional<std::string>> normalize_display_name(const std::optional<std::string>& text);

// As normalize_display_name with at most 2000 characters, else
// "技能简介最长 2000 个字符".
Result<std::optional<std::string>> normalize_display_description(
    const std::optional<std::string>& text);

// Absent for an absent text. Otherwise the text is trimmed of Unicode white
// space and every leading "v"/"V" is dropped; nothing left gives absent.
// The rest must be three non-empty runs of ASCII digits joined by "." (leading
// zeros allowed, no suffix) and is returned; anything else fails with
// "版本号格式错误，请使用 semver 格式（如 1.0.0）：{text as given}".
Result<std::optional<std::string>> normalize_display_version(
    const std::optional<std::string>& text);

}  // namespace tarnix::records::skill_listing
