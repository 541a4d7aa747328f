// The local detach on real trees: link deployments become byte-identical
// copies, the entity, its rows and the caller's claim go, and a failure at
// any file change or in the database leaves files and tables as before.
// Without a link to turn into a copy, the entity stays in the library as a
// local skill, its files untouched.
#include "library/cloud/detach.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/detach.h"
#include "commands/view/view.h"
#include "ipc/dispatcher.h"
#include "library/identity_index.h"
#include "library/library_root.h"
#include "library/recovery/journal.h"
#include "support/deploy_world.h"
#include "support/failing_fs.h"
#include "support/killing_fs.h"
#include "support/tree_snapshot.h"

namespace tarnix::library::cloud {
namespace {
namespace detach_test {

namespace fs = std::filesystem;
namespace identity_index = ::tarnix::library::identity_index;
using ::tarnix::records::DeploymentMode;
using testing::tree_snapshot;

constexpr const char* kRel = ".spaces/ws/alpha";

// A space entity with two link deployments and one project copy, attributed
// to two accounts, both of which have their claim in the index.
class DetachWorld {
 public:
  DetachWorld() {
    alpha = w.add_entity("skill-alpha", kRel, testing::skill_files("alpha", "body\x01\xff"));
    for (const char* owner : {"u1", "u2"}) w.attribute(alpha.id, owner);
    claude = w.add_agent("claude-code", ".claude", true);
    codex = w.add_agent("codex", ".codex", true);
    fs::create_directory_symlink(entity(), link(claude));
    fs::create_directory_symlink(entity(), link(codex));
    fs::create_directories(project_target().parent_path());
    fs::copy(entity(), project_target(), fs::copy_options::recursive);
    w.add_row("row-claude", alpha.id, link(claude), DeploymentMode::Symlink, alpha.content_hash,
              claude.instance_id);
    w.add_row("row-codex", alpha.id, link(codex), DeploymentMode::Symlink, alpha.content_hash,
              codex.instance_id);
    w.add_row("row-project", alpha.id, project_target(), DeploymentMode::Copy, alpha.content_hash,
              std::nullopt, w.project().string());
    for (const char* owner : {"u1", "u2"}) {
      EXPECT_TRUE(identity_index::write_attribution(w.conn(), w.library(), alpha.id, owner));
    }
    entity_files = tree_snapshot(entity());
  }

  fs::path entity() const { return w.library() / kRel; }
  static fs::path link(const records::AgentDetection& agent) {
    return fs::path(agent.skill_dirs.front()) / "alpha";
  }
  fs::path project_target() const { return w.project_target("alpha"); }
  fs::path backups() const { return w.world() / ".tarnix-backups"; }

  std::unique_ptr<db::DbState> state() {
    auto conn = db::Connection::open((w.world().parent_path() / "tarnix.db").string(),
                                     SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    return std::make_unique<db::DbState>(std::move(*conn));
  }

  Result<DetachOutcome> detach(fs_seam::FileSystem& fs = fs_seam::real_fs()) {
    auto db = state();
    return detach_space_skill_locally(*db, w.library(), "u1", alpha.id, fs);
  }

  // The world's tree; an emptied backups directory does not count.
  std::string tree() const {
    std::error_code ec;
    if (fs::is_empty(backups(), ec)) fs::remove(backups(), ec);
    return w.tree();
  }
  std::string tables() {
    return w.tables() + std::to_string(w.count("SELECT count(*) FROM library_skill_attributions"));
  }
  // Hidden working entries, the backups directory and the index aside.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& rel : w.hidden()) {
      if (rel != ".tarnix-backups" && !rel.starts_with("library/.tarnix-index")) {
        out.push_back(rel);
      }
    }
    return out;
  }

  // The detach happened: every link target is a real copy of the entity's
  // files, the project copy is as it was, and nothing of the entity is
  // left in the library or the tables.
  void expect_detached() {
    for (const auto& target : {link(claude), link(codex)}) {
      EXPECT_FALSE(fs::is_symlink(target)) << target;
      EXPECT_EQ(tree_snapshot(target), entity_files) << target;
    }
    EXPECT_EQ(tree_snapshot(project_target()), entity_files);
    EXPECT_FALSE(fs::exists(fs::symlink_status(entity())));
    EXPECT_EQ(w.count("SELECT count(*) FROM library_skills"), 0);
    EXPECT_EQ(w.count("SELECT count(*) FROM skill_deployments"), 0);
    EXPECT_EQ(w.count("SELECT count(*) FROM library_skill_attributions"), 0);
  }

  testing::DeployWorld w;
  ::tarnix::records::LibrarySkillRecord alpha;
  records::AgentDetection claude;
  records::AgentDetection codex;
  std::string entity_files;
};

TEST(Detach, LinksBecomeCopiesAndTheEntityLeavesTheLibrary) {
  DetachWorld d;
  auto detached = d.detach();
  ASSERT_TRUE(detached) << detached.error();
  EXPECT_FALSE(detached->kept_in_library);
  d.expect_detached();
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
  // Only the caller's claim goes; the other account keeps its own.
  EXPECT_EQ(identity_index::read_claim(d.w.library(), kRel, "u1"), std::nullopt);
  EXPECT_TRUE(identity_index::read_claim(d.w.library(), kRel, "u2"));
  EXPECT_EQ(d.w.text("SELECT phase || '/' || status || '/' || ifnull(library_skill_id, 'NULL') "
                     "FROM library_operations WHERE operation_type = 'library_space_detach'"),
            "database_committed/completed/NULL");
}

TEST(Detach, TargetsThatAreNoLongerLinksKeepWhatTheyHold) {
  DetachWorld d;
  // Claude's link is gone, Codex's slot holds a real directory now, and a
  // third link row points elsewhere.
  fs::remove(DetachWorld::link(d.claude));
  fs::remove(DetachWorld::link(d.codex));
  testing::write_text(DetachWorld::link(d.codex) / "mine.md", "mine");
  const auto other = d.w.add_agent("cursor", ".cursor", true);
  fs::create_directories(d.w.world() / "elsewhere");
  fs::create_directory_symlink(d.w.world() / "elsewhere", DetachWorld::link(other));
  d.w.add_row("row-cursor", d.alpha.id, DetachWorld::link(other), DeploymentMode::Symlink,
              d.alpha.content_hash, other.instance_id);

  ASSERT_TRUE(d.detach());
  EXPECT_FALSE(fs::exists(fs::symlink_status(DetachWorld::link(d.claude))));
  EXPECT_EQ(tree_snapshot(DetachWorld::link(d.codex)), "mine.md mode=644 file:mine\n");
  EXPECT_EQ(tree_snapshot(DetachWorld::link(other)), d.entity_files);
  EXPECT_EQ(d.w.count("SELECT count(*) FROM skill_deployments"), 0);
}

// The ways a space entity ends up with no link to turn into a copy: each
// keeps the entity, out of its space, as a local skill of the library with
// its files and its deployment rows, attributed to nobody.
TEST(Detach, WithoutALinkToCopyTheEntityStaysAsALocalSkill) {
  struct Case {
    const char* name;
    std::function<void(DetachWorld&)> arrange;
    std::int64_t rows_left;
    const char* rel_path = "alpha";
  };
  const auto drop_links = [](DetachWorld& d, bool rows) {
    for (const auto& agent : {d.claude, d.codex}) fs::remove(DetachWorld::link(agent));
    if (rows) d.w.exec("DELETE FROM skill_deployments WHERE id IN ('row-claude', 'row-codex')");
  };
  const std::vector<Case> cases = {
      {"no deployment",
       [&](DetachWorld& d) {
         drop_links(d, true);
         fs::remove_all(d.project_target());
         d.w.exec("DELETE FROM skill_deployments");
       },
       0},
      {"only a copy", [&](DetachWorld& d) { drop_links(d, true); }, 1},
      {"link targets gone", [&](DetachWorld& d) { drop_links(d, false); }, 3},
      {"link targets replaced by the user's own directories",
       [&](DetachWorld& d) {
         drop_links(d, false);
         for (const auto& agent : {d.claude, d.codex}) {
           testing::write_text(DetachWorld::link(agent) / "mine.md", "mine");
         }
       },
       3},
      {"the flat name taken",
       [&](DetachWorld& d) {
         drop_links(d, true);
         testing::write_text(d.w.library() / "alpha" / "SKILL.md", "someone else's");
       },
       1, "alpha-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DetachWorld d;
    c.arrange(d);
    const std::string home = tree_snapshot(d.w.home());
    const std::string project_files = tree_snapshot(d.project_target());
    auto detached = d.detach();
    ASSERT_TRUE(detached) << detached.error();
    EXPECT_TRUE(detached->kept_in_library);
    EXPECT_EQ(detached->rel_path, c.rel_path);

    const fs::path kept = d.w.library() / c.rel_path;
    EXPECT_EQ(tree_snapshot(kept), d.entity_files);
    EXPECT_FALSE(fs::exists(fs::symlink_status(d.entity())));
    EXPECT_EQ(tree_snapshot(d.project_target()), project_files);
    EXPECT_EQ(tree_snapshot(d.w.home()), home);
    EXPECT_EQ(d.w.text("SELECT rel_path || '|' || slug FROM library_skills WHERE id = "
                       "'skill-alpha'"),
              std::string(c.rel_path) + "|" + c.rel_path);
    EXPECT_EQ(d.w.count("SELECT count(*) FROM library_skill_attributions"), 0);
    EXPECT_EQ(d.w.count("SELECT count(*) FROM skill_deployments"), c.rows_left);
    EXPECT_EQ(identity_index::read_claim(d.w.library(), kRel, "u1"), std::nullopt);
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(d.w.text("SELECT phase || '/' || status || '/' || ifnull(library_skill_id, 'NULL') "
                       "FROM library_operations WHERE operation_type = 'library_space_detach'"),
              "database_committed/completed/skill-alpha");

    auto db = d.state();
    auto views = commands::view::list_library_skills(*db, d.w.library(), false, std::string("u1"),
                                                     std::nullopt);
    ASSERT_TRUE(views) << views.error();
    ASSERT_EQ(views->size(), 1u);
    EXPECT_EQ((*views)[0].record.id, "skill-alpha");
    EXPECT_EQ((*views)[0].source, ::tarnix::records::LibrarySkillSource::Local);
    EXPECT_EQ((*views)[0].attribution, std::nullopt);
    EXPECT_EQ(fs::path((*views)[0].library_path), fs::canonical(kept));
    EXPECT_EQ((*views)[0].deployments.size(), static_cast<std::size_t>(c.rows_left));
  }
}

// The command's answer says whether the entity stayed in the library.
TEST(Detach, TheCommandAnswersWhetherTheSkillStayedInTheLibrary) {
  for (const bool with_links : {true, false}) {
    SCOPED_TRACE(with_links ? "with links" : "without links");
    DetachWorld d;
    if (!with_links) {
      for (const auto& agent : {d.claude, d.codex}) fs::remove(DetachWorld::link(agent));
    }
    ipc::StateRegistry states;
    states.manage(std::shared_ptr<db::DbState>(d.state()));
    states.manage(std::make_shared<::tarnix::library::LibraryRoot>(
        ::tarnix::library::LibraryRoot{d.w.library()}));
    app::HeadlessApp app;
    ipc::Dispatcher dispatcher(states, app, [](std::function<void()> task) { task(); });
    commands::cloud::register_detach_commands(dispatcher);
    std::optional<Result<json::Json>> answer;
    ASSERT_TRUE(
        dispatcher.dispatch("detach_space_skill_locally",
                            json::Json{{"ownerUserId", "u1"}, {"librarySkillId", "skill-alpha"}},
                            "main", [&](Result<json::Json> reply) { answer = std::move(reply); }));
    ASSERT_TRUE(answer && *answer) << (answer ? answer->error().text() : "no answer");
    const json::Json kept = {{"keptInLibrary", true}};
    EXPECT_EQ(**answer, with_links ? json::Json(nullptr) : kept);
  }
}

TEST(Detach, AMissingEntityDirectoryMakesNoCopies) {
  DetachWorld d;
  fs::remove_all(d.entity());
  ASSERT_TRUE(d.detach());
  EXPECT_EQ(d.w.count("SELECT count(*) FROM library_skills"), 0);
  EXPECT_EQ(d.w.count("SELECT count(*) FROM skill_deployments"), 0);
  EXPECT_TRUE(fs::is_symlink(DetachWorld::link(d.claude)));
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

// A table the database refuses to change, after the given preparation:
// the detach fails with the database's text and leaves tree and tables as
// they were, with nothing of its own behind.
void expect_database_failure_puts_everything_back(DetachWorld& d, const std::string& table) {
  d.w.exec("CREATE TRIGGER refuse BEFORE DELETE ON " + table +
           " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const std::string tree = d.tree();
  const std::string tables = d.tables();
  auto detached = d.detach();
  ASSERT_FALSE(detached);
  EXPECT_NE(detached.error().text().find("技能库操作失败。"), std::string::npos)
      << detached.error().text();
  EXPECT_EQ(d.tree(), tree);
  EXPECT_EQ(d.tables(), tables);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

TEST(Detach, ADatabaseFailurePutsEverythingBack) {
  DetachWorld d;
  expect_database_failure_puts_everything_back(d, "library_skills");
}

TEST(Detach, ADatabaseFailureKeepingTheEntityLeavesItInItsSpace) {
  DetachWorld d;
  for (const auto& agent : {d.claude, d.codex}) fs::remove(DetachWorld::link(agent));
  d.w.exec("DELETE FROM skill_deployments WHERE id IN ('row-claude', 'row-codex')");
  expect_database_failure_puts_everything_back(d, "library_skill_attributions");
}

// A failure at each file change in turn: before the commit files and tables
// are as before; after it the detach is complete and at most hidden entries
// of its own stay behind.
TEST(Detach, EveryChangeCanFailWithoutAHalfDetachedSkill) {
  std::size_t failed = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    DetachWorld d;
    const std::string tree = d.tree();
    const std::string tables = d.tables();
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto detached = d.detach(failing);
    if (!failing.injected()) {
      ASSERT_TRUE(detached) << detached.error();
      d.expect_detached();
      EXPECT_GT(n, 6u);
      break;
    }
    if (!detached) {
      ++failed;
      EXPECT_EQ(d.tree(), tree) << detached.error();
      EXPECT_EQ(d.tables(), tables) << detached.error();
      EXPECT_EQ(d.leftovers(), std::vector<std::string>{}) << detached.error();
      continue;
    }
    d.expect_detached();
    for (const auto& rel : d.leftovers()) {
      const std::string name = fs::path(rel).filename().string();
      EXPECT_TRUE(name.starts_with(".tarnix-uninstall-") ||
                  name.starts_with(".tarnix-library-remove-"))
          << rel;
    }
  }
  EXPECT_GT(failed, 4u);
}

// A detach that keeps the entity, cut at each file change in turn as by a
// kill, then the start-up recovery: the skill is whole in its space as
// before, or whole in the library as a local skill; no journal row stays
// pending and no working entry is left.
TEST(InterruptedDetach, AKeptSkillIsWholeInItsSpaceOrInTheLibraryAfterTheNextStart) {
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cut at change " + std::to_string(n));
    DetachWorld d;
    for (const auto& agent : {d.claude, d.codex}) fs::remove(DetachWorld::link(agent));
    d.w.exec("DELETE FROM skill_deployments WHERE id IN ('row-claude', 'row-codex')");
    const std::string tree = d.tree();
    const std::string tables = d.tables();
    testing::KillingFs killing(n);
    {
      auto db = d.state();
      try {
        (void)detach_space_skill_locally(*db, d.w.library(), "u1", d.alpha.id, killing);
      } catch (const testing::Killed&) {
      }
    }
    if (!killing.killed()) {
      EXPECT_GT(n, 1u);
      break;
    }
    auto recovered = ::tarnix::library::recovery::recover_interrupted_operations(d.w.conn());
    ASSERT_TRUE(recovered) << recovered.error();

    EXPECT_EQ(d.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
    const bool untouched = d.tree() == tree && d.tables() == tables;
    const bool kept =
        tree_snapshot(d.w.library() / "alpha") == d.entity_files &&
        !fs::exists(fs::symlink_status(d.entity())) &&
        d.w.text("SELECT rel_path FROM library_skills WHERE id = 'skill-alpha'") == "alpha" &&
        d.w.count("SELECT count(*) FROM library_skill_attributions") == 0 &&
        d.w.count("SELECT count(*) FROM skill_deployments") == 1;
    EXPECT_TRUE(untouched || kept) << d.tree() << d.tables();
  }
}

// A detach that turns the two links into copies, cut at each file change in
// turn as by a kill, then the start-up recovery: files and tables as before
// (both links, the entity and its rows), or the skill fully detached; never
// a link row over a copy, no journal row pending and no working entry left.
TEST(InterruptedDetach, TheSkillIsLinkedAsBeforeOrFullyDetachedAfterTheNextStart) {
  bool undone = false;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cut at change " + std::to_string(n));
    DetachWorld d;
    const std::string tree = d.tree();
    const std::string tables = d.tables();
    testing::KillingFs killing(n);
    {
      auto db = d.state();
      try {
        (void)detach_space_skill_locally(*db, d.w.library(), "u1", d.alpha.id, killing);
      } catch (const testing::Killed&) {
      }
    }
    if (!killing.killed()) {
      d.expect_detached();
      EXPECT_GT(n, 6u);
      break;
    }
    auto recovered = ::tarnix::library::recovery::recover_interrupted_operations(d.w.conn());
    ASSERT_TRUE(recovered) << recovered.error();

    EXPECT_EQ(d.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);
    EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
    if (d.w.count("SELECT count(*) FROM library_skills") == 0) {
      d.expect_detached();
    } else {
      undone = true;
      EXPECT_EQ(d.tree(), tree);
      EXPECT_EQ(d.tables(), tables);
    }
  }
  EXPECT_TRUE(undone);
}

}  // namespace detach_test
}  // namespace
}  // namespace tarnix::library::cloud
