/*
 * Turns user-entered display texts into either a cleaned value, an absent value or an error. Name
 * and description share one path that trims, maps blank to absent and then checks the length. The
 * version takes its own path, which strips the prefix and checks the shape. No state is kept
 * between calls.
 */
#include "records/skill_listing.h"

#include <string_view>

#include "util/utf8.h"

namespace tarnix::records::skill_listing {
namespace {

Result<std::optional<std::string>> normalize_limited(const std::optional<std::string>& text,
                                                     std::size_t limit, std::string_view what) {
  if (!text) return std::nullopt;
  std::string trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  // Texts from the interface are valid UTF-8; anything else is counted with
  // each invalid sequence as one character.
  const std::size_t chars =
      utf8::is_valid(trimmed) ? utf8::char_count(trimmed) : utf8::char_count(utf8::lossy(trimmed));
  // Counted after trimming, so surrounding blanks use up none of the limit. A text of exactly
  // `limit` characters passes, and a longer one is refused whole, not cut.
  if (chars > limit) {
    return Err(ErrorKind::Refused, std::string(what) + "最长 " + std::to_string(limit) + " 个字符");
  }
  return trimmed;
}

bool is_digit_run(std::string_view piece) {
  if (piece.empty()) return false;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_three_part_version(std::string_view text) {
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return is_digit_run(text.substr(0, first)) &&
         is_digit_run(text.substr(first + 1, second - first - 1)) &&
         is_digit_run(text.substr(second + 1));
}

}  // namespace

Result<std::optional<std::string>> normalize_display_name(const std::optional<std::string>& text) {
  return normalize_limited(text, kMaxDisplayNameChars, "显示名称");
}

Result<std::optional<std::string>> normalize_display_description(
    const std::optional<std::string>& text) {
  return normalize_limited(text, kMaxDisplayDescriptionChars, "技能简介");
}

Result<std::optional<std::string>> normalize_display_version(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmed = utf8::trim(*text);
  // A view into `trimmed`, which must outlive it. Blanks after the prefix are not trimmed again,
  // so "v 1.0.0" fails.
  std::string_view rest = trimmed;
  while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  if (!is_three_part_version(rest)) {
    return Err(ErrorKind::InvalidInput, "版本号格式错误，请使用 semver 格式（如 1.0.0）：" + *text);
  }
  return std::string(rest);
}

}  // namespace tarnix::records::skill_listing
