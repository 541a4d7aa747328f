// The local detach on real trees: link deployments become byte-identical
// copies, the entity, its rows and the caller's claim go, and a failure at
// any file change or in the database leaves files and tables as before.
#include "commands/library/cloud/detach.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/identity_index.h"
#include "support/deploy_world.h"
#include "support/failing_fs.h"
#include "support/tree_snapshot.h"

namespace tarnix::commands::library::cloud {
namespace {

namespace fs = std::filesystem;
namespace identity_index = ::tarnix::library::identity_index;
using ::tarnix::library::model::DeploymentMode;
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
  static fs::path link(const adapters::AgentDetection& agent) {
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

  Result<void> detach(fs_seam::FileSystem& fs = fs_seam::real_fs()) {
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
  ::tarnix::library::model::LibrarySkillRecord alpha;
  adapters::AgentDetection claude;
  adapters::AgentDetection codex;
  std::string entity_files;
};

TEST(Detach, LinksBecomeCopiesAndTheEntityLeavesTheLibrary) {
  DetachWorld d;
  auto detached = d.detach();
  ASSERT_TRUE(detached) << detached.error();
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

TEST(Detach, AMissingEntityDirectoryMakesNoCopies) {
  DetachWorld d;
  fs::remove_all(d.entity());
  ASSERT_TRUE(d.detach());
  EXPECT_EQ(d.w.count("SELECT count(*) FROM library_skills"), 0);
  EXPECT_EQ(d.w.count("SELECT count(*) FROM skill_deployments"), 0);
  EXPECT_TRUE(fs::is_symlink(DetachWorld::link(d.claude)));
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
}

TEST(Detach, ADatabaseFailurePutsEverythingBack) {
  DetachWorld d;
  d.w.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON library_skills "
      "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const std::string tree = d.tree();
  const std::string tables = d.tables();
  auto detached = d.detach();
  ASSERT_FALSE(detached);
  EXPECT_NE(detached.error().find("refused by the test"), std::string::npos) << detached.error();
  EXPECT_EQ(d.tree(), tree);
  EXPECT_EQ(d.tables(), tables);
  EXPECT_EQ(d.leftovers(), std::vector<std::string>{});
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

}  // namespace
}  // namespace tarnix::commands::library::cloud
