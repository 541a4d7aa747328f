// Reading import references sent by the interface.
#include <gtest/gtest.h>

#include "library/import/source_ref.h"
#include "util/json_strict.h"

namespace tarnix::library::import {
namespace {

// Runs both stages, strict parsing and then the reading of the reference, and returns the error of
// whichever fails first. A refusal seen through this helper does not tell which stage made it.
Result<ImportSourceRef> read(const char* text) {
  auto parsed = json_strict::parse_strict_ordered(text);
  if (!parsed) return Err(parsed.error());
  return read_source_ref(*parsed);
}

TEST(ImportSourceRef, ReadsShapesAndIgnoresUndefinedKeys) {
  // "kind" comes last here and first in the output below: input order is free, output order is
  // fixed.
  const auto plain = read(R"({"owner":"o","repo":"r","kind":"github"})");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(std::get<GithubSource>(*plain), (GithubSource{"o", "r", {}, {}, {}, {}}));
  EXPECT_EQ(
      to_json(*plain).dump(),
      R"({"kind":"github","owner":"o","repo":"r","branch":null,"commit":null,"subpath":null,"skillFilter":null})");

  // "skill_filter" is not the key "skillFilter", so it is ignored like "more", and a null branch
  // equals an absent one. The result must therefore match the plain reference.
  const auto extra = read(
      R"({"kind":"github","owner":"o","repo":"r","branch":null,"skill_filter":"x","more":[1]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, *plain);

  const auto hub = read(R"({"kind":"skillHub","slug":"pdf"})");
  ASSERT_TRUE(hub);
  EXPECT_EQ(std::get<SkillHubSource>(*hub), (SkillHubSource{std::nullopt, "pdf"}));
  const auto folder = read(R"({"kind":"folder","path":"/tmp/x"})");
  ASSERT_TRUE(folder);
  EXPECT_EQ(std::get<FolderSource>(*folder).path, "/tmp/x");
}

TEST(ImportSourceRef, RefusesMalformedValues) {
  // Kinds match by exact case, so "GitHub" and "skillhub" fail. A repeated key is refused even
  // when both values agree, and an optional field of the wrong type is an error rather than
  // absent.
  for (const char* text : {
           R"({"kind":"GitHub","owner":"o","repo":"r"})",
           R"({"kind":"skillhub","slug":"x"})",
           R"({"owner":"o","repo":"r"})",
           R"({"kind":1,"owner":"o","repo":"r"})",
           R"({"kind":"skillHub","namespace":"team"})",
           R"({"kind":"folder","path":"/a","path":"/b"})",
           R"({"kind":"github","kind":"github","owner":"o","repo":"r"})",
           R"({"kind":"github","owner":"o","repo":5})",
           R"({"kind":"github","owner":"o","repo":"r","branch":7})",
           R"(["github","o","r"])",
       }) {
    EXPECT_FALSE(read(text)) << text;
  }
}

}  // namespace
}  // namespace tarnix::library::import
