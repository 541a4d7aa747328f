// `scan_agents` through the real ipc-call binary on a fake home where the
// agents' skills meet the library in every way a scan takes in:
//  (a) a directory another tool put into the library root, linked from two
//      agents, without a record;
//  (b) an agent link into another manager's store;
//  (c) a plain copy in an agent's skills directory whose content equals a
//      space entity that has a record and an attribution;
//  (d) an agent link into a library entity that has a record but no
//      deployment row.
// One scan records them all and hides them from its skills; a second scan
// changes nothing, neither rows nor files.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management/skills.h"
#include "db/sqlite.h"
#include "library/adopt/adopt.h"
#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {
namespace scan_agents_library_ipc_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void make_skill(const fs::path& dir, const std::string& name) {
  write_file(dir / "SKILL.md", "---\nname: " + name + "\n---\n" + name + " body\n");
}

std::string hash_of_dir(const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  EXPECT_TRUE(manifest.has_value()) << dir;
  return manifest ? manifest->content_hash : std::string();
}

class ScanAgentsLibraryIpc : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    home_ = base_ / "home";
    library_ = home_ / ".agents" / "skills";
    claude_ = home_ / ".claude" / "skills";
    codex_ = home_ / ".codex" / "skills";
    store_ = home_ / ".skills-manager" / "skills";
    fs::create_directories(claude_);
    fs::create_directories(codex_);
  }

  // Runs one command through ipc-call; the JSON answer, or null after a
  // failed test expectation.
  Json call(const std::string& command, const std::string& args) {
    const std::string cmd = "env -i PATH=/nonexistent HOME=" + quote(home_.string()) + " " +
                            quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command +
                            " " + quote(args) + " >" + quote((base_ / "out").string()) + " 2>" +
                            quote((base_ / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(base_ / "err");
    return Json::parse(slurp(base_ / "out"), nullptr, /*allow_exceptions=*/false);
  }

  db::Connection open_db(int flags) {
    auto conn = db::Connection::open(
        (home_ / ".local/share/com.tarnix.desktop" / db::kDatabaseFileName).string(), flags);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
  }

  // Every row of the tables a scan may write, and every file of the places
  // it may touch.
  std::vector<std::string> everything() {
    auto conn = open_db(SQLITE_OPEN_READONLY);
    std::vector<std::string> all;
    for (const char* sql :
         {"SELECT * FROM library_skills ORDER BY id", "SELECT * FROM skill_deployments ORDER BY id",
          "SELECT * FROM local_audit_events ORDER BY id"}) {
      for (auto& row : query_rows(conn, sql)) all.push_back(std::move(row));
    }
    for (const fs::path& dir :
         {home_ / ".agents", home_ / ".claude", home_ / ".codex", home_ / ".skills-manager"}) {
      all.push_back(tree_snapshot(dir));
    }
    return all;
  }

  TempDir tmp_;
  fs::path base_, home_, library_, claude_, codex_, store_;
};

TEST_F(ScanAgentsLibraryIpc, OneScanRecordsEveryWayInAndASecondChangesNothing) {
  // (a) Put into the root by another tool, linked from both agents.
  make_skill(library_ / "notes", "notes");
  fs::create_directory_symlink(library_ / "notes", claude_ / "notes");
  fs::create_directory_symlink(library_ / "notes", codex_ / "notes");
  // (b) A link into another manager's store.
  make_skill(store_ / "pdf", "PDF Tools");
  fs::create_directory_symlink(store_ / "pdf", claude_ / "pdf");
  // (c) A plain copy of a space entity.
  const fs::path space_entity = library_ / ".spaces" / "ws-personal" / "review";
  make_skill(space_entity, "review");
  make_skill(codex_ / "review", "review");
  // (d) A link into an entity whose record exists.
  make_skill(library_ / "docs", "docs");
  fs::create_directory_symlink(library_ / "docs", claude_ / "docs");
  // A plain skill that matches nothing stays a skill of its agent.
  make_skill(codex_ / "free", "free");

  ASSERT_TRUE(call("get_skill_scan_state", "{}").is_object());  // start-up makes the database
  {
    auto conn = open_db(SQLITE_OPEN_READWRITE);
    for (const auto& [dir, rel_path, slug] :
         {std::tuple(space_entity, ".spaces/ws-personal/review", "review"),
          std::tuple(library_ / "docs", "docs", "docs")}) {
      auto built = library::adopt::build_library_skill_record(dir, rel_path, slug);
      ASSERT_TRUE(built.has_value()) << built.error();
      built->first.id = std::string("rec-") + slug;
      ASSERT_TRUE(db::local_management::insert_library_skill(conn, built->first));
    }
    ASSERT_TRUE(
        conn.exec("INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
                  "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
                  "latest_cloud_version, latest_cloud_hash) VALUES ('rec-review', 'u1', 'c1', "
                  "'ws-personal', 'personal', 'v1', 'h', 'v1', 'h')"));
  }
  const std::string untouched_codex = tree_snapshot(home_ / ".codex");
  const std::string untouched_store = tree_snapshot(home_ / ".skills-manager");

  const Json first = call("scan_agents", "{}");
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.at("issues"), Json::array()) << first.dump();
  // Every deployed skill left the scan's skills.
  ASSERT_EQ(first.at("skills").size(), 1u) << first.dump();
  EXPECT_EQ(first.at("skills")[0].at("path"), (codex_ / "free").string());

  const std::string notes = hash_of_dir(library_ / "notes");
  const std::string pdf = hash_of_dir(store_ / "pdf");
  const std::string review = hash_of_dir(space_entity);
  const std::string docs = hash_of_dir(library_ / "docs");
  auto conn = open_db(SQLITE_OPEN_READONLY);
  EXPECT_EQ(
      query_rows(conn,
                 "SELECT slug, rel_path, content_hash FROM library_skills "
                 "ORDER BY rel_path"),
      (std::vector<std::string>{"review|.spaces/ws-personal/review|" + review, "docs|docs|" + docs,
                                "notes|notes|" + notes, "pdf|pdf|" + pdf}));
  const std::string claude_agent =
      "agent_global|claude-code:" + (home_ / ".claude").string() + "|claude-code|";
  const std::string codex_agent = "agent_global|codex:" + (home_ / ".codex").string() + "|codex|";
  EXPECT_EQ(
      query_rows(conn,
                 "SELECT d.target_path, s.slug, d.scope, d.agent_instance_id, d.tool_type, "
                 "d.mode, d.deployed_hash, d.health_status, d.project_root "
                 "FROM skill_deployments d JOIN library_skills s ON s.id = "
                 "d.library_skill_id ORDER BY d.target_path"),
      (std::vector<std::string>{
          (claude_ / "docs").string() + "|docs|" + claude_agent + "symlink|" + docs + "|ok|NULL",
          (claude_ / "notes").string() + "|notes|" + claude_agent + "symlink|" + notes + "|ok|NULL",
          (claude_ / "pdf").string() + "|pdf|" + claude_agent + "symlink|" + pdf + "|ok|NULL",
          (codex_ / "notes").string() + "|notes|" + codex_agent + "symlink|" + notes + "|ok|NULL",
          (codex_ / "review").string() + "|review|" + codex_agent + "copy|" + review +
              "|ok|NULL"}));
  EXPECT_EQ(query_rows(conn,
                       "SELECT operation, json_extract(metadata_json, '$.slug') "
                       "FROM local_audit_events ORDER BY 1, 2"),
            (std::vector<std::string>{
                "library_adopt_foreign_link|pdf", "library_adopt_library_link|docs",
                "library_adopt_library_link|notes", "library_adopt_library_link|notes",
                "library_content_copy_adopted|review"}));
  // Only the foreign link changed: it now leads into the library, the store
  // and every other agent entry are as they were.
  EXPECT_EQ(fs::canonical(claude_ / "pdf"), library_ / "pdf");
  EXPECT_EQ(read_text(library_ / "pdf" / "SKILL.md"), read_text(store_ / "pdf" / "SKILL.md"));
  EXPECT_EQ(fs::read_symlink(claude_ / "notes"), library_ / "notes");
  EXPECT_EQ(fs::read_symlink(claude_ / "docs"), library_ / "docs");
  EXPECT_EQ(tree_snapshot(home_ / ".codex"), untouched_codex);
  EXPECT_EQ(tree_snapshot(home_ / ".skills-manager"), untouched_store);
  EXPECT_EQ(hidden_working_entries(home_ / ".claude"), std::vector<std::string>{});

  const auto after_first = everything();
  const Json second = call("scan_agents", "{}");
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second.at("skills"), first.at("skills"));
  EXPECT_EQ(second.at("issues"), Json::array());
  EXPECT_EQ(everything(), after_first);
}

}  // namespace scan_agents_library_ipc_test
}  // namespace
}  // namespace tarnix::testing
