// The front matter of a skill's SKILL.md.
//
// A SKILL.md opens with a block between two "---" lines whose "key: value"
// lines give the skill's name, slug, icon, description and version. The
// grammar is a flat line grammar, not YAML: no nesting, lists, escapes,
// comments or multi-line values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::records {

// The five front-matter values of one SKILL.md; each absent when the front
// matter does not give it. Never serialised: callers copy the fields.
struct SkillMetadata {
  std::optional<std::string> name;
  std::optional<std::string> slug;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<std::string> version;

  bool operator==(const SkillMetadata&) const = default;
};

// Reads the front matter of `text` (a SKILL.md already decoded as UTF-8).
// Pure, never fails, safe on any thread.
//
// Lines end at "\n" (a "\r" before it is dropped). The first line, trimmed of
// Unicode white space, must be exactly "---", else every field is absent (a
// byte-order mark or any text before it means no front matter). The lines
// after it are read up to the next line that trims to "---", or to the end
// of the text when none does; nothing after that closing line is read.
// A line without ":" is skipped. Otherwise the key is the trimmed text before
// the first ":", and the value the trimmed text after it with every leading
// and trailing '"' and '\'' removed, then trimmed again. The keys "name",
// "slug", "icon", "description" and "version" (exact case) set their field,
// a later line replacing an earlier one; an empty value leaves the field as
// it was; other keys are ignored. Indentation means nothing, so a nested
// "version:" line sets `version` as well.
SkillMetadata parse_frontmatter(std::string_view text);

// How much of a SKILL.md file its readers (the skill-tree reader, the
// manifest builder) take the front matter from: a front matter, closed or
// not, is read within the file's first 64 KiB, so that reading one costs
// the same whatever the body's size.
inline constexpr std::size_t kFrontMatterReadLimit = 64 * 1024;

// parse_frontmatter of a file's first bytes `head`; when they are not the
// whole file (`whole` false), the last line, which the cut may have
// shortened, is left out.
SkillMetadata parse_frontmatter_head(std::string_view head, bool whole);

}  // namespace tarnix::records
