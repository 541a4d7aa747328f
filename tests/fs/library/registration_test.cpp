// Registration of skill directories that other tools placed in the shared
// library root: real directories and links, a real database file.
#include "library/registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "support/select_counter.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using library::registration::register_shared_skills;

class RegisterSharedTest : public StoreTest {
 protected:
  // Resolved, because the expected paths in issues and audit rows are link-free. run() passes the
  // path as given, and the two differ where the temporary directory is reached through a link.
  fs::path root() const { return fs::canonical(lib_.path()); }
  std::vector<records::ScanIssue> run() { return register_shared_skills(conn_, lib_.path()); }
  std::vector<std::string> rel_paths() {
    return query_rows(conn_, "SELECT rel_path FROM library_skills ORDER BY rel_path");
  }
  // The text holds the relative path, so skills at different places differ in content.
  void skill(const std::string& rel) { write_text(root() / rel / "SKILL.md", "# " + rel + "\n"); }
  TempDir lib_;
};

TEST_F(RegisterSharedTest, ForeignSkillGetsARecordInPlaceOnceAndNothingMoves) {
  const fs::path dir = root() / "helper";
  // The slug given here is a decoy: the record's slug comes from the directory name, helper, while
  // title and description do come from this header.
  write_text(dir / "SKILL.md", "---\nname: Helper Tool\nslug: other\ndescription: helps\n---\n");
  write_text(dir / "notes.txt", "n");
  const std::string before = tree_snapshot(root());

  EXPECT_TRUE(run().empty());
  const std::string hash = content::build_manifest(dir)->content_hash;
  EXPECT_EQ(query_rows(conn_,
                       "SELECT slug, rel_path, title, description, display_style, "
                       "content_hash FROM library_skills"),
            std::vector<std::string>{"helper|helper|Helper Tool|helps|icon|" + hash});
  // The metadata is compared as exact text, so the order of its keys matters as well as their
  // values.
  EXPECT_EQ(query_rows(conn_,
                       "SELECT operation, resource_type, result, metadata_json FROM "
                       "local_audit_events"),
            std::vector<std::string>{"library_register_shared|library_skill|success|"
                                     R"({"contentHash":")" +
                                     hash + R"(","path":")" + dir.string() +
                                     R"(","relPath":"helper","slug":"helper"})"});
  EXPECT_EQ(tree_snapshot(root()), before);

  // A second scan finds the record by its relative path and adds nothing.
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skills"), 1);
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM local_audit_events"), 1);
}

TEST_F(RegisterSharedTest, WalkRegistersOnlyReachableValidSkillDirectories) {
  // Besides depth and nesting, the list covers directories the walk passes over without an issue.
  // Node_Modules and __PYCACHE__ show that their names are matched regardless of case.
  for (const char* rel : {
           "a/b/c/d/e",             // five segments deep: registered
           "a/b/c/d/x/f",           // six: never listed
           "outer", "outer/inner",  // no descent into a skill
           "g1/same", "g2/same",    // same name, two places
           ".spaces/w1/spaced", ".git/hooked", "node_modules/dep", "Node_Modules/dep2",
           "__PYCACHE__/cached",
           "bad:name",        // no valid path segment
           "odd\\dir/below",  // nor below one
       }) {
    skill(rel);
  }
  // As SKILL.md is no regular file here, walked is not a skill itself, and the walk goes on into
  // it and finds child.
  fs::create_directories(root() / "walked" / "SKILL.md");  // a directory, not a marker
  skill("walked/child");

  const auto issues = run();
  EXPECT_EQ(rel_paths(),
            (std::vector<std::string>{"a/b/c/d/e", "g1/same", "g2/same", "outer", "walked/child"}));
  // In LIKE, "_" stands for any one character, so this picks g1/same and g2/same. Both keep the
  // slug "same": slugs may repeat, relative paths tell the records apart.
  EXPECT_EQ(query_rows(conn_, "SELECT slug FROM library_skills WHERE rel_path LIKE 'g_/same'"),
            (std::vector<std::string>{"same", "same"}));
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].path, (root() / "bad:name").string());
  EXPECT_EQ(issues[0].code, "unreadable_skill");
  EXPECT_EQ(issues[0].message, "非法路径段: bad:name");
  // The backslash is an ordinary character in a POSIX file name. The issue names the directory
  // with the bad segment, not the skill below it, since the walk stops there.
  EXPECT_EQ(issues[1].path, (root() / "odd\\dir").string());
  EXPECT_EQ(issues[1].code, "unreadable_skill");
}

TEST_F(RegisterSharedTest, LinksAreNeverRegisteredAndOnlyStrayRootLinksAreReported) {
  skill(".spaces/w1/spaced");
  TempDir elsewhere;
  write_text(elsewhere.path() / "ext" / "SKILL.md", "x");
  // Leads into the root's own .spaces, so it is expected there and passed over silently.
  fs::create_symlink(root() / ".spaces" / "w1" / "spaced", root() / "back");
  fs::create_symlink(elsewhere.path() / "ext", root() / "stray");
  fs::create_directories(root() / "group");
  // Leads outside just as stray does, but is not a direct child of the root and therefore goes
  // unreported.
  fs::create_symlink(elsewhere.path() / "ext", root() / "group" / "deeper");

  const auto issues = run();
  EXPECT_TRUE(rel_paths().empty());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].path, (root() / "stray").string());
  EXPECT_EQ(issues[0].code, "shared_root_link_skipped");
  EXPECT_EQ(issues[0].message, "共享库根内的链接不登记为库技能");
}

TEST_F(RegisterSharedTest, AtMostFiveHundredPerScanTheRestAtTheNext) {
  for (int i = 0; i < 600; ++i) {
    char name[8];
    // Zero padding makes name order equal number order, which the check for s499 needs. "s", three
    // digits and the terminator take 5 of the 8 bytes.
    std::snprintf(name, sizeof name, "s%03d", i);
    skill(name);
  }
  EXPECT_TRUE(run().empty());
  auto first = rel_paths();
  ASSERT_EQ(first.size(), 500u);
  EXPECT_EQ(first.back(), "s499");  // the first 500 in walk order
  // Records that exist do not use up the limit: the second scan adds the remaining 100, giving 500
  // + 100 = 600.
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(rel_paths().size(), 600u);
}

TEST_F(RegisterSharedTest, KnownSkillsAreRecognisedWithoutALookupEach) {
  std::vector<std::size_t> selects;
  for (const int skills : {3, 30}) {
    // The second round writes k0 to k29, of which k0 to k2 are registered already, so the library
    // then holds 30 skills.
    for (int i = 0; i < skills; ++i) skill("k" + std::to_string(i));
    EXPECT_TRUE(run().empty());  // registers the new ones
    // Created after the registering scan, so it counts only the queries of the scan that finds
    // nothing new.
    SelectCounter counter(conn_);
    EXPECT_TRUE(run().empty());  // all known now
    selects.push_back(counter.selects());
  }
  // Equal counts for 3 and 30 known skills show that the number of queries does not grow with the
  // library.
  EXPECT_EQ(selects[0], selects[1]);
}

TEST_F(RegisterSharedTest, RootThatCannotBeResolvedGivesNothing) {
  // An unresolvable root yields an empty list, not an issue.
  EXPECT_TRUE(register_shared_skills(conn_, lib_.path() / "missing").empty());
  EXPECT_TRUE(rel_paths().empty());
}

}  // namespace
}  // namespace tarnix::testing
