// The library's ".spaces" directory is the app's own: when it is a symbolic
// link (to a directory outside the library, or dangling), no command moves a
// skill through it or links a tool's folder there. Driven through the real
// ipc-call binary on a fake home: the refusal is coded, the user's skill
// stays where it was, and nothing appears where the link leads.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Called {
  int exit_code = -1;
  Json out;
  Json error;  // the rejection written to standard error
};

class SpacesLink : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    library_ = home_ / ".agents" / "skills";
    claude_ = home_ / ".claude" / "skills";
    codex_ = home_ / ".codex" / "skills";
    elsewhere_ = base_ / "elsewhere";
    fs::create_directories(claude_);
    fs::create_directories(codex_);
    fs::create_directories(library_);
    fs::create_directories(elsewhere_);
  }

  Called call(const std::string& command, const Json& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args.dump()) + " >" + quote((base_ / "out").string()) +
                            " 2>" + quote((base_ / "err").string());
    const int status = std::system(cmd.c_str());
    Called called;
    if (WIFEXITED(status)) called.exit_code = WEXITSTATUS(status);
    called.out = Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
    called.error = Json::parse(slurp(base_ / "err"), nullptr, /*allow_exceptions=*/false);
    return called;
  }

  void write_review(const fs::path& dir) {
    write_file(dir / "SKILL.md", "---\nname: review\n---\nreview body\n");
    write_file(dir / "refs" / "notes.md", "notes\n");
  }

  std::string codex_instance() const { return "codex:" + (home_ / ".codex").string(); }

  tarnix::testing::TempDir tmp_;
  fs::path base_, home_, library_, claude_, codex_, elsewhere_;
};

TEST_F(SpacesLink, IngestIntoASpaceThroughALinkedSpacesDirectoryIsRefused) {
  struct Case {
    const char* name;
    bool dangling;
  };
  for (const Case c :
       {Case{"to a directory outside the library", false}, Case{"to nothing", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path skill = claude_ / "review";
    write_review(skill);
    const fs::path target = c.dangling ? base_ / "gone" : elsewhere_;
    fs::create_directory_symlink(target, library_ / ".spaces");
    const std::string before = tree_snapshot(home_ / ".claude");

    const Called ingest =
        call("ingest_skill_into_library", Json{{"paths", {skill.string()}}, {"workspaceId", "w1"}});
    EXPECT_EQ(ingest.exit_code, 1);
    ASSERT_TRUE(ingest.error.is_object()) << slurp(base_ / "err");
    EXPECT_EQ(ingest.error.value("code", Json()), "workingDirIsLink");
    EXPECT_EQ(ingest.error["details"].value("path", ""), (library_ / ".spaces").string());
    // The skill stays in the tool's folder, whole; nothing went through the link.
    EXPECT_EQ(tree_snapshot(home_ / ".claude"), before);
    EXPECT_FALSE(fs::is_symlink(skill));
    EXPECT_TRUE(fs::is_empty(elsewhere_));
    EXPECT_FALSE(fs::exists(base_ / "gone"));
    // No record of it either: a listing shows nothing.
    const Called list = call("list_library_skills", Json{{"refreshStatus", true}});
    ASSERT_EQ(list.exit_code, 0) << slurp(base_ / "err");
    EXPECT_EQ(list.out, Json::array());

    fs::remove(library_ / ".spaces");
    fs::remove_all(skill);
  }
}

TEST_F(SpacesLink, NoToolFolderLinksIntoASpacesDirectoryThatBecameALink) {
  // A space entity ingested while ".spaces" was the library's own folder...
  const fs::path skill = claude_ / "review";
  write_review(skill);
  const Called ingest =
      call("ingest_skill_into_library", Json{{"paths", {skill.string()}}, {"workspaceId", "w1"}});
  ASSERT_EQ(ingest.exit_code, 0) << slurp(base_ / "err");
  const std::string id = ingest.out.at("librarySkillId").get<std::string>();
  ASSERT_TRUE(fs::is_directory(library_ / ".spaces" / "w1" / "review"));

  // ...then the folder was moved out of the library and linked back.
  fs::rename(library_ / ".spaces", elsewhere_ / "spaces");
  fs::create_directory_symlink(elsewhere_ / "spaces", library_ / ".spaces");

  const Called deploy =
      call("add_library_skill_deployment", Json{{"librarySkillId", id},
                                                {"targetInstanceIds", {codex_instance()}},
                                                {"targetProjectRoots", Json::array()}});
  const std::string answer = deploy.out.dump() + deploy.error.dump();
  EXPECT_NE(answer.find("workingDirIsLink"), std::string::npos) << answer;
  EXPECT_FALSE(fs::exists(fs::symlink_status(codex_ / "review"))) << answer;
  EXPECT_TRUE(fs::is_regular_file(elsewhere_ / "spaces" / "w1" / "review" / "SKILL.md"));
}

}  // namespace
}  // namespace tarnix::testing
