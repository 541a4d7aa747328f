// Where a project copy may go, through the real ipc-call binary: the library
// reached through a bind mount (in a mount namespace of the call's own,
// `unshare -m`), a second bind, or a linked parent is the library all the
// same, and nothing is written inside it; a project root the system cannot
// reach as a directory is refused by a code and nothing is made for it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/local_management/skills.h"
#include "db/sqlite.h"
#include "library/adopt/adopt.h"
#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {
namespace project_root_place_ipc_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class ProjectRootPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    library_ = home_ / ".agents" / "skills";
    entity_ = library_ / ".spaces" / "w1" / "review";
    write_file(entity_ / "SKILL.md", "---\nname: review\n---\nreview body\n");
    ASSERT_EQ(run("get_skill_scan_state '{}'"), 0) << slurp(base_ / "err");  // the database
    auto conn = db::Connection::open(
        (home_ / ".local/share/com.tarnix.desktop" / db::kDatabaseFileName).string(),
        SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(conn.has_value());
    auto built = library::adopt::build_library_skill_record(entity_, ".spaces/w1/review", "review");
    ASSERT_TRUE(built.has_value()) << built.error();
    built->first.id = "rec-review";
    ASSERT_TRUE(db::local_management::insert_library_skill(*conn, built->first));
  }

  // The ipc-call invocation of `command` (its name and quoted arguments).
  std::string ipc_line(const std::string& command) const {
    return "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
           quote(test_build_dir() + "/ipc-call") + " " + command;
  }

  // Runs the shell line with its output in "out" and "err"; the exit status.
  int shell(const std::string& line) {
    const std::string full = "/bin/sh -c " + quote(line) + " >" + quote((base_ / "out").string()) +
                             " 2>" + quote((base_ / "err").string());
    const int status = std::system(full.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int run(const std::string& command) { return shell(ipc_line(command)); }

  // Deploys the skill to `root` as a project, with the mounts of `mounts`
  // ("mount --bind A B && ...") made first in a mount namespace of the
  // call's own; the one result.
  Json deploy_to_project(const fs::path& root, const std::string& mounts = "") {
    const Json args = {{"librarySkillId", "rec-review"},
                       {"targetInstanceIds", Json::array()},
                       {"targetProjectRoots", Json::array({root.string()})},
                       {"replaceConflicts", false},
                       {"ownerUserId", nullptr}};
    const std::string command = "add_library_skill_deployment " + quote(args.dump());
    const int status =
        mounts.empty()
            ? run(command)
            : shell("unshare -m /bin/sh -c " + quote(mounts + " && exec " + ipc_line(command)));
    EXPECT_EQ(status, 0) << slurp(base_ / "err");
    const Json answer = Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
    EXPECT_TRUE(answer.is_array() && answer.size() == 1) << answer.dump();
    return answer.is_array() && !answer.empty() ? answer[0] : Json();
  }

  // Whether this process may make a mount namespace with a bind mount in it.
  bool can_bind_mount() {
    const fs::path probe = base_ / "probe";
    fs::create_directories(probe);
    const std::string line =
        "unshare -m /bin/sh -c " +
        quote("mount --bind " + quote(library_.string()) + " " + quote(probe.string())) +
        " >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    fs::remove(probe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  TempDir tmp_;
  fs::path base_, home_, library_, entity_;
};

TEST_F(ProjectRootPlace, TheLibraryThroughABindMountIsNoProject) {
  if (!can_bind_mount()) {
    GTEST_SKIP() << "this process may not make a mount namespace with a bind mount "
                    "(unshare -m / mount --bind refused)";
  }
  const fs::path bound = base_ / "b" / "lib";      // the library root bound here
  const fs::path agents = base_ / "e" / "agents";  // the library's parent bound here
  fs::create_directories(bound);
  fs::create_directories(agents);
  fs::create_directory_symlink(base_ / "b", base_ / "s");  // a linked parent on top
  const std::string mounts = "mount --bind " + quote(library_.string()) + " " +
                             quote(bound.string()) + " && mount --bind " +
                             quote((home_ / ".agents").string()) + " " + quote(agents.string());
  const fs::path roots[] = {
      bound / ".spaces" / "w1" / "review",
      bound / ".spaces" / "w1",
      agents / "skills" / ".spaces" / "w1" / "review",
      base_ / "s" / "lib" / ".spaces" / "w1" / "review",
  };
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root.string());
    const Json result = deploy_to_project(root, mounts);
    EXPECT_EQ(result.value("success", true), false) << result.dump();
    EXPECT_EQ(result["failure"].value("code", ""), "projectInsideLibrary") << result.dump();
    EXPECT_FALSE(fs::exists(entity_ / ".agents"));
    EXPECT_FALSE(fs::exists(library_ / ".spaces" / "w1" / ".agents"));
  }
  // Nothing was recorded and the mounts went with the call's namespace.
  EXPECT_TRUE(fs::is_empty(bound));
  EXPECT_EQ(run(R"(list_library_skills '{"refreshStatus":true}')"), 0);
  const Json listed = Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << listed.dump();
  EXPECT_EQ(listed[0]["deployments"], Json::array()) << listed.dump();
}

// Only ".spaces" (or one space) bound elsewhere: a project whose skills
// directory is that mount, or lies below it, is inside the library all the
// same, and no copy lands among the library's spaces.
TEST_F(ProjectRootPlace, TheSpacesFolderThroughABindMountIsNoProject) {
  if (!can_bind_mount()) {
    GTEST_SKIP() << "this process may not make a mount namespace with a bind mount "
                    "(unshare -m / mount --bind refused)";
  }
  const fs::path spaces = library_ / ".spaces";
  const fs::path as_skills = base_ / "p" / ".agents" / "skills";  // .spaces bound here
  const fs::path elsewhere = base_ / "q" / "sp";                  // .spaces bound here too
  const fs::path space = base_ / "r" / ".agents" / "skills";      // the space w1 bound here
  for (const fs::path& dir : {as_skills, elsewhere, space}) fs::create_directories(dir);
  const std::string mounts =
      "mount --bind " + quote(spaces.string()) + " " + quote(as_skills.string()) +
      " && mount --bind " + quote(spaces.string()) + " " + quote(elsewhere.string()) +
      " && mount --bind " + quote((spaces / "w1").string()) + " " + quote(space.string());
  const fs::path roots[] = {base_ / "p", elsewhere / "w1", elsewhere / "w1" / "review",
                            base_ / "r"};
  for (const fs::path& root : roots) {
    SCOPED_TRACE(root.string());
    const Json result = deploy_to_project(root, mounts);
    EXPECT_EQ(result.value("success", true), false) << result.dump();
    EXPECT_EQ(result["failure"].value("code", ""), "projectInsideLibrary") << result.dump();
  }
  // Nothing landed among the spaces, in a space or in the entity.
  std::vector<std::string> in_spaces;
  for (const auto& entry : fs::recursive_directory_iterator(spaces)) {
    in_spaces.push_back(entry.path().lexically_relative(spaces).string());
  }
  std::sort(in_spaces.begin(), in_spaces.end());
  EXPECT_EQ(in_spaces, (std::vector<std::string>{"w1", "w1/review", "w1/review/SKILL.md"}));
  for (const fs::path& dir : {as_skills, elsewhere, space}) EXPECT_TRUE(fs::is_empty(dir)) << dir;

  // A project beside the mounts, by its plain path, takes the copy.
  fs::create_directories(base_ / "proj");
  const Json placed = deploy_to_project(base_ / "proj", mounts);
  EXPECT_EQ(placed.value("success", false), true) << placed.dump();
}

// A root the system cannot reach as a directory ("x/../proj" with no "x",
// or a file) is refused by its code, and nothing is made for it.
TEST_F(ProjectRootPlace, AnUnreachableProjectRootIsRefusedAndNothingIsMade) {
  fs::create_directories(base_ / "proj");
  write_file(base_ / "file", "a file");
  const struct {
    fs::path root;
    std::string reason;
  } cases[] = {
      {base_ / "x" / ".." / "proj", "No such file or directory (os error 2)"},
      {base_ / "x" / "." / "proj", "No such file or directory (os error 2)"},
      {base_ / "file", "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.string());
    const Json result = deploy_to_project(c.root);
    EXPECT_EQ(result.value("success", true), false) << result.dump();
    EXPECT_EQ(result["failure"].value("code", ""), "projectRootUnavailable") << result.dump();
    EXPECT_EQ(result["error"], "项目根目录不可用 " + c.root.string() + ": " + c.reason)
        << result.dump();
  }
  EXPECT_FALSE(fs::exists(base_ / "x"));
  EXPECT_FALSE(fs::exists(base_ / "proj" / ".agents"));

  // The same project by its plain path takes the copy.
  const Json placed = deploy_to_project(base_ / "proj");
  EXPECT_EQ(placed.value("success", false), true) << placed.dump();
  EXPECT_EQ(slurp(base_ / "proj" / ".agents" / "skills" / "review" / "SKILL.md"),
            "---\nname: review\n---\nreview body\n");
}

}  // namespace project_root_place_ipc_test
}  // namespace
}  // namespace tarnix::testing
