// Content-copy adoption: plain copies in agent skills directories recorded
// as copy deployments of the space entity holding the same content. Real
// directories and links, a real database file.
#include "library/adopt/copies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "content/manifest.h"
#include "db/local_management.h"
#include "support/select_counter.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::adopt::adopt_content_copy_skills;
using library::adopt::pick_content_copy_owner;

// Public: the case tables below arrange the world through a reference.
class AdoptCopiesTest : public StoreTest {
 public:
  // Builds one agent whose skills directory holds one real copy named alpha. The library starts
  // without entities, and each test adds the records it needs.
  void SetUp() override {
    StoreTest::SetUp();
    lib_root_ = fs::canonical(lib_.path());
    const fs::path home = fs::canonical(home_.path());
    // The agent's skills directory is reached through a link, as with
    // dotfiles managers.
    fs::create_directories(home / "dotfiles" / "skills");
    // The agent is configured with agent-skills, while the files lie in dotfiles/skills. Every
    // path through the link therefore has a second, resolved spelling.
    fs::create_directory_symlink(home / "dotfiles" / "skills", home / "agent-skills");
    agent_.instance_id = "claude-code:default";
    agent_.tool_type = "claude-code";
    agent_.skill_dirs = {(home / "agent-skills").string()};
    copy_dir_ = home / "agent-skills" / "alpha";
    write_text(copy_dir_ / "SKILL.md", "---\nname: alpha\n---\nbody\n");
    // Computed from the copy itself, so entities given this hash match it by content. It has to
    // follow the write above.
    hash_ = content::build_manifest(copy_dir_)->content_hash;
    // Deployment rows are expected under this resolved spelling, not under the agent-skills path
    // that the scan entry carries.
    canonical_target_ = (home / "dotfiles" / "skills" / "alpha").string();
  }

  // Describes a scanned skill that qualifies for adoption. The hash is that of alpha whatever the
  // path holds, so a caller with other content must overwrite directory_hash.
  records::SkillEntry copy_entry(const fs::path& path) const {
    records::SkillEntry entry;
    entry.name = path.filename().string();
    entry.path = path.string();
    entry.agent_tool_type = "claude-code";
    entry.directory_hash = hash_;
    return entry;
  }

  // Inserts a record with the copy's hash but creates no directory in the library. Entities share
  // one default creation time, so a test about age has to pass its own. A failed assertion here
  // ends this helper only, not the calling test.
  void add_entity(const std::string& id, const std::string& rel_path,
                  const std::string& created_at = "2025-03-01T08:15:00+00:00") {
    auto record = make_entity(id, rel_path, hash_);
    record.created_at = created_at;
    ASSERT_TRUE(lm::insert_library_skill(conn_, record));
  }

  // Agent rows belong to codex rather than to the claude-code agent holding the copy. An entity
  // deployed this way can therefore still receive a row for claude-code.
  void deploy(const std::string& id, const std::string& target, bool agent) {
    records::DeploymentRecord row;
    // The counter is not reset between the cases of a test, so ids stay unique even after the rows
    // are deleted.
    row.id = "dep-" + id + "-" + std::to_string(deployments_++);
    row.library_skill_id = id;
    row.target_path = target;
    row.scope = agent ? records::DeploymentScope::AgentGlobal : records::DeploymentScope::Project;
    if (agent) {
      row.agent_instance_id = "codex:default";
      row.tool_type = "codex";
    } else {
      row.project_root = "/projects/p";
    }
    row.deployed_hash = hash_;
    row.last_checked_at = row.created_at = row.updated_at = "2025-03-01T08:15:00+00:00";
    ASSERT_TRUE(lm::insert_deployment(conn_, row));
  }

  // Only the workspace type matters to these tests. The other columns get fixed filler, apart from
  // the cloud id, which is derived from the entity id.
  void attribute(const std::string& id, const std::string& workspace_type) {
    exec(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, "
        "cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
        "latest_cloud_version, latest_cloud_hash) VALUES ('" +
        id + "', 'u1', 'c-" + id + "', 'w1', '" + workspace_type + "', 'v1', 'h', 'v1', 'h')");
  }

  // Runs one scan's adoption with agent_ as the sole detected agent. The returned issues are the
  // copies that could not be recorded.
  std::vector<records::ScanIssue> adopt(const std::vector<records::SkillEntry>& skills) {
    return adopt_content_copy_skills(conn_, lib_.path(), skills, {agent_});
  }

  // Lists the owners recorded at the copy. Comparing the whole list also catches a second row at
  // the same target.
  std::vector<std::string> rows_at_copy() {
    return query_rows(conn_,
                      "SELECT library_skill_id FROM skill_deployments WHERE target_path = '" +
                          canonical_target_ + "'");
  }

  TempDir lib_;
  TempDir home_;
  fs::path lib_root_;
  records::AgentDetection agent_;
  fs::path copy_dir_;
  std::string hash_;
  std::string canonical_target_;
  int deployments_ = 0;
};

TEST_F(AdoptCopiesTest, CopyOfASpaceEntityBecomesItsCopyDeploymentOnce) {
  // The path below .spaces makes this a space entity. The same record at a flat path would not be
  // considered, as the next test shows.
  add_entity("e1", ".spaces/w1/alpha");
  const std::string before = tree_snapshot(fs::canonical(home_.path()));

  EXPECT_TRUE(adopt({copy_entry(copy_dir_)}).empty());
  // The last column is a comparison, not a stored value: it yields 1 when all three timestamps are
  // equal. NULL columns appear as the text NULL.
  EXPECT_EQ(query_rows(conn_,
                       "SELECT library_skill_id, target_path, scope, agent_instance_id, tool_type, "
                       "project_id, project_root, mode, deployed_hash, health_status, "
                       "fallback_reason, last_error, last_checked_at = created_at AND "
                       "created_at = updated_at FROM skill_deployments"),
            std::vector<std::string>{"e1|" + canonical_target_ +
                                     "|agent_global|claude-code:default|claude-code|NULL|NULL|"
                                     "copy|" +
                                     hash_ + "|ok|NULL|NULL|1"});
  // The metadata is compared as exact text, so the order of the JSON keys counts as well as their
  // values.
  EXPECT_EQ(query_rows(conn_,
                       "SELECT operation, resource_type, resource_id, result, metadata_json "
                       "FROM local_audit_events"),
            std::vector<std::string>{"library_content_copy_adopted|library_skill|e1|success|"
                                     R"({"slug":"alpha","targetPath":")" +
                                     canonical_target_ + R"(","toolType":"claude-code"})"});
  EXPECT_EQ(tree_snapshot(fs::canonical(home_.path())), before);  // no file changes

  // The next scan finds the row at the target and leaves it alone.
  EXPECT_TRUE(adopt({copy_entry(copy_dir_)}).empty());
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), 1);
}

TEST_F(AdoptCopiesTest, SkillsThatAreNoCandidatesOrHaveNoOwnerAreLeftAlone) {
  struct Case {
    const char* name;
    // An arrangement may change the database through the fixture, the scanned entry, or both.
    std::function<void(AdoptCopiesTest&, records::SkillEntry&)> arrange;
  };
  const std::vector<Case> cases = {
      {"flat entity only",
       [](AdoptCopiesTest& t, records::SkillEntry&) { t.add_entity("f", "alpha"); }},
      {"no entity", [](AdoptCopiesTest&, records::SkillEntry&) {}},
      {"project skill",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         // This and the following cases add an entity that would own the copy. The one altered
         // property is then the only reason left for not adopting.
         t.add_entity("s", ".spaces/w1/alpha");
         e.project_root = "/projects/p";
       }},
      {"foreign store",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         t.add_entity("s", ".spaces/w1/alpha");
         e.foreign_store = "/stores/other";
       }},
      {"library link",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         t.add_entity("s", ".spaces/w1/alpha");
         e.library_link = "s";
       }},
      {"project source",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         t.add_entity("s", ".spaces/w1/alpha");
         e.source = records::SkillSource::Project;
       }},
      {"no directory hash",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         t.add_entity("s", ".spaces/w1/alpha");
         e.directory_hash.reset();
       }},
      {"inside the library root",
       [](AdoptCopiesTest& t, records::SkillEntry& e) {
         t.add_entity("s", ".spaces/w1/alpha");
         write_text(t.lib_root_ / "alpha" / "SKILL.md", "x");
         // Only the path moves into the library. The entry keeps the hash of alpha, so the content
         // still matches the entity and the location alone must rule it out.
         e.path = (t.lib_root_ / "alpha").string();
       }},
      {"target already recorded for another entity",
       [](AdoptCopiesTest& t, records::SkillEntry&) {
         t.add_entity("s", ".spaces/w1/alpha");
         t.add_entity("other", ".spaces/w2/beta");
         // The row stores agent-skills/alpha while the copy resolves to dotfiles/skills/alpha.
         // Comparing the spellings as plain text would miss that the target is taken.
         t.deploy("other", t.copy_dir_.string(), true);  // recorded through the link
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deployments are removed before the skills they refer to. Audit events are not cleared, so
    // one written by any case also fails the cases after it.
    exec("DELETE FROM skill_deployments; DELETE FROM library_skills;");
    records::SkillEntry entry = copy_entry(copy_dir_);
    c.arrange(*this, entry);
    // Counted after the arrangement, because the last case starts with one row of its own.
    const auto before = query_int("SELECT COUNT(*) FROM skill_deployments");
    EXPECT_TRUE(adopt({entry}).empty());
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), before);
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM local_audit_events"), 0);
  }
}

TEST_F(AdoptCopiesTest, CopyNoDetectedAgentHoldsIsReportedAtEveryScan) {
  add_entity("e1", ".spaces/w1/alpha");
  // The directory lies in the same home but outside the agent's skills directory. Its content
  // equals alpha, so an owner exists and only the agent is lacking.
  const fs::path stray = fs::canonical(home_.path()) / "elsewhere" / "alpha";
  write_text(stray / "SKILL.md", "---\nname: alpha\n---\nbody\n");
  // A failed attempt stores nothing that would silence the next one, so the second scan must
  // report the same single issue.
  for (int scan = 0; scan < 2; ++scan) {
    const auto issues = adopt({copy_entry(stray)});
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].path, stray.string());
    EXPECT_EQ(issues[0].code, "content_copy_adopt_failed");
    EXPECT_NE(issues[0].message.find("sqlite error"), std::string::npos) << issues[0].message;
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), 0);
}

// Compares the number of SELECT statements for 3 and for 30 copies. Equal counts mean that reading
// does not grow with the number of copies.
TEST_F(AdoptCopiesTest, RowsAreReadOncePerCallNotOncePerCopy) {
  std::vector<std::size_t> selects;
  for (const int copies : {3, 30}) {
    exec("DELETE FROM skill_deployments; DELETE FROM library_skills;");
    std::vector<records::SkillEntry> entries;
    for (int i = 0; i < copies; ++i) {
      const std::string name = "copy" + std::to_string(i);
      const fs::path dir = copy_dir_.parent_path() / name;
      // The name doubles as the content, so each copy has its own hash and matches exactly one
      // entity.
      write_text(dir / "SKILL.md", name);
      auto record = make_entity("e" + std::to_string(i), ".spaces/w1/" + name,
                                content::build_manifest(dir)->content_hash);
      ASSERT_TRUE(lm::insert_library_skill(conn_, record));
      entries.push_back(copy_entry(dir));
      // Replaces the hash of alpha that copy_entry filled in; without this no copy would find its
      // entity.
      entries.back().directory_hash = record.content_hash;
    }
    // Created after the inserts, so that just the statements of the adoption call are counted.
    SelectCounter counter(conn_);
    EXPECT_TRUE(adopt(entries).empty());
    selects.push_back(counter.selects());
    // Proves that all copies were really adopted. Equal counts would say little if the call had
    // stopped early.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), copies);
  }
  EXPECT_EQ(selects[0], selects[1]);
}

// Each case gives the losing entity an advantage from a lower rule, so the expected owner can win
// only through the rule under test.
TEST_F(AdoptCopiesTest, OwnerIsDeployedThenPersonalThenOldestThenSmallestId) {
  const std::string t1 = "2025-01-01T00:00:00+00:00", t2 = "2025-02-01T00:00:00+00:00";
  struct Case {
    const char* name;
    std::function<void(AdoptCopiesTest&)> arrange;
    const char* owner;
  };
  const std::vector<Case> cases = {
      {"deployed to an agent beats older and personal",
       [&](AdoptCopiesTest& t) {
         // Here a is older, personal and has a project deployment, yet the newer b wins through
         // its one agent deployment.
         t.add_entity("a", ".spaces/w1/alpha", t1);
         t.attribute("a", "personal");
         t.add_entity("b", ".spaces/w2/alpha", t2);
         t.deploy("b", "/agents/codex/alpha", true);
         t.deploy("a", "/projects/p/.skills/alpha", false);  // a project row does not count
       },
       "b"},
      {"personal beats older",
       [&](AdoptCopiesTest& t) {
         // Being older does not help a, since its workspace is a team one and b's is personal.
         t.add_entity("a", ".spaces/w1/alpha", t1);
         t.attribute("a", "team");
         t.add_entity("b", ".spaces/w2/alpha", t2);
         t.attribute("b", "personal");
       },
       "b"},
      {"older beats smaller id",
       [&](AdoptCopiesTest& t) {
         // The times are swapped against the ids: a has the smaller id but is a month younger, so
         // b must win.
         t.add_entity("a", ".spaces/w1/alpha", t2);
         t.add_entity("b", ".spaces/w2/alpha", t1);
       },
       "b"},
      {"smaller id last",
       [&](AdoptCopiesTest& t) {
         // Inserting b first keeps insertion order from producing the expected answer by accident.
         t.add_entity("b", ".spaces/w2/alpha", t1);
         t.add_entity("a", ".spaces/w1/alpha", t1);
       },
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM skill_deployments; DELETE FROM library_skill_attributions; "
        "DELETE FROM library_skills;");
    c.arrange(*this);
    // All stored entities share the copy's hash, so the complete list can serve as the candidates.
    auto all = lm::load_all_library_skills(conn_);
    ASSERT_TRUE(all);
    auto picked = pick_content_copy_owner(conn_, *all);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->id, c.owner);
    // The same choice must come out of the full adoption, not just from calling the picker
    // directly.
    EXPECT_TRUE(adopt({copy_entry(copy_dir_)}).empty());
    EXPECT_EQ(rows_at_copy(), std::vector<std::string>{c.owner});
  }
  // Without candidates there is no owner to return.
  EXPECT_FALSE(pick_content_copy_owner(conn_, {}));
}

}  // namespace
}  // namespace tarnix::testing
