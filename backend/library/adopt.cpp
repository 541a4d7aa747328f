/*
 * Derives an unsaved library record from a directory on disk. The manifest comes first: it proves
 * that SKILL.md is there and supplies the content hash, the icon tone and the stored JSON, while
 * the front matter supplies the descriptive fields.
 */
#include "library/adopt.h"

#include <algorithm>
#include <string>

#include "adapters/frontmatter.h"
#include "sync/manifest.h"
#include "util/fs_seam.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::adopt {

namespace {

// The text of `dir`/SKILL.md, or "" when it cannot be read or is not UTF-8.
std::string read_skill_md_text(const std::filesystem::path& dir) {
  auto bytes = fs_seam::real_fs().read_file(dir / "SKILL.md");
  if (!bytes || !utf8::is_valid(*bytes)) return {};
  return std::move(*bytes);
}

}  // namespace

Result<std::pair<model::LibrarySkillRecord, sync::SkillManifest>> build_library_skill_record(
    const std::filesystem::path& dir, std::string_view rel_path, std::string_view slug) {
  TARNIX_TRY(sync::SkillManifest manifest, sync::build_manifest(dir));
  // The whole relative path is compared, so "docs/SKILL.md" does not count.
  const bool has_skill_md =
      std::any_of(manifest.files.begin(), manifest.files.end(),
                  [](const sync::ManifestFile& f) { return f.path == "SKILL.md"; });
  if (!has_skill_md) {
    return Err("库内技能实体缺少 SKILL.md: " + utf8::lossy(dir.native()));
  }
  const adapters::SkillMetadata front =
      adapters::skill_reader::parse_frontmatter(read_skill_md_text(dir));
  TARNIX_TRY(std::string manifest_json, manifest.to_json_text());

  model::LibrarySkillRecord record;
  record.id = uuid::uuid_v4();
  record.slug = std::string(slug);
  record.rel_path = std::string(rel_path);
  // With the slug "pdf-2", a front matter name "PDF Tools" becomes the title; without a name the
  // title is "pdf-2".
  record.title = front.name ? *front.name : std::string(slug);
  record.description = front.description;
  record.version = front.version;
  if (auto icon = model::author_icon_assignment(dir, front.icon)) {
    record.icon = std::move(icon->first);
    record.icon_source = icon->second;
  }
  record.icon_tone = model::skill_icon_tone_from_identity(manifest.content_hash, slug);
  record.display_style = model::SkillDisplayStyle::Icon;
  record.content_hash = manifest.content_hash;
  record.manifest_json = std::move(manifest_json);
  // One reading serves both fields, so a fresh record has equal creation and update times.
  const std::string now = timefmt::rfc3339_now();
  record.created_at = now;
  record.updated_at = now;
  // The manifest is moved out last, because the hash and the icon tone above are read from it.
  return std::make_pair(std::move(record), std::move(manifest));
}

}  // namespace tarnix::library::adopt
