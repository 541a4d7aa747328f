// The fixed vocabulary of skill tags and the validation of a tag selection.
//
// The vocabulary has 108 entries: 12 primary tags (level 1), each followed by
// its 8 secondary tags (level 2, parent = the primary). An entity holds at
// most one primary tag and up to three of that primary's secondary tags.
// Slugs are compared exactly: case-sensitive, no trimming.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tarnix::records::tag_pack {

struct TagDefinition {
  std::string_view slug;
  std::optional<std::string_view> parent;  // absent for a primary tag
  std::uint8_t level;                      // 1 primary, 2 secondary
};

// Most tags an entity may hold of each level.
inline constexpr std::size_t kMaxPrimaryTags = 1;
inline constexpr std::size_t kMaxSecondaryTags = 3;

// The 108 entries in vocabulary order (each primary followed by its
// secondaries).
std::span<const TagDefinition> tag_catalogue();

// The entry with exactly this slug, or nullptr when the vocabulary lacks it.
const TagDefinition* find_tag(std::string_view slug);

// Checks a selection, the first failure winning:
// 1. in order, a slug seen before fails with "标签重复: {slug}", a slug
//    outside the vocabulary with "未知标签: {slug}";
// 2. more than one primary: "一级标签最多选择 1 个";
// 3. more than three secondaries: "二级标签最多选择 3 个";
// 4. secondaries without a primary: "选择二级标签前必须先选择其一级分类";
// 5. the first secondary (in order) whose parent is not the primary:
//    "标签 {slug} 不属于所选一级分类".
// An empty selection is valid.
Result<void> validate_tag_selection(const std::vector<std::string>& tags);

}  // namespace tarnix::records::tag_pack
