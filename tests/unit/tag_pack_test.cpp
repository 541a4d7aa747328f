#include "records/tag_pack.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnix::records::tag_pack {
namespace {

TEST(TagCatalogue, TwelvePrimariesEachFollowedByEightChildren) {
  const auto catalogue = tag_catalogue();
  ASSERT_EQ(catalogue.size(), 108u);
  const std::vector<std::string> primaries{
      "ai-agent",      "business-operations", "content-creation",
      "data-analysis", "design-media",        "development",
      "education",     "it-ops-security",     "knowledge-management",
      "life-services", "office-productivity", "industry-professional"};
  std::set<std::string_view> slugs;
  for (std::size_t p = 0; p < primaries.size(); ++p) {
    const TagDefinition& primary = catalogue[p * 9];
    EXPECT_EQ(primary.slug, primaries[p]);
    EXPECT_EQ(primary.level, 1);
    EXPECT_FALSE(primary.parent);
    for (std::size_t k = 1; k <= 8; ++k) {
      const TagDefinition& child = catalogue[p * 9 + k];
      EXPECT_EQ(child.level, 2) << child.slug;
      EXPECT_EQ(child.parent, primary.slug) << child.slug;
    }
  }
  for (const auto& tag : catalogue) slugs.insert(tag.slug);
  EXPECT_EQ(slugs.size(), 108u);
  EXPECT_EQ(catalogue[9 * 5 + 2].slug, "code-review");
  EXPECT_EQ(catalogue[107].slug, "risk-management");
  ASSERT_NE(find_tag("kb-qa"), nullptr);
  EXPECT_EQ(find_tag("kb-qa")->parent, "knowledge-management");
  EXPECT_EQ(find_tag("Development"), nullptr);
}

TEST(ValidateTagSelection, Table) {
  struct Case {
    std::vector<std::string> tags;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases{
      {{}, ""},
      {{"development"}, ""},
      {{"development", "code-review", "bug-fix"}, ""},
      {{"code-review", "bug-fix", "development", "git-assistant"}, ""},
      {{"code-review"}, "选择二级标签前必须先选择其一级分类"},
      {{"development", "kb-qa"}, "标签 kb-qa 不属于所选一级分类"},
      {{"development", "code-review", "kb-qa", "exam-prep"}, "标签 kb-qa 不属于所选一级分类"},
      {{"development", "education"}, "一级标签最多选择 1 个"},
      {{"code-review", "bug-fix", "git-assistant", "frontend-dev"}, "二级标签最多选择 3 个"},
      {{"development", "education", "a", "development"}, "未知标签: a"},
      {{"development", "development"}, "标签重复: development"},
      {{"development", "education", "development"}, "标签重复: development"},
      {{"Development"}, "未知标签: Development"},
      {{" development"}, "未知标签:  development"},
      // More than one primary is reported before the secondary count.
      {{"development", "education", "kb-qa", "exam-prep", "bug-fix", "devops"},
       "一级标签最多选择 1 个"},
  };
  for (const auto& c : cases) {
    const auto result = validate_tag_selection(c.tags);
    std::string joined;
    for (const auto& t : c.tags) joined += t + ",";
    if (c.error.empty()) {
      EXPECT_TRUE(result) << joined << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << joined;
      EXPECT_EQ(result.error().text(), c.error) << joined;
    }
  }
}

}  // namespace
}  // namespace tarnix::records::tag_pack
