#include "records/skill_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::records::skill_listing {
namespace {

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(NormalizeDisplayText, AbsentBlankAndTrimmed) {
  for (auto normalize : {&normalize_display_name, &normalize_display_description}) {
    EXPECT_EQ(*normalize(std::nullopt), std::nullopt);
    EXPECT_EQ(*normalize(std::string("")), std::nullopt);
    EXPECT_EQ(*normalize(std::string(" \t\n\u3000")), std::nullopt);
    EXPECT_EQ(*normalize(std::string("\u00a0 Hello 技能 \n")), "Hello 技能");
  }
}

TEST(NormalizeDisplayText, LimitsCountCharactersNotBytes) {
  // 120 Chinese characters take 360 bytes and still pass.
  const std::string name_120 = repeat("技", 120);
  EXPECT_EQ(*normalize_display_name(name_120), name_120);
  EXPECT_EQ(*normalize_display_name("  " + name_120 + "  "), name_120);
  const auto too_long = normalize_display_name(repeat("技", 121));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "显示名称最长 120 个字符");

  const std::string desc_2000 = repeat("\U0001F600", 2000);
  EXPECT_EQ(*normalize_display_description(desc_2000), desc_2000);
  const auto desc_too_long = normalize_display_description(repeat("a", 2001));
  ASSERT_FALSE(desc_too_long);
  EXPECT_EQ(desc_too_long.error().text(), "技能简介最长 2000 个字符");
}

TEST(NormalizeDisplayVersion, Table) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> accepted{
      {"v1.2.3", "1.2.3"}, {" V1.2.3 ", "1.2.3"}, {"vv1.0.0", "1.0.0"},  {"01.002.3", "01.002.3"},
      {"v", std::nullopt}, {"   ", std::nullopt}, {"vVv", std::nullopt}, {"10.20.30", "10.20.30"},
  };
  for (const auto& [text, want] : accepted) {
    const auto result = normalize_display_version(text);
    ASSERT_TRUE(result) << text << ": " << result.error();
    EXPECT_EQ(*result, want) << text;
  }
  EXPECT_EQ(*normalize_display_version(std::nullopt), std::nullopt);

  for (const std::string text : {"1.2", "1.2.3.4", "1.2.3-beta", "1..3", "a.b.c", " 1.2 ",
                                 "v 1.2.3", "1.2.3.", ".1.2", "１.2.3"}) {
    const auto result = normalize_display_version(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().text(), "版本号格式错误，请使用 semver 格式（如 1.0.0）：" + text);
  }
}

}  // namespace
}  // namespace tarnix::records::skill_listing
