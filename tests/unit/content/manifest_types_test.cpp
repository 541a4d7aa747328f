/*
 * Pins the JSON form of manifests and stored skill versions in both directions. Writing is
 * compared as exact text, so field order, spacing and unescaped UTF-8 all count, and the text is
 * then read back into an equal manifest. Reading is checked for what it tolerates and, with texts
 * that each break one rule, for the exact message it gives.
 */
#include "records/manifest_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::content {
namespace {

records::SkillManifest sample() {
  records::SkillManifest manifest;
  manifest.root_path = "/s/技能";
  manifest.content_hash = std::string(64, 'a');
  manifest.total_size = 12;
  // The two files differ in having a mime type and in being executable, so both forms of each
  // field get written. Their sizes, 10 and 2, add up to the total of 12.
  manifest.files = {{"SKILL.md", std::string(64, 'b'), 10, "text/markdown", false},
                    {"run", std::string(64, 'c'), 2, std::nullopt, true}};
  return manifest;
}

TEST(ManifestJson, WritesCompactTextInFieldOrder) {
  const std::string files =
      R"("files":[{"path":"SKILL.md","blobHash":")" + std::string(64, 'b') +
      R"(","size":10,"mime":"text/markdown","executable":false},{"path":"run","blobHash":")" +
      std::string(64, 'c') + R"(","size":2,"mime":null,"executable":true}])";
  const std::string head =
      R"({"rootPath":"/s/技能","contentHash":")" + std::string(64, 'a') + R"(","totalSize":12,)";

  auto manifest = sample();
  // A missing icon is left out altogether, while a missing mime type is written as null.
  EXPECT_EQ(manifest.to_json_text(), head + files + "}");
  manifest.declared_icon = "icon.png";
  EXPECT_EQ(manifest.to_json_text(), head + files + R"(,"declaredIcon":"icon.png"})");
  EXPECT_EQ(records::SkillManifest::from_json_text(*manifest.to_json_text()), manifest);

  records::LocalSkillVersion version{
      "id1", "/s/技能", "2.0.0", std::string(64, 'a'), sample(), "2025-01-01 00:00:00"};
  // The manifest is nested as an object with the same text it has alone, not as a quoted string.
  EXPECT_EQ(json::Json(version).dump(),
            R"({"id":"id1","skillPath":"/s/技能","versionNo":"2.0.0","contentHash":")" +
                std::string(64, 'a') + R"(","manifest":)" + *sample().to_json_text() +
                R"(,"createdAt":"2025-01-01 00:00:00"})");

  // The byte 0xff cannot occur in UTF-8, so no text comes back.
  manifest.root_path = "/bad\xff";
  EXPECT_FALSE(manifest.to_json_text());
}

TEST(ManifestJson, ReadsLenientlyWhereAllowedAndNamesWhatIsWrong) {
  // Unknown keys and outer blanks are accepted, and an absent mime and a null icon both read as no
  // value.
  auto read = records::SkillManifest::from_json_text(
      R"( {"extra":1,"files":[{"path":"a","blobHash":"h","size":1,"executable":false,"more":[]}],)"
      R"("rootPath":"/r","contentHash":"c","totalSize":1,"declaredIcon":null} )");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->files.at(0).mime, std::nullopt);
  EXPECT_EQ(read->declared_icon, std::nullopt);

  struct Case {
    std::string text, error;
  };
  // A valid entry, so that the icon is the only thing wrong in the case that uses it.
  const std::string file = R"({"path":"a","blobHash":"h","size":1,"executable":false})";
  const std::vector<Case> cases = {
      {R"({"contentHash":"c","totalSize":1,"files":[]})", "missing field `rootPath`"},
      {R"({"rootPath":"/r","contentHash":"c","totalSize":1,"files":[{"path":"a","blobHash":"h","size":1}]})",
       "missing field `executable`"},
      {R"({"rootPath":"/r","rootPath":"/s","contentHash":"c","totalSize":1,"files":[]})",
       "duplicate field `rootPath`"},
      {R"({"rootPath":"/r","contentHash":"c","totalSize":-1,"files":[]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"rootPath":"/r","contentHash":"c","totalSize":"1","files":[]})",
       R"(invalid type: string "1", expected u64)"},
      {R"({"rootPath":"/r","contentHash":"c","totalSize":1,"files":[1]})",
       "invalid type: integer `1`, expected struct ManifestFile"},
      {R"(["/r"])", "invalid type: sequence, expected struct SkillManifest"},
      {R"({"rootPath":"/r","contentHash":"c","totalSize":1,"files":[)" + file +
           R"(],"declaredIcon":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto failed = records::SkillManifest::from_json_text(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().text(), c.error) << c.text;
  }
  // The object itself is complete; the text after it is what gets refused.
  EXPECT_FALSE(records::SkillManifest::from_json_text(
      R"({"rootPath":"/r","contentHash":"c","totalSize":1,"files":[]} x)"));
}

}  // namespace
}  // namespace tarnix::content
