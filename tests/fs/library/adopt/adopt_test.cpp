// Building a library record from an entity directory already in the library.
#include "library/adopt/adopt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "content/manifest.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"
#include "util/uuid.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using library::adopt::build_library_skill_record;

class AdoptRecordTest : public ::testing::Test {
 protected:
  // Resolved once here, because a temporary path may itself run through a link and the tests
  // compare full path strings.
  fs::path root() const { return fs::canonical(tmp_.path()); }
  TempDir tmp_;
};

TEST_F(AdoptRecordTest, RecordTakesFrontMatterAndTheCallersPlace) {
  const fs::path dir = root() / ".spaces" / "w1" / "given";
  // The name has surrounding spaces that the title must lose, and the slug differs from the one
  // the caller passes, so the expectations show which source wins.
  write_text(dir / "SKILL.md",
             "---\nname:  Spaced Name \nslug: other-slug\ndescription: Does things\n"
             "version: 2.1.0\nicon: assets/icon.png\n---\nbody\n");
  write_text(dir / "assets" / "icon.png", "png");
  // Taken after the fixture files are written, so the later comparison covers just what the
  // builder does.
  const std::string before = tree_snapshot(root());

  auto built = build_library_skill_record(dir, ".spaces/w1/given", "given");
  ASSERT_TRUE(built) << built.error();
  const auto& [record, manifest] = *built;
  EXPECT_TRUE(uuid::is_uuid(record.id));
  EXPECT_EQ(record.slug, "given");  // never the front matter's slug
  EXPECT_EQ(record.rel_path, ".spaces/w1/given");
  EXPECT_EQ(record.title, "Spaced Name");
  EXPECT_EQ(record.description, "Does things");
  EXPECT_EQ(record.version, "2.1.0");
  EXPECT_EQ(record.icon, "assets/icon.png");
  EXPECT_EQ(record.icon_source, records::SkillIconSource::Author);
  // The tone depends on the content hash and the slug alone, which is why the second build below
  // must arrive at the same one.
  EXPECT_EQ(record.icon_tone,
            records::skill_icon_tone_from_identity(manifest.content_hash, "given"));
  EXPECT_EQ(record.display_style, records::SkillDisplayStyle::Icon);
  EXPECT_FALSE(record.cover_blob_ref || record.display_name || record.display_description ||
               record.display_version);
  EXPECT_TRUE(record.tags.empty());
  EXPECT_EQ(record.content_hash, manifest.content_hash);
  EXPECT_EQ(record.manifest_json, *manifest.to_json_text());
  EXPECT_EQ(manifest.root_path, dir.string());
  EXPECT_FALSE(record.created_at.empty());
  EXPECT_EQ(record.created_at, record.updated_at);
  EXPECT_EQ(tree_snapshot(root()), before);  // reads only

  // A second build of the unchanged directory differs only in id and times.
  auto again = build_library_skill_record(dir, "flat", "given");
  // Only the relative path argument changes here. The manifest text must stay equal, so the
  // caller's place in the library may not leak into it.
  ASSERT_TRUE(again);
  EXPECT_NE(again->first.id, record.id);
  EXPECT_EQ(again->first.rel_path, "flat");
  EXPECT_EQ(again->first.manifest_json, record.manifest_json);
  EXPECT_EQ(again->first.icon_tone, record.icon_tone);
}

TEST_F(AdoptRecordTest, MissingOrUnreadableFrontMatterFallsBackToTheSlug) {
  // The bytes \xff\xfe are not valid UTF-8. One bad value discards the whole front matter: the
  // readable description "x" must be absent too, and the build still succeeds.
  for (const std::string& text : {std::string("no front matter\n"),
                                  std::string("---\nname: \xff\xfe bad\ndescription: x\n---\n")}) {
    const fs::path dir = root() / "plain";
    // Both rounds write the same file, so the second text replaces the first.
    write_text(dir / "SKILL.md", text);
    auto built = build_library_skill_record(dir, "plain", "the-slug");
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->first.title, "the-slug");
    EXPECT_FALSE(built->first.description || built->first.version || built->first.icon ||
                 built->first.icon_source);
  }
}

// The file must stand directly in the directory and match the name SKILL.md in case. One directory
// has it a level too deep, the other has it as skill.md.
TEST_F(AdoptRecordTest, DirectoryWithoutTopLevelSkillMdIsRefused) {
  const fs::path nested = root() / "nested";
  write_text(nested / "sub" / "SKILL.md", "---\nname: x\n---\n");
  const fs::path lower = root() / "lower";
  write_text(lower / "skill.md", "---\nname: x\n---\n");
  for (const fs::path& dir : {nested, lower}) {
    auto built = build_library_skill_record(dir, "x", "x");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "库内技能实体缺少 SKILL.md: " + dir.string());
  }

  // A directory that does not exist gets its own error code, so callers can tell it from one that
  // merely lacks SKILL.md.
  auto missing = build_library_skill_record(root() / "absent", "absent", "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::SkillDirMissing) << missing.error();
}

}  // namespace
}  // namespace tarnix::testing
