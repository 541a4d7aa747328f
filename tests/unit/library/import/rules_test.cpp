// Owner, repository, reference, sub-path and slug rules, and the parsers
// that build GitHub and SkillHub references from pieces of text.
#include <gtest/gtest.h>

#include <string>

#include "library/import/rules.h"

namespace tarnix::library::import {
namespace {

// One path and the parts expected from it. A row for a refused path stops after "found", which
// leaves the remaining pointers null; the test loop must skip such rows before reading owner or
// repo. The pointers own nothing, so the strings behind them have to outlive the table.
struct PathCase {
  const char* path;
  bool ssh;
  bool found;
  const char* owner;
  const char* repo;
  const char* branch;  // nullptr = absent
  const char* commit;
  const char* subpath;
};

// Building a std::string from a null pointer is undefined, so null is turned into nullopt first.
// An empty text would stay a present, empty value.
std::optional<std::string> opt(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

TEST(GithubPath, ParsesLocationsAndShorthands) {
  // Pairs on both sides of a limit: an owner of 39 characters passes and one of 40 is refused; a
  // repository name of 100 passes and one of 101 is refused.
  const std::string owner39(39, 'a');
  const std::string owner40(40, 'a');
  const std::string repo100(100, 'r');
  const std::string repo101(101, 'r');
  // The slash counts towards the length: 249 + 1 + 250 is 500 and is kept, while 250 + 1 + 250 is
  // 501 and is dropped.
  const std::string sub500 = std::string(249, 'a') + "/" + std::string(250, 'b');
  const std::string sub501 = std::string(250, 'a') + "/" + std::string(250, 'b');
  std::string dirs20, dirs21;
  // Builds "d/d/.../d" with 20 segments; dirs21 adds one more, which is past the depth limit.
  // These texts are short, so depth alone decides.
  for (int i = 0; i < 20; ++i) dirs20 += (i ? "/d" : "d");
  dirs21 = dirs20 + "/d";
  // The joined paths are named variables because the table keeps their c_str(); a temporary would
  // leave it dangling.
  const std::string p39 = owner39 + "/r", p40 = owner40 + "/r";
  const std::string pr100 = "o/" + repo100, pr101 = "o/" + repo101;
  const std::string ps500 = "o/r/tree/main/" + sub500, ps501 = "o/r/tree/main/" + sub501;
  const std::string pd20 = "o/r/tree/main/" + dirs20, pd21 = "o/r/tree/main/" + dirs21;
  // A bad owner or repository refuses the whole path, while a bad later part is only dropped:
  // "o/r/tree/main/a/../b" keeps the branch and loses the subpath. After "tree", seven hex digits
  // as in "abc1234" make a commit, but the six of "abc123" make a branch. A blob link to SKILL.md,
  // in either case shown, gives the folder that holds it; one to README.md gives no subpath. The
  // ssh form ignores what follows the repository.
  const PathCase cases[] = {
      {"o/r", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"/o/r/", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o//r", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o", false, false},
      {"o/r.git", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o/r.GIT", false, true, "o", "r.GIT", nullptr, nullptr, nullptr},
      {"o/.git", false, false},
      {"about/x", false, false},
      {"About/x", false, true, "About", "x", nullptr, nullptr, nullptr},
      {p39.c_str(), false, true, owner39.c_str(), "r", nullptr, nullptr, nullptr},
      {p40.c_str(), false, false},
      {"-o/r", false, false},
      {"o.o/r", false, false},
      {"o_o/r", false, true, "o_o", "r", nullptr, nullptr, nullptr},
      {pr100.c_str(), false, true, "o", repo100.c_str(), nullptr, nullptr, nullptr},
      {pr101.c_str(), false, false},
      {"o/..", false, true, "o", "..", nullptr, nullptr, nullptr},
      {"o/r/tree/main", false, true, "o", "r", "main", nullptr, nullptr},
      {"o/r/tree/abc1234", false, true, "o", "r", nullptr, "abc1234", nullptr},
      {"o/r/tree/abc123", false, true, "o", "r", "abc123", nullptr, nullptr},
      {"o/r/tree/main/skills/x", false, true, "o", "r", "main", nullptr, "skills/x"},
      {"o/r/tree/main/a/../b", false, true, "o", "r", "main", nullptr, nullptr},
      {"o/r/tree/feature%2Fx", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o/r/blob/main/skills/x/SKILL.md", false, true, "o", "r", "main", nullptr, "skills/x"},
      {"o/r/blob/main/skills/x/skill.md", false, true, "o", "r", "main", nullptr, "skills/x"},
      {"o/r/blob/main/SKILL.md", false, true, "o", "r", "main", nullptr, nullptr},
      {"o/r/blob/main/skills/x/README.md", false, true, "o", "r", "main", nullptr, nullptr},
      {"o/r/issues/12", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o/r/Tree/main", false, true, "o", "r", nullptr, nullptr, nullptr},
      {"o/r.git", true, true, "o", "r", nullptr, nullptr, nullptr},
      {"o/r/tree/main", true, true, "o", "r", nullptr, nullptr, nullptr},
      {ps500.c_str(), false, true, "o", "r", "main", nullptr, sub500.c_str()},
      {ps501.c_str(), false, true, "o", "r", "main", nullptr, nullptr},
      {pd20.c_str(), false, true, "o", "r", "main", nullptr, dirs20.c_str()},
      {pd21.c_str(), false, true, "o", "r", "main", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path).substr(0, 60) + (c.ssh ? " (ssh)" : ""));
    const auto source = parse_github_path(c.path, c.ssh, std::string("filter"));
    // ASSERT, because the lines below dereference the source.
    ASSERT_EQ(source.has_value(), c.found);
    if (!c.found) continue;
    EXPECT_EQ(source->owner, c.owner);
    EXPECT_EQ(source->repo, c.repo);
    EXPECT_EQ(source->branch, opt(c.branch));
    EXPECT_EQ(source->commit, opt(c.commit));
    EXPECT_EQ(source->subpath, opt(c.subpath));
    // The filter is handed through unchanged, whatever the path holds.
    EXPECT_EQ(source->skill_filter, std::optional<std::string>("filter"));
  }
}

TEST(GithubPath, NormalizesSubpaths) {
  EXPECT_EQ(normalize_subpath("/a/b/"), std::optional<std::string>("a/b"));
  // Outer slashes are trimmed, but an empty or "." segment inside, a space or a non-ASCII letter
  // refuses the whole path. "/" trims to nothing and is refused like the empty text.
  for (const char* refused : {"a//b", "", "/", "a/./b", "a/b c", "a/\xC3\xA9"})
    EXPECT_EQ(normalize_subpath(refused), std::nullopt) << refused;
}

TEST(GithubPath, ExtractsTheHostFromOneToken) {
  const auto ssh = extract_github_from_text("git@GitHub.com:o/r.git", std::nullopt);
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->owner, "o");
  EXPECT_EQ(ssh->repo, "r");
  // The query must be cut off before the path is split, or the branch would read
  // "main?tab=readme".
  const auto web =
      extract_github_from_text("https://github.com/o/r/tree/main?tab=readme", std::nullopt);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->branch, std::optional<std::string>("main"));
  EXPECT_EQ(web->subpath, std::nullopt);
  EXPECT_FALSE(extract_github_from_text("https://gitlab.com/o/r", std::nullopt));
}

TEST(SkillHubReference, TrimsAndChecksSlugAndNamespace) {
  // A closing bracket picked up from the surrounding sentence is trimmed off the slug.
  const auto a = parse_skillhub_source(std::nullopt, "my-skill)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->slug, "my-skill");
  // The longest slug accepted has 120 characters.
  EXPECT_FALSE(parse_skillhub_source(std::nullopt, std::string(121, 's')));
  EXPECT_TRUE(parse_skillhub_source(std::nullopt, std::string(120, 's')));
  EXPECT_FALSE(parse_skillhub_source(std::nullopt, "a..b"));
  const auto b = parse_skillhub_source(std::string("@@team"), "x");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ns, std::optional<std::string>("team"));
  // A bad namespace is dropped and the slug still counts, whereas a bad slug refuses the
  // reference.
  const auto c = parse_skillhub_source(std::string("my team"), "x");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ns, std::nullopt);
}

}  // namespace
}  // namespace tarnix::library::import
