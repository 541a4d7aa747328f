// Adopting foreign links into the library and registering library links in
// place: real directories and links in a temporary home, a real SQLite store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "db/local_management/skills.h"
#include "library/adopt/adopt.h"
#include "records/portable_path.h"
#include "support/failing_fs.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using library::adopt::adopt_foreign_link_skill;
using library::adopt::LinkAdoptionOutcome;
using library::adopt::register_library_link_skill;
using records::DeploymentMode;

// Sets up two agents, a foreign store holding one skill, and a path for the library. The tests
// compare snapshots of the tree and the tables to show what a call changed.
class AdoptLinksTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    build_world();
  }

  // The agents' skills directories lie below a directory whose name is not
  // UTF-8, so stored target paths (portable text) differ from the native
  // path bytes.
  void build_world() {
    // Removing the old tree lets a test call this again to start over, as the failure test does in
    // each round.
    home_ = fs::canonical(dir_.path()) / "home";
    fs::remove_all(home_);
    claude_ = home_ / "agents-\xff" / "claude" / "skills";
    codex_ = home_ / "agents-\xff" / "codex" / "skills";
    fs::create_directories(claude_);
    fs::create_directories(codex_);
    store_ = home_ / ".skills-manager";
    write_text(store_ / "pdf" / "SKILL.md", "---\nname: PDF Tools\n---\nbody\n");
    write_text(store_ / "pdf" / "scripts" / "run.sh", "echo hi\n");
    // Only the path is set; no directory is created. A test that needs the library beforehand
    // creates it, otherwise adoption has to.
    lib_ = home_ / "lib";
    agents_ = {agent("claude-code", claude_), agent("codex", codex_)};
  }

  // The skills directory keeps its native bytes here, including the one that is not UTF-8. Links
  // are matched to an agent by this path, while rows store the portable form.
  static records::AgentDetection agent(const std::string& tool, const fs::path& dir) {
    records::AgentDetection detection;
    detection.instance_id = tool + ":default";
    detection.tool_type = tool;
    detection.skill_dirs = {dir.string()};
    return detection;
  }

  std::vector<std::string> rows(const std::string& sql) { return query_rows(conn_, sql); }
  // Every stored row the adoption may write.
  std::vector<std::string> tables() {
    // Ordering by id makes two snapshots comparable line by line.
    auto out = rows("SELECT id, slug, rel_path, content_hash FROM library_skills ORDER BY id");
    for (auto& row : rows("SELECT * FROM skill_deployments ORDER BY id")) out.push_back(row);
    return out;
  }

  fs::path home_, claude_, codex_, store_, lib_;
  std::vector<records::AgentDetection> agents_;
};

TEST_F(AdoptLinksTest, ForeignLinkBecomesNewEntityThenReusedAndNextRunChangesNothing) {
  fs::create_symlink(store_ / "pdf", claude_ / "pdf");
  // Relative targets resolve from the link's own directory: three steps up from codex/skills lead
  // to the home. The link's name also differs from the skill's directory, which must not matter.
  fs::create_symlink("../../../.skills-manager/pdf", codex_ / "pdf-tools");
  const std::string store_before = tree_snapshot(store_);

  auto first = adopt_foreign_link_skill(conn_, lib_, claude_ / "pdf", agents_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->already_registered);
  // The slug is pdf although the front matter names the skill PDF Tools; that name becomes the
  // title only.
  EXPECT_EQ(first->slug, "pdf");
  EXPECT_EQ(first->mode, DeploymentMode::Symlink);
  // The link keeps its place and name but now leads to the library's copy instead of the foreign
  // store.
  EXPECT_EQ(fs::read_symlink(claude_ / "pdf"), lib_ / "pdf");
  EXPECT_EQ(read_text(lib_ / "pdf" / "scripts" / "run.sh"), "echo hi\n");
  // Computed from the foreign store, so finding it in the record also shows that the library copy
  // has equal content.
  const std::string hash = content::build_manifest(store_ / "pdf")->content_hash;
  EXPECT_EQ(rows("SELECT id, slug, rel_path, title, content_hash FROM library_skills"),
            std::vector<std::string>{first->library_skill_id + "|pdf|pdf|PDF Tools|" + hash});

  // The second agent's link to the same content reuses the entity.
  auto second = adopt_foreign_link_skill(conn_, lib_, codex_ / "pdf-tools", agents_);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->library_skill_id, first->library_skill_id);
  EXPECT_FALSE(second->already_registered);
  // Reuse changes where the link points, not what it is called: pdf-tools now leads to the entity
  // pdf.
  EXPECT_EQ(fs::read_symlink(codex_ / "pdf-tools"), lib_ / "pdf");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM library_skills"), std::vector<std::string>{"1"});
  // The byte \xff becomes the three bytes EF BF BD, the UTF-8 form of the replacement character
  // U+FFFD.
  const std::string portable_agents = home_.string() + "/agents-\xEF\xBF\xBD";
  EXPECT_EQ(
      rows("SELECT target_path, scope, agent_instance_id, tool_type, mode, deployed_hash, "
           "health_status FROM skill_deployments ORDER BY tool_type"),
      (std::vector<std::string>{portable_agents +
                                    "/claude/skills/pdf|agent_global|claude-code:default|"
                                    "claude-code|symlink|" +
                                    hash + "|ok",
                                portable_agents +
                                    "/codex/skills/pdf-tools|agent_global|codex:default|codex|"
                                    "symlink|" +
                                    hash + "|ok"}));
  // JSON booleans come out of json_extract as 0 and 1, so the first adoption shows 0 for reused
  // and the second 1. The rowid settles the order when both events carry the same time.
  EXPECT_EQ(rows("SELECT operation, json_extract(metadata_json, '$.reused'), "
                 "json_extract(metadata_json, '$.mode') FROM local_audit_events "
                 "ORDER BY created_at, rowid"),
            (std::vector<std::string>{"library_adopt_foreign_link|0|Symlink",
                                      "library_adopt_foreign_link|1|Symlink"}));
  EXPECT_EQ(tree_snapshot(store_), store_before);  // the foreign store is never changed

  // Next scan: both links are found registered by their stored path.
  const std::string home_before = tree_snapshot(home_);
  const auto tables_before = tables();
  // Matching must convert the link's native path to the stored form first. A comparison of raw
  // bytes would miss the row and record the link again.
  for (const fs::path& link : {claude_ / "pdf", codex_ / "pdf-tools"}) {
    auto again = adopt_foreign_link_skill(conn_, lib_, link, agents_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->already_registered);
    EXPECT_EQ(again->library_skill_id, first->library_skill_id);
    // After adoption both links lead into the library, so registering them is valid too and must
    // find the same rows.
    auto registered = register_library_link_skill(conn_, lib_, link, agents_);
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_TRUE(registered->already_registered);
  }
  EXPECT_EQ(tree_snapshot(home_), home_before);
  EXPECT_EQ(tables(), tables_before);
}

TEST_F(AdoptLinksTest, LinkUnderNoDetectedAgentIsLeftAlone) {
  const fs::path elsewhere = home_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(store_ / "pdf", elsewhere / "pdf");
  // Each function gets the kind of link it handles, one into the foreign store and one into the
  // library. The missing agent is then the only ground for refusal.
  write_text(lib_ / "notes" / "SKILL.md", "notes\n");
  fs::create_symlink(lib_ / "notes", elsewhere / "notes");
  const std::string before = tree_snapshot(home_);

  auto adopted = adopt_foreign_link_skill(conn_, lib_, elsewhere / "pdf", agents_);
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error().text(),
            "链接不在已检测智能体的技能目录中，跳过入库: " + (elsewhere / "pdf").string());
  auto registered = register_library_link_skill(conn_, lib_, elsewhere / "notes", agents_);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().text(),
            "链接不在已检测智能体的技能目录中，跳过登记: " + (elsewhere / "notes").string());
  // The refusal must leave no entity behind: even a library copy that nothing refers to would show
  // up in this snapshot.
  EXPECT_EQ(tree_snapshot(home_), before);
  EXPECT_TRUE(tables().empty());
}

TEST_F(AdoptLinksTest, LibraryLinkWithoutRecordIsRegisteredInPlaceOnce) {
  write_text(lib_ / "notes" / "SKILL.md", "---\nname: Notes\n---\n");
  write_text(lib_ / "other" / "SKILL.md", "other\n");
  // This record belongs to the directory other and only occupies the slug notes, so the directory
  // notes itself is still unregistered.
  auto taken = make_entity("00000000-0000-4000-8000-000000000001", "other", hash_of('a'));
  taken.slug = "notes";  // a record already uses the directory's name as slug
  ASSERT_TRUE(db::local_management::insert_library_skill(conn_, taken));
  fs::create_symlink(lib_ / "notes", claude_ / "notes");
  const std::string before = tree_snapshot(home_);

  auto registered = register_library_link_skill(conn_, lib_, claude_ / "notes", agents_);
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_FALSE(registered->already_registered);
  // The taken slug gets a numbered suffix. The directory is not renamed to match, so the row below
  // pairs slug notes-2 with relative path notes.
  EXPECT_EQ(registered->slug, "notes-2");
  const std::string hash = content::build_manifest(lib_ / "notes")->content_hash;
  EXPECT_EQ(rows("SELECT slug, rel_path, title, content_hash FROM library_skills WHERE id = '" +
                 registered->library_skill_id + "'"),
            std::vector<std::string>{"notes-2|notes|Notes|" + hash});
  EXPECT_EQ(rows("SELECT library_skill_id, mode, deployed_hash, agent_instance_id "
                 "FROM skill_deployments"),
            std::vector<std::string>{registered->library_skill_id + "|symlink|" + hash +
                                     "|claude-code:default"});
  // The value 1 is JSON true: a record was created for this link rather than an existing one
  // reused.
  EXPECT_EQ(rows("SELECT json_extract(metadata_json, '$.newRecord') FROM local_audit_events "
                 "WHERE operation = 'library_adopt_library_link'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(tree_snapshot(home_), before);  // registration changes no file

  const auto tables_before = tables();
  auto again = register_library_link_skill(conn_, lib_, claude_ / "notes", agents_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->already_registered);
  EXPECT_EQ(again->library_skill_id, registered->library_skill_id);
  EXPECT_EQ(tables(), tables_before);
}

TEST_F(AdoptLinksTest, LibraryDirectoryWithRefusedNameIsSkippedAsUnreadable) {
  // A colon is an ordinary character in a POSIX file name, so the directory can exist although the
  // library refuses the name. The link is called ab to show that the refusal concerns the
  // directory.
  write_text(lib_ / "a:b" / "SKILL.md", "x\n");
  fs::create_symlink(lib_ / "a:b", claude_ / "ab");

  auto registered = register_library_link_skill(conn_, lib_, claude_ / "ab", agents_);
  // A skip is reported inside a successful result, not as an error. Callers therefore have to look
  // at skipped before using the id, which stays empty.
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(registered->skipped);
  EXPECT_EQ(registered->skipped->code, "unreadable_skill");
  // The issue names the link, not the library directory, and in portable form because the path
  // contains the byte \xff.
  EXPECT_EQ(registered->skipped->path, records::portable_path_string(claude_ / "ab"));
  EXPECT_EQ(registered->skipped->message, "库内技能目录名无效，已跳过登记: a:b");
  EXPECT_TRUE(registered->library_skill_id.empty());
  EXPECT_TRUE(tables().empty());
}

TEST_F(AdoptLinksTest, RefusedRecordPutsThePreviousLinkBackAndRemovesTheNewEntity) {
  // One agent instance may deploy an entity once: a second link of the same
  // agent to equal content cannot be recorded.
  fs::create_symlink(store_ / "pdf", claude_ / "pdf");
  ASSERT_TRUE(adopt_foreign_link_skill(conn_, lib_, claude_ / "pdf", agents_));
  // Equal content under another directory name leads to the entity just adopted, so the failure
  // comes at the deployment row and not at the copying.
  fs::copy(store_ / "pdf", store_ / "pdf-copy", fs::copy_options::recursive);
  fs::create_symlink("../../../.skills-manager/pdf-copy", claude_ / "pdf-again");
  // Both snapshots include the first adoption, so they also show that its link, entity and row
  // survive the failed second one.
  const std::string before = tree_snapshot(home_);
  const auto tables_before = tables();

  auto adopted = adopt_foreign_link_skill(conn_, lib_, claude_ / "pdf-again", agents_);
  ASSERT_FALSE(adopted);
  EXPECT_TRUE(adopted.error().text().starts_with("入库登记失败，已恢复原链接: "))
      << adopted.error();
  // The relative text must return exactly as written. An absolute link to the same directory would
  // work but would not be the original.
  EXPECT_EQ(fs::read_symlink(claude_ / "pdf-again"), "../../../.skills-manager/pdf-copy");
  EXPECT_EQ(tree_snapshot(home_), before);  // the reused entity stays
  EXPECT_EQ(tables(), tables_before);
}

TEST_F(AdoptLinksTest, FailureAtAnyFileChangeLeavesTreeAndTablesAsBefore) {
  bool completed = false;
  // Round n lets the nth file change fail. The sweep ends with the first round in which nothing
  // was injected, and the limit of 100 keeps it from running forever.
  for (std::size_t n = 1; n < 100 && !completed; ++n) {
    SCOPED_TRACE("failing change " + std::to_string(n));
    // A round that succeeded leaves rows behind, so tables and tree are both reset before the next
    // one.
    exec("DELETE FROM skill_deployments; DELETE FROM library_skills;");
    build_world();
    fs::create_symlink("../../../.skills-manager/pdf", claude_ / "pdf");
    // Created before the snapshot, so that an empty library directory does not count as a change
    // left by a failed adoption.
    fs::create_directories(lib_);
    const std::string before = tree_snapshot(home_);

    // Wraps the real file system and is handed to the adoption alone. The setup above uses
    // std::filesystem directly and does not use up any of the counted changes.
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto adopted = adopt_foreign_link_skill(conn_, lib_, claude_ / "pdf", agents_, failing);
    // No injected failure means that the adoption made fewer than n changes, so every one of them
    // has had its turn.
    completed = !failing.injected();
    if (adopted) {
      // Only a failed link (copied instead) or a failed clean-up lets it
      // succeed: then it is fully recorded.
      EXPECT_EQ(rows("SELECT COUNT(*) FROM skill_deployments"), std::vector<std::string>{"1"});
      // Reads through the link or from the copied directory alike, so the check fits both
      // outcomes.
      EXPECT_EQ(read_text(claude_ / "pdf" / "SKILL.md"), "---\nname: PDF Tools\n---\nbody\n");
      continue;
    }
    // An error in a round without an injected failure would be a genuine fault of the adoption,
    // not a result of this test.
    EXPECT_TRUE(failing.injected()) << adopted.error();
    EXPECT_EQ(tree_snapshot(home_), before) << adopted.error();
    // Checked separately from the snapshot to state that no temporary or moved-aside entry
    // remains.
    EXPECT_TRUE(hidden_working_entries(home_).empty());
    EXPECT_TRUE(tables().empty());
    EXPECT_EQ(fs::read_symlink(claude_ / "pdf"), "../../../.skills-manager/pdf");
  }
  // Fails if the limit ended the loop first, since some changes would then not have been tried.
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace tarnix::testing
