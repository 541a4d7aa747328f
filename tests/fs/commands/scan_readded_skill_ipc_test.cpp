// A skill of the library re-added by another skills tool: the tool writes a
// new `~/.agents/skills/<name>` with the same content and re-points the
// agents' links there. Reproduced by hand on a fake home, then scanned and
// listed through the real ipc-call binary: the directory is the same skill
// (no second record), the recorded link stays healthy, and a new link of
// another agent to it is recorded for that skill.
#include <sys/wait.h>

#include <gtest/gtest.h>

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
#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {
namespace scan_readded_skill_ipc_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class ScanReaddedSkill : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    library_ = home_ / ".agents" / "skills";
    claude_ = home_ / ".claude" / "skills";
    codex_ = home_ / ".codex" / "skills";
    fs::create_directories(claude_);
    fs::create_directories(codex_);
  }

  Json call(const std::string& command, const std::string& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args) + " >" + quote((base_ / "out").string()) + " 2>" +
                            quote((base_ / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(base_ / "err");
    return Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
  }

  auto open_db() {
    return db::Connection::open(
        (home_ / ".local/share/com.tarnix.desktop" / db::kDatabaseFileName).string(),
        SQLITE_OPEN_READWRITE);
  }

  std::vector<std::string> rows(const std::string& sql) {
    auto conn = open_db();
    EXPECT_TRUE(conn.has_value());
    return conn ? query_rows(*conn, sql) : std::vector<std::string>{};
  }

  // The library skill "review" at `entity`, recorded as rec-review, with
  // Claude's link to it (not yet scanned).
  void record_linked_review(const fs::path& entity) {
    write_file(entity / "SKILL.md", "---\nname: review\n---\nreview body\n");
    write_file(entity / "refs" / "notes.md", "notes\n");
    fs::create_directory_symlink(entity, claude_ / "review");
    ASSERT_TRUE(call("get_skill_scan_state", "{}").is_object());  // start-up makes the database
    auto conn = open_db();
    ASSERT_TRUE(conn.has_value());
    auto built =
        library::adopt::build_library_skill_record(entity, ".spaces/ws-personal/review", "review");
    ASSERT_TRUE(built.has_value()) << built.error();
    built->first.id = "rec-review";
    ASSERT_TRUE(db::local_management::insert_library_skill(*conn, built->first));
  }

  TempDir tmp_;
  fs::path base_, home_, library_, claude_, codex_;
};

TEST_F(ScanReaddedSkill, IsTheSameSkillAndItsLinkStaysHealthy) {
  const fs::path entity = library_ / ".spaces" / "ws-personal" / "review";
  ASSERT_NO_FATAL_FAILURE(record_linked_review(entity));
  // The first scan records the app's link in place.
  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  ASSERT_EQ(rows("SELECT library_skill_id, target_path FROM skill_deployments"),
            std::vector<std::string>{"rec-review|" + (claude_ / "review").string()});

  // The other tool re-adds the skill: a new directory in the library root
  // with the same content, and the agents' links pointing there.
  fs::copy(entity, library_ / "review", fs::copy_options::recursive);
  fs::remove(claude_ / "review");
  fs::create_directory_symlink(library_ / "review", claude_ / "review");
  fs::create_directory_symlink(library_ / "review", codex_ / "review");

  const Json scanned = call("scan_agents", "{}");
  ASSERT_TRUE(scanned.is_object());
  EXPECT_EQ(scanned.at("issues"), Json::array()) << scanned.dump();
  EXPECT_EQ(scanned.at("skills"), Json::array()) << scanned.dump();
  const Json listed = call("list_library_skills", R"({"refreshStatus":true})");
  ASSERT_TRUE(listed.is_array());
  EXPECT_EQ(listed.size(), 1u) << listed.dump();

  EXPECT_EQ(rows("SELECT id, rel_path FROM library_skills"),
            std::vector<std::string>{"rec-review|.spaces/ws-personal/review"});
  EXPECT_EQ(rows("SELECT library_skill_id, target_path, health_status FROM skill_deployments "
                 "ORDER BY target_path"),
            (std::vector<std::string>{"rec-review|" + (claude_ / "review").string() + "|ok",
                                      "rec-review|" + (codex_ / "review").string() + "|ok"}));
  // Nothing on disk was moved back or removed.
  EXPECT_EQ(fs::read_symlink(claude_ / "review"), library_ / "review");
  EXPECT_TRUE(fs::is_directory(library_ / "review"));
  EXPECT_TRUE(fs::is_directory(entity));
}

// The same over a copy deployment: the other tool puts its link where the
// copy stood. Still the same skill (no second record), and removing it from
// the library leaves the other tool's directory and links alone.
TEST_F(ScanReaddedSkill, OverACopyIsTheSameSkillAndItsRemovalLeavesTheOtherToolsDirectory) {
  const fs::path entity = library_ / ".spaces" / "ws-personal" / "review";
  ASSERT_NO_FATAL_FAILURE(record_linked_review(entity));
  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  // The app's placement there is a copy.
  fs::remove(claude_ / "review");
  fs::copy(entity, claude_ / "review", fs::copy_options::recursive);
  {
    auto conn = open_db();
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->exec("UPDATE skill_deployments SET mode = 'copy'"));
  }

  // The other tool re-adds the skill over the copy.
  fs::copy(entity, library_ / "review", fs::copy_options::recursive);
  fs::remove_all(claude_ / "review");
  fs::create_directory_symlink(library_ / "review", claude_ / "review");
  fs::create_directory_symlink(library_ / "review", codex_ / "review");

  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  EXPECT_EQ(rows("SELECT id, rel_path FROM library_skills"),
            std::vector<std::string>{"rec-review|.spaces/ws-personal/review"});

  // The copy's place now holds the other tool's link, which the copy row
  // does not own: the removal is refused and nothing moves.
  const std::string remove = "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
                             quote(tarnix::testing::test_build_dir() + "/ipc-call") +
                             " remove_from_library " + quote(R"({"librarySkillId":"rec-review"})") +
                             " >/dev/null 2>" + quote((base_ / "err").string());
  const int status = std::system(remove.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(tarnix::testing::ipc_failure_message(slurp(base_ / "err")),
            "目标是外部链接，部署记录未授权替换\n");
  EXPECT_EQ(fs::read_symlink(claude_ / "review"), library_ / "review");
  EXPECT_EQ(fs::read_symlink(codex_ / "review"), library_ / "review");
  EXPECT_EQ(slurp(library_ / "review" / "refs" / "notes.md"), "notes\n");
  EXPECT_EQ(slurp(entity / "refs" / "notes.md"), "notes\n");
}

// The other tool installs a newer version instead: the new directory holds
// changed content. The re-pointed links belong to that version's record,
// healthy, with nothing moved back; the old record keeps its entity as it
// was, and no link of it is left broken for a repair to roll back.
TEST_F(ScanReaddedSkill, ANewerVersionTakesTheLinksPointedAtIt) {
  const fs::path entity = library_ / ".spaces" / "ws-personal" / "review";
  ASSERT_NO_FATAL_FAILURE(record_linked_review(entity));
  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  ASSERT_EQ(rows("SELECT library_skill_id, target_path FROM skill_deployments"),
            std::vector<std::string>{"rec-review|" + (claude_ / "review").string()});

  // The newer version, and the agents' links pointed at it.
  write_file(library_ / "review" / "SKILL.md", "---\nname: review\n---\nreview body v2\n");
  write_file(library_ / "review" / "refs" / "notes.md", "notes v2\n");
  fs::remove(claude_ / "review");
  fs::create_directory_symlink(library_ / "review", claude_ / "review");
  fs::create_directory_symlink(library_ / "review", codex_ / "review");

  const Json scanned = call("scan_agents", "{}");
  ASSERT_TRUE(scanned.is_object());
  EXPECT_EQ(scanned.at("issues"), Json::array()) << scanned.dump();
  const Json listed = call("list_library_skills", R"({"refreshStatus":true})");
  ASSERT_TRUE(listed.is_array());

  const auto newer = rows("SELECT id FROM library_skills WHERE rel_path = 'review'");
  ASSERT_EQ(newer.size(), 1u);
  EXPECT_EQ(rows("SELECT rel_path FROM library_skills ORDER BY rel_path"),
            (std::vector<std::string>{".spaces/ws-personal/review", "review"}));
  EXPECT_EQ(rows("SELECT library_skill_id, target_path, health_status FROM skill_deployments "
                 "ORDER BY target_path"),
            (std::vector<std::string>{newer[0] + "|" + (claude_ / "review").string() + "|ok",
                                      newer[0] + "|" + (codex_ / "review").string() + "|ok"}));
  // Nothing on disk was moved back or removed; each version is whole.
  EXPECT_EQ(fs::read_symlink(claude_ / "review"), library_ / "review");
  EXPECT_EQ(fs::read_symlink(codex_ / "review"), library_ / "review");
  EXPECT_EQ(slurp(library_ / "review" / "refs" / "notes.md"), "notes v2\n");
  EXPECT_EQ(slurp(entity / "refs" / "notes.md"), "notes\n");

  // A later scan changes nothing more.
  ASSERT_TRUE(call("scan_agents", "{}").is_object());
  EXPECT_EQ(rows("SELECT count(*) FROM library_skills"), std::vector<std::string>{"2"});
  EXPECT_EQ(rows("SELECT count(*) FROM skill_deployments"), std::vector<std::string>{"2"});
}

}  // namespace scan_readded_skill_ipc_test
}  // namespace
}  // namespace tarnix::testing
