// Deployments, journal, tags, staged icons, scan state and local versions
// against a real, migrated database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/local_management.h"
#include "support/store_fixture.h"
#include "util/uuid.h"

namespace tarnix::testing {
namespace {

namespace lm = db::local_management;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;

// Every test starts from the database StoreTest opens on conn_, with two library skills, e1 and
// e2, of the same content hash. The row builders fill a record that the table accepts as it
// stands, so a test changes only the fields it is about.
class DeploymentStoreTest : public StoreTest {
 protected:
  // The base runs first because conn_ is used right after it. A failed ASSERT here is fatal to the
  // set-up, and gtest then skips the test body, so no test runs without both entities.
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"e1", "e2"}) {
      auto done = lm::insert_library_skill(conn_, make_entity(id, id, hash_of('a')));
      ASSERT_TRUE(done) << done.error().display();
    }
  }

  // The table allows one row per pair of skill and agent instance, so a second agent row for the
  // same skill needs its own `instance`. The tool type is set because a CHECK refuses an agent row
  // without one.
  static DeploymentRecord agent_row(const std::string& id, const std::string& skill,
                                    const std::string& path,
                                    const std::string& instance = "claude-code:/home/u/.claude") {
    DeploymentRecord record;
    record.id = id;
    record.library_skill_id = skill;
    record.target_path = path;
    record.scope = DeploymentScope::AgentGlobal;
    record.agent_instance_id = instance;
    record.tool_type = "claude-code";
    record.mode = DeploymentMode::Symlink;
    record.deployed_hash = hash_of('a');
    record.last_checked_at = "2025-01-01 00:00:00";
    record.created_at = "2025-01-01 00:00:00";
    record.updated_at = "2025-01-01 00:00:00";
    return record;
  }

  // The target path is built from the root as given, so "/work/proj/" yields
  // "/work/proj//.agents/skills/e1" before the store normalises anything. The mode is Copy because
  // a CHECK refuses a project row that is a symlink. `created_at` fills all three times, which
  // lets a test set the list order with one argument.
  static DeploymentRecord project_row(const std::string& id, const std::string& skill,
                                      const std::string& root, const std::string& created_at) {
    DeploymentRecord record;
    record.id = id;
    record.library_skill_id = skill;
    record.target_path = root + "/.agents/skills/" + skill;
    record.scope = DeploymentScope::Project;
    record.project_root = root;
    record.mode = DeploymentMode::Copy;
    record.deployed_hash = hash_of('a');
    record.last_checked_at = created_at;
    record.created_at = created_at;
    record.updated_at = created_at;
    return record;
  }

  // The ASSERT returns from this helper only: after a refused insert the test is marked failed but
  // its body goes on.
  void insert(const DeploymentRecord& record) {
    auto done = lm::insert_deployment(conn_, record);
    ASSERT_TRUE(done) << done.error().display();
  }

  // A missing row is reported here and answered with a default record, so the caller's comparisons
  // fail in turn instead of dereferencing nothing.
  DeploymentRecord by_path(const std::string& path) {
    auto found = lm::load_deployment_by_path(conn_, path);
    EXPECT_TRUE(found && *found) << path;
    return found && *found ? **found : DeploymentRecord{};
  }

  // Only the root and the content hash vary; the file list is the same for every `digit`. Two
  // manifests of one root therefore differ by content_hash alone.
  static records::SkillManifest manifest(const std::string& root, char digit) {
    records::SkillManifest out;
    out.root_path = root;
    out.content_hash = hash_of(digit);
    out.total_size = 3;
    out.files = {{"SKILL.md", hash_of('f'), 3, "text/markdown", false}};
    return out;
  }
};

TEST_F(DeploymentStoreTest, PathsAreStoredInPortableFormAndLookedUpVerbatim) {
  auto agent = agent_row("d1", "e1", "/home/u/.claude/skills/demo//");
  agent.fallback_reason = "symlink_failed: denied";
  insert(agent);
  insert(project_row("p1", "e1", "/work/proj/", "2025-01-01 00:00:00"));

  // The insert dropped the trailing slashes but the lookup takes its argument as given, so even
  // the exact string that was inserted finds nothing. A caller has to pass the path in its stored
  // form.
  auto missing = lm::load_deployment_by_path(conn_, "/home/u/.claude/skills/demo//");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  auto stored = by_path("/home/u/.claude/skills/demo");
  // Only the path may differ from what was given; comparing the whole record also shows that
  // fallback_reason and the fields left at their defaults come back unchanged.
  auto expected = agent;
  expected.target_path = "/home/u/.claude/skills/demo";
  EXPECT_EQ(stored, expected);

  auto project = lm::find_project_deployment(conn_, "e1", "/work/proj");
  ASSERT_TRUE(project && *project);
  EXPECT_EQ((*project)->project_root, "/work/proj");
  EXPECT_EQ((*project)->scope, DeploymentScope::Project);
  EXPECT_EQ((*project)->agent_instance_id, std::nullopt);

  // Both rows are in the table, yet only the agent row's path is returned: project deployments are
  // left out of this list.
  auto paths = lm::load_managed_agent_paths(conn_);
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, std::vector<std::string>{"/home/u/.claude/skills/demo"});
}

// Every statement a call prepares or runs, as its SQL text.
std::vector<std::string> statements_run(db::Connection& conn, const std::function<void()>& call) {
  std::vector<std::string> seen;
  // SQLite takes a plain function pointer, so the lambda captures nothing and reaches `seen`
  // through the context argument. sqlite3_sql gives the text with its parameters still as
  // placeholders, which is what allows the caller to prepare it again behind EXPLAIN QUERY PLAN.
  sqlite3_trace_v2(
      conn.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* stmt, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &seen);
  call();
  // Tracing has to end before the return: the context points to a local, and a later statement on
  // this connection would otherwise write through a dangling pointer.
  sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
  return seen;
}

TEST_F(DeploymentStoreTest, PlaceLookupsSearchAnIndexAndFindTheSlotThroughALink) {
  namespace fs = std::filesystem;
  // A skills directory that is a link to another, as with dotfiles; a row
  // recorded through the link, and rows elsewhere under the same name.
  const fs::path base = fs::canonical(dir_.path());
  // Only the parent directories are created. No "demo" exists on disk, so the lookups below must
  // work from the resolved parent and the last name, not by resolving the target itself.
  fs::create_directories(base / "dotfiles" / "skills");
  fs::create_directories(base / "agent-b" / "skills");
  fs::create_directory_symlink(base / "dotfiles" / "skills", base / "agent-a-skills");
  insert(agent_row("elsewhere", "e1", (base / "agent-b" / "skills" / "demo").string(), "b:1"));
  insert(agent_row("linked", "e2", (base / "agent-a-skills" / "demo").string(), "a:1"));
  insert(agent_row("other", "e2", (base / "agent-b" / "skills" / "other").string(), "b:2"));
  // "linked" was inserted under agent-a-skills, but its recorded parent is the link's destination,
  // dotfiles/skills. The two rows under agent-b have another parent, hence exactly one match.
  EXPECT_EQ(query_int("SELECT count(*) FROM skill_deployments WHERE target_place_parent = '" +
                      (base / "dotfiles" / "skills").string() + "'"),
            1);

  // This path is not the target_path of any row; it names the same slot as "linked" once the link
  // is followed.
  const std::string real = (base / "dotfiles" / "skills" / "demo").string();
  const auto statements = statements_run(conn_, [&] {
    EXPECT_EQ(by_path(real).id, "linked");
    // The last argument is a row id to leave out. Leaving out "linked" removes the only row at
    // this place and gives an empty answer, while "none" matches no row and so "linked" is found
    // again.
    auto other = lm::find_other_deployment_at_place(conn_, real, "linked");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    auto again = lm::find_other_deployment_at_place(conn_, real, "none");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->id, "linked");
  });
  // Without this check a trace that caught nothing would let the loop below pass without testing a
  // single plan.
  ASSERT_FALSE(statements.empty());
  for (const auto& sql : statements) {
    SCOPED_TRACE(sql);
    // Column 3 of each plan row is its description. SQLite writes SEARCH where it uses an index or
    // key to reach a subset of rows and SCAN where it walks the whole table, so a lookup that lost
    // its index fails here although its answer would still be right.
    auto plan = conn_.prepare("EXPLAIN QUERY PLAN " + sql);
    ASSERT_TRUE(plan) << plan.error().message;
    std::string details;
    while (auto more = plan->step()) {
      if (!*more) break;
      details += *plan->text(3) + "\n";
    }
    EXPECT_NE(details.find("SEARCH skill_deployments"), std::string::npos) << details;
    EXPECT_EQ(details.find("SCAN skill_deployments"), std::string::npos) << details;
  }

  // A row whose place was not recorded (written by an older version) is
  // still found, by resolving its parent at the lookup.
  exec("UPDATE skill_deployments SET target_place_parent = NULL WHERE id = 'linked'");
  EXPECT_EQ(by_path(real).id, "linked");
}

TEST_F(DeploymentStoreTest, TableRulesRefuseConflictingRowsAndWriteNothing) {
  insert(agent_row("d1", "e1", "/a/demo"));
  insert(project_row("p1", "e1", "/proj", "2025-01-01 00:00:00"));
  struct Case {
    std::string name;
    DeploymentRecord record;
    std::string error;
  };
  // This row and the next use e2, which has no deployment yet, so they collide with neither d1 nor
  // p1 and only the CHECK is left to refuse them.
  auto symlink_project = project_row("p9", "e2", "/proj", "2025-01-01 00:00:00");
  symlink_project.mode = DeploymentMode::Symlink;
  auto no_tool = agent_row("d9", "e2", "/a/other");
  no_tool.tool_type.reset();
  // Each case is aimed at one rule. "/a/demo/" is stored as "/a/demo" and so meets d1's path, with
  // e2 keeping it clear of the rule on skill and agent; "/b/demo" is a free path but repeats e1 on
  // the same agent. "/proj/" shows that a trailing slash does not make a second project.
  const std::vector<Case> cases = {
      {"same path", agent_row("d2", "e2", "/a/demo/"),
       "UNIQUE constraint failed: skill_deployments.target_path"},
      {"same agent", agent_row("d3", "e1", "/b/demo"),
       "UNIQUE constraint failed: skill_deployments.library_skill_id, "
       "skill_deployments.agent_instance_id"},
      {"same project", project_row("p2", "e1", "/proj/", "2025-01-02 00:00:00"),
       "UNIQUE constraint failed"},
      {"project link", symlink_project, "CHECK constraint failed"},
      {"agent without tool", no_tool, "CHECK constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = lm::insert_deployment(conn_, c.record);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find(c.error), std::string::npos)
        << refused.error().display();
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), 2);
}

// The two optional arguments of update_deployment_status treat nullopt differently: a missing hash
// keeps the stored one, while a missing error clears the stored one. The steps build on one
// another, each starting from the row the last one left.
TEST_F(DeploymentStoreTest, StatusAndModeUpdates) {
  insert(agent_row("d1", "e1", "/a/demo"));
  ASSERT_TRUE(lm::update_deployment_status(conn_, "d1", DeploymentStatus::LinkBroken, std::nullopt,
                                           std::string("gone")));
  auto row = by_path("/a/demo");
  EXPECT_EQ(row.health_status, DeploymentStatus::LinkBroken);
  EXPECT_EQ(row.last_error, "gone");
  EXPECT_EQ(row.deployed_hash, hash_of('a'));
  EXPECT_NE(row.last_checked_at, "2025-01-01 00:00:00");

  // "gone" from the previous update disappears because no error is passed, and deployed_hash still
  // holds the value from the insert.
  ASSERT_TRUE(lm::update_deployment_status(conn_, "d1", DeploymentStatus::Behind, std::nullopt,
                                           std::nullopt));
  row = by_path("/a/demo");
  EXPECT_EQ(row.health_status, DeploymentStatus::Behind);
  EXPECT_EQ(row.last_error, std::nullopt);
  EXPECT_EQ(row.deployed_hash, hash_of('a'));

  ASSERT_TRUE(lm::update_deployment_status(conn_, "d1", DeploymentStatus::Diverged, hash_of('b'),
                                           std::string("edited")));
  row = by_path("/a/demo");
  EXPECT_EQ(row.deployed_hash, hash_of('b'));
  EXPECT_EQ(row.last_error, "edited");

  // Setting the mode also replaces the hash and the fallback reason, and resets the health: the
  // row goes from Diverged with the error "edited" to Ok with none.
  ASSERT_TRUE(lm::set_deployment_mode(conn_, "d1", DeploymentMode::Copy, hash_of('c'),
                                      std::string("symlink_failed: EPERM")));
  row = by_path("/a/demo");
  EXPECT_EQ(row.mode, DeploymentMode::Copy);
  EXPECT_EQ(row.health_status, DeploymentStatus::Ok);
  EXPECT_EQ(row.deployed_hash, hash_of('c'));
  EXPECT_EQ(row.fallback_reason, "symlink_failed: EPERM");
  EXPECT_EQ(row.last_error, std::nullopt);

  // An id that matches no row is a success for both calls, so their result does not tell whether
  // anything was updated.
  EXPECT_TRUE(lm::update_deployment_status(conn_, "nope", DeploymentStatus::Ok, std::nullopt,
                                           std::nullopt));
  EXPECT_TRUE(lm::set_deployment_mode(conn_, "nope", DeploymentMode::Copy, "h", std::nullopt));
}

TEST_F(DeploymentStoreTest, DeletesAndListOrder) {
  // The later row goes in first, so a list in insertion order would fail the check below.
  insert(project_row("late", "e1", "/p2", "2025-02-01 00:00:00"));
  insert(project_row("early", "e1", "/p1", "2025-01-01 00:00:00"));
  insert(agent_row("d1", "e2", "/a/demo"));

  auto listed = lm::load_deployments_by_library(conn_, "e1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "early");
  EXPECT_EQ((*listed)[1].id, "late");

  // The named skill's row is the one spared. "/a/demo" belongs to e2, so sparing e2 removes
  // nothing and sparing e1 removes the one row.
  auto kept = lm::delete_deployments_at_path_except(conn_, "/a/demo", "e2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 0u);
  auto removed = lm::delete_deployments_at_path_except(conn_, "/a/demo", "e1");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);

  ASSERT_TRUE(lm::delete_deployment(conn_, "early"));
  // Deleting the same id again succeeds. With d1 and "early" gone, only "late" remains for the
  // count.
  ASSERT_TRUE(lm::delete_deployment(conn_, "early"));
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM skill_deployments"), 1);
}

TEST_F(DeploymentStoreTest, UnknownStoredEnumTextFailsTheWholeList) {
  insert(project_row("p1", "e1", "/p1", "2025-01-01 00:00:00"));
  insert(project_row("p2", "e1", "/p2", "2025-01-02 00:00:00"));
  // The check constraints are switched off so that the updates below can store text outside the
  // known enum values.
  exec("PRAGMA ignore_check_constraints = ON");
  struct Case {
    std::string column, value, error;
  };
  // The order of the cases matters, since a bad value stays on p2 for the cases after it. The
  // error names the lowest bad column, so the cases run from index 10 to 8 to 3; with scope first,
  // the later cases would still report scope. p1 stays readable throughout, yet the list fails as
  // a whole.
  const std::vector<Case> cases = {
      {"health_status", "stale",
       "Conversion error from type Text at index: 10, 未知部署状态: stale"},
      {"mode", "hardlink", "Conversion error from type Text at index: 8, 未知部署模式: hardlink"},
      {"scope", "global", "Conversion error from type Text at index: 3, 未知部署范围: global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    exec("UPDATE skill_deployments SET " + c.column + " = '" + c.value + "' WHERE id = 'p2'");
    auto listed = lm::load_deployments_by_library(conn_, "e1");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(), "sqlite error: " + c.error);
  }
}

TEST_F(DeploymentStoreTest, OneQueryLoadsEveryEntityAsItsOwnLoadWould) {
  ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity("e3", "e3", hash_of('a'))));
  // Rows created at the same time keep their insertion order, whatever their ids.
  insert(project_row("z-late", "e1", "/p3", "2025-02-01 00:00:00"));
  insert(project_row("y-tie", "e1", "/p2", "2025-01-01 00:00:00"));
  insert(project_row("x-tie", "e1", "/p1", "2025-01-01 00:00:00"));
  insert(agent_row("d1", "e2", "/a/demo"));
  insert(project_row("bad", "e3", "/p1", "2025-01-01 00:00:00"));
  insert(project_row("after-bad", "e3", "/p4", "2025-03-01 00:00:00"));
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE skill_deployments SET mode = 'hardlink' WHERE id = 'bad'");

  // The outer result covers the query and each entity carries a result of its own, so the bad row
  // of e3 fails e3 alone and leaves e1 and e2 readable.
  auto all = lm::load_deployments_of_every_library_skill(conn_);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->size(), 3u);
  auto ids = [](const std::vector<DeploymentRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  for (const char* entity : {"e1", "e2", "e3"}) {
    SCOPED_TRACE(entity);
    auto own = lm::load_deployments_by_library(conn_, entity);
    const auto& shared = all->at(entity);
    ASSERT_EQ(own.has_value(), shared.has_value());
    if (own) {
      EXPECT_EQ(ids(*shared), ids(*own));
      EXPECT_EQ(*shared, *own);
    } else {
      EXPECT_EQ(shared.error().display(), own.error().display());
    }
  }
  // Creation time decides first and insertion order breaks the tie: y-tie was inserted before
  // x-tie, though its id sorts after it.
  EXPECT_EQ(ids(*all->at("e1")), (std::vector<std::string>{"y-tie", "x-tie", "z-late"}));
  ASSERT_FALSE(all->at("e3"));
  EXPECT_EQ(all->at("e3").error().display(),
            "sqlite error: Conversion error from type Text at index: 8, 未知部署模式: hardlink");
}

TEST_F(DeploymentStoreTest, NamedEntitiesLoadAsTheirOwnLoadsWouldAcrossQueries) {
  // More entities than one query asks for, so that the list is read in
  // several; rows of one entity inserted apart, out of created_at order.
  std::vector<std::string> named;
  for (int i = 0; i < 1100; ++i) {
    const std::string id = "n" + std::to_string(i);
    ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity(id, id, hash_of('a'))));
    if (i % 3 != 2) named.push_back(id);  // every third one is not asked for
  }
  // All the "-late" rows go in before the first "-early" one, so an entity's two rows lie hundreds
  // of inserts apart and in the wrong time order. Only even numbers get rows; the odd ones stay
  // empty, apart from n7 below.
  for (int i = 0; i < 1100; i += 2) {
    const std::string id = "n" + std::to_string(i);
    insert(project_row(id + "-late", id, "/p2", "2025-02-01 00:00:00"));
  }
  for (int i = 0; i < 1100; i += 2) {
    const std::string id = "n" + std::to_string(i);
    insert(project_row(id + "-early", id, "/p1", "2025-01-01 00:00:00"));
  }
  insert(project_row("n7-bad", "n7", "/p1", "2025-01-01 00:00:00"));
  insert(project_row("n7-after-bad", "n7", "/p2", "2025-01-02 00:00:00"));
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE skill_deployments SET mode = 'hardlink' WHERE id = 'n7-bad'");
  named.push_back("no-such-entity");

  // The views point into the strings of `named`, so the vector must not grow after this line.
  const std::vector<std::string_view> asked(named.begin(), named.end());
  auto loaded = lm::load_deployments_of_library_skills(conn_, asked);
  ASSERT_TRUE(loaded) << loaded.error().display();
  std::size_t with_rows = 0;
  for (const std::string& entity : named) {
    SCOPED_TRACE(entity);
    auto own = lm::load_deployments_by_library(conn_, entity);
    auto found = loaded->find(entity);
    // An entity without rows, known or not, is absent from the map instead of having an empty
    // list, so a caller must treat a missing key as no deployments.
    if (own && own->empty()) {
      EXPECT_EQ(found, loaded->end());
      continue;
    }
    // A failed load counts as having rows. Of the 550 even numbers 183 were not asked for, which
    // leaves 367, and n7 makes 368; the size check below then proves that nothing else was loaded.
    ++with_rows;
    ASSERT_NE(found, loaded->end());
    ASSERT_EQ(found->second.has_value(), own.has_value());
    if (own) {
      EXPECT_EQ(*found->second, *own);
    } else {
      EXPECT_EQ(found->second.error().display(), own.error().display());
    }
  }
  EXPECT_EQ(loaded->size(), with_rows);
  // Entities not named are not loaded.
  EXPECT_EQ(loaded->find("n2"), loaded->end());
  ASSERT_NE(loaded->find("n0"), loaded->end());
  ASSERT_TRUE(loaded->at("n0"));
  ASSERT_EQ(loaded->at("n0")->size(), 2u);
  EXPECT_EQ(loaded->at("n0")->front().id, "n0-early");
  ASSERT_FALSE(loaded->at("n7"));
  EXPECT_EQ(loaded->at("n7").error().display(),
            "sqlite error: Conversion error from type Text at index: 8, 未知部署模式: hardlink");

  // An empty request loads nothing; it does not mean every entity.
  auto none = lm::load_deployments_of_library_skills(conn_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(DeploymentStoreTest, TheTableAnswersEveryEntityAsItsOwnLoadWould) {
  for (const char* id : {"e3", "e5", "empty"}) {
    ASSERT_TRUE(lm::insert_library_skill(conn_, make_entity(id, id, hash_of('a'))));
  }
  // e1's rows inserted apart and out of created_at order, two created at
  // the same time (kept in insertion order, whatever their ids); each
  // optional text given on some row; times that differ within a row.
  insert(project_row("z-late", "e1", "/p3", "2025-02-01 00:00:00"));
  insert(agent_row("d1", "e2", "/a/demo"));
  // Every time in this row differs and the optional texts are filled, so the comparison of the
  // whole record further down would show two columns read in each other's place.
  auto odd = project_row("y-tie", "e1", "/p2", "2025-01-01 00:00:00");
  odd.project_id = "project-2";
  odd.fallback_reason = "symlink_failed: denied";
  odd.last_error = "目标缺失";
  odd.health_status = DeploymentStatus::TargetMissing;
  odd.updated_at = "2025-01-05 00:00:00";
  odd.last_checked_at = "2025-01-06 00:00:00";
  odd.deployed_hash = hash_of('b');
  insert(odd);
  insert(agent_row("d2", "e2", "/a/other", "codex:/home/u/.codex"));
  insert(project_row("x-tie", "e1", "/p1", "2025-01-01 00:00:00"));
  // e3: a row that fails to map, between good ones; e5: a blob read as
  // text.
  insert(project_row("bad", "e3", "/p1", "2025-01-01 00:00:00"));
  insert(project_row("after-bad", "e3", "/p4", "2025-03-01 00:00:00"));
  insert(project_row("before-bad", "e3", "/p5", "2024-03-01 00:00:00"));
  insert(project_row("blob", "e5", "/p1", "2025-01-01 00:00:00"));
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE skill_deployments SET mode = 'hardlink' WHERE id = 'bad'");
  exec("UPDATE skill_deployments SET fallback_reason = CAST('why' AS BLOB) WHERE id = 'blob'");

  auto table = lm::load_deployment_table(conn_);
  ASSERT_TRUE(table) << table.error().display();
  // Moved, its entities still find their rows.
  const lm::DeploymentTable moved = std::move(*table);
  auto ids = [](const std::vector<DeploymentRecord>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  // "empty" is a library skill without rows and "no-such-entity" is not in the library. The table
  // answers both just as the single load does, where the map of the previous test has no key for
  // them.
  for (const char* entity : {"e1", "e2", "e3", "e5", "empty", "no-such-entity"}) {
    SCOPED_TRACE(entity);
    auto own = lm::load_deployments_by_library(conn_, entity);
    auto shared = moved.rows_of(entity);
    ASSERT_EQ(shared.has_value(), own.has_value());
    if (own) {
      EXPECT_EQ(ids(*shared), ids(*own));
      EXPECT_EQ(*shared, *own);
    } else {
      EXPECT_EQ(shared.error().display(), own.error().display());
    }
  }
  EXPECT_EQ(ids(*moved.rows_of("e1")), (std::vector<std::string>{"y-tie", "x-tie", "z-late"}));
  EXPECT_EQ(moved.rows_of("e1")->front(), odd);
  EXPECT_EQ(moved.rows_of("e5")->front().fallback_reason, "why");
  EXPECT_TRUE(moved.rows_of("empty")->empty());
  ASSERT_FALSE(moved.rows_of("e3"));
  EXPECT_EQ(moved.rows_of("e3").error().display(),
            "sqlite error: Conversion error from type Text at index: 8, 未知部署模式: hardlink");

  // A table loaded from no rows still answers rows_of with an empty list, not an error.
  exec("DELETE FROM skill_deployments");
  auto none = lm::load_deployment_table(conn_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows_of("e1")->empty());
}

TEST_F(DeploymentStoreTest, JournalRowsOpenAndClose) {
  // The operation carries no status of its own; the insert makes the row "pending" and returns the
  // id it generated. Fields left unset, such as source_path, are stored as NULL.
  lm::NewLibraryOperation operation;
  operation.operation_type = "library_deploy";
  operation.phase = "started";
  operation.library_skill_id = "e1";
  operation.target_path = "/a/demo";
  operation.source_hash = hash_of('a');
  auto id = lm::insert_library_operation(conn_, operation);
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_TRUE(uuid::is_uuid(*id));
  const std::string where = " FROM library_operations WHERE id = '" + *id + "'";
  EXPECT_EQ(query_text("SELECT status" + where), "pending");
  EXPECT_EQ(query_text("SELECT operation_type" + where), "library_deploy");
  EXPECT_EQ(query_text("SELECT target_path" + where), "/a/demo");
  EXPECT_EQ(query_text("SELECT source_path" + where), std::nullopt);

  ASSERT_TRUE(lm::update_library_operation(conn_, *id, "failed", lm::LibraryOperationStatus::Failed,
                                           std::string("boom"), std::string(R"({"a":1})")));
  // In SQL, joining text with NULL gives NULL, so this one comparison also proves that all four
  // columns are set.
  EXPECT_EQ(
      query_text("SELECT phase || '/' || status || '/' || last_error || '/' || resolution_json" +
                 where),
      R"(failed/failed/boom/{"a":1})");
  // As with deployment status, passing no error clears the stored one, so "boom" does not survive
  // completion.
  ASSERT_TRUE(lm::update_library_operation(
      conn_, *id, "completed", lm::LibraryOperationStatus::Completed, std::nullopt, std::nullopt));
  EXPECT_EQ(query_text("SELECT status" + where), "completed");
  EXPECT_EQ(query_text("SELECT last_error" + where), std::nullopt);

  ASSERT_TRUE(lm::delete_library_skill(conn_, "e1"));
  EXPECT_EQ(query_text("SELECT library_skill_id" + where), std::nullopt);

  // The other fields are those that were accepted above, so only the unknown skill can be refused.
  operation.library_skill_id = "missing";
  auto orphan = lm::insert_library_operation(conn_, operation);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "sqlite error: FOREIGN KEY constraint failed");
}

TEST_F(DeploymentStoreTest, TagsArePrimaryFirstAndUnknownSlugsDropped) {
  struct Case {
    std::vector<std::string> given, stored;
  };
  // Each case replaces the tags of the one before, and the empty list clears them. The second case
  // gives the same answer as the first although reversed, because "development" is a primary tag.
  // In the third, "Development" is dropped since slugs match by exact case, "education" moves to
  // the front, and the rest keep the order given.
  const std::vector<Case> cases = {
      {{"development", "code-review", "no-such-tag"}, {"development", "code-review"}},
      {{"code-review", "development"}, {"development", "code-review"}},
      {{"bug-fix", "Development", "education", "kb-qa"}, {"education", "bug-fix", "kb-qa"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    ASSERT_TRUE(lm::replace_library_skill_tags(conn_, "e1", c.given));
    auto stored = lm::load_library_skill_tags(conn_, "e1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored);
  }

  // A fifth kept slug fails on the slot check; the first four stay.
  auto five = lm::replace_library_skill_tags(
      conn_, "e1", {"development", "code-review", "bug-fix", "test-generation", "devops"});
  ASSERT_FALSE(five);
  EXPECT_NE(five.error().display().find("CHECK constraint failed"), std::string::npos);
  // The last case of the loop left e1 without tags, so these four rows all come from the failed
  // call.
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM library_skill_tags WHERE library_skill_id = 'e1'"), 4);

  auto orphan = lm::replace_library_skill_tags(conn_, "missing", {"development"});
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().display(), "sqlite error: FOREIGN KEY constraint failed");
}

TEST_F(DeploymentStoreTest, StagedIconBytes) {
  // The zero byte in the middle matters: bytes read as a C string would end after three, and the
  // last two would be lost.
  exec("INSERT INTO skill_icon_staging (hash, bytes) VALUES ('h1', x'89504e00ff')");
  auto found = lm::load_skill_icon_staging(conn_, "h1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (std::vector<std::uint8_t>{0x89, 0x50, 0x4e, 0x00, 0xff}));
  auto none = lm::load_skill_icon_staging(conn_, "h2");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(DeploymentStoreTest, ScanStateRoundTripsAndReadsBadValuesAsEmpty) {
  auto empty = lm::load_scan_state(conn_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, records::SkillScanState{});

  // The values cover a negative number and one too large for 32 bits. The paths are deliberately
  // not in sorted order, which shows that the stored list keeps the order given, while the text
  // outside ASCII is written unescaped.
  std::map<std::string, std::int64_t> first_seen = {{"/a/skill", -5}, {"/b/技能", 1735689600000}};
  std::vector<std::string> paths = {"/b/技能", "/a/skill"};
  ASSERT_TRUE(lm::save_scan_state(conn_, first_seen, paths));
  EXPECT_EQ(query_text("SELECT value FROM local_skill_scan_state WHERE key = 'last_scan_paths'"),
            R"(["/b/技能","/a/skill"])");
  auto loaded = lm::load_scan_state(conn_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->first_seen, first_seen);
  EXPECT_EQ(loaded->last_scan_paths, paths);

  struct Case {
    std::string key, value;
    bool paths_empty, seen_empty;
  };
  // A bad value stays for the cases after it, so paths_empty remains true once the first case has
  // run, while first_seen stays readable until the third. Wrong JSON types and text that is not
  // JSON both read as empty, and the load itself succeeds.
  const std::vector<Case> cases = {
      {"last_scan_paths", "{}", true, false},
      {"last_scan_paths", "[1]", true, false},
      {"first_seen", R"({"a":1.5})", true, true},
      {"first_seen", "not json", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    exec("UPDATE local_skill_scan_state SET value = '" + c.value + "' WHERE key = '" + c.key + "'");
    auto state = lm::load_scan_state(conn_);
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_EQ(state->last_scan_paths.empty(), c.paths_empty);
    EXPECT_EQ(state->first_seen.empty(), c.seen_empty);
  }
}

TEST_F(DeploymentStoreTest, ScanStateSaveIsAllOrNothing) {
  // This first save creates the rows; the trigger below fires on UPDATE, so it needs existing ones
  // to act on.
  ASSERT_TRUE(lm::save_scan_state(conn_, {{"/a", 1}}, {"/a"}));
  // The trigger refuses only the last_scan_paths row and lets first_seen through. The old value
  // {"/a", 1} must still be there afterwards, so a write of first_seen that had already gone
  // through has to be undone.
  exec(
      "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON local_skill_scan_state WHEN NEW.key = "
      "'last_scan_paths' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = lm::save_scan_state(conn_, {{"/b", 2}}, {"/b"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "sqlite error: refused");
  // Back in autocommit mode, the connection holds no transaction left open by the failed save.
  EXPECT_TRUE(conn_.is_autocommit());
  auto state = lm::load_scan_state(conn_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->first_seen, (std::map<std::string, std::int64_t>{{"/a", 1}}));
}

TEST_F(DeploymentStoreTest, LocalVersionsCountDistinctContents) {
  auto first = lm::record_local_version(conn_, manifest("/s/demo", '1'));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->version_no, "1.0.0");
  EXPECT_EQ(first->skill_path, "/s/demo");
  EXPECT_EQ(first->manifest, manifest("/s/demo", '1'));
  EXPECT_FALSE(first->created_at.empty());

  auto second = lm::record_local_version(conn_, manifest("/s/demo", '2'));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version_no, "2.0.0");
  // Going back to earlier content returns the record already stored, with its old number and time,
  // and adds no version 3. Numbers are counted per directory, so the same content under /s/other
  // starts at 1.0.0.
  auto again = lm::record_local_version(conn_, manifest("/s/demo", '1'));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  auto other_dir = lm::record_local_version(conn_, manifest("/s/other", '1'));
  ASSERT_TRUE(other_dir);
  EXPECT_EQ(other_dir->version_no, "1.0.0");

  exec("DELETE FROM local_skill_versions WHERE skill_path = '/s/demo'");
  const std::string columns =
      "INSERT INTO local_skill_versions (id, skill_path, version_no, content_hash, "
      "manifest_json) VALUES ";
  // The next number is one above the highest leading number: 10 beats 3 because they are compared
  // as numbers, not as text. "abc.0.0" and "99x.1" do not count, as their first part is not wholly
  // a number; reading 99 from the latter would give 100 instead of 11.
  exec(columns +
       "('v3', '/s/demo', '3.0.0', 'h3', '{}'), ('v10', '/s/demo', '10.0.0', 'h10', '{}'), "
       "('vx', '/s/demo', 'abc.0.0', 'hx', '{}'), ('vy', '/s/demo', '99x.1', 'hy', '{}')");
  auto next = lm::record_local_version(conn_, manifest("/s/demo", '3'));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->version_no, "11.0.0");

  // Five rows move: the four inserted by hand and the 11.0.0 just recorded.
  auto moved = lm::repoint_local_versions(conn_, "/s/demo", "/s/renamed");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 5u);
  // The row is found under its new path, but its manifest is an empty object, so the lookup fails
  // with a conversion error instead of answering that there is no such version.
  auto unreadable = lm::find_version_by_hash(conn_, "/s/renamed", "h3");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().display(),
            "sqlite error: Conversion error from type Text at index: 4, missing field `rootPath`");
}

}  // namespace
}  // namespace tarnix::testing
