// Moving a library skill's agent placements onto another skill, on real
// directories, real links and a real database.
#include "library/deployments/rehome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/deploy_world.h"
#include "support/failing_fs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using library::deployments::rehome_library_skill_deployments_inner;
using library::deployments::RehomeOutcome;
using records::DeploymentMode;
using records::LibrarySkillRecord;

// Goes both into the rehome call and into the wish inserted by hand further down, so that wish
// belongs to the device whose placements are moved.
constexpr const char* kThisDevice = "v2:this-device";

// Each test starts with a source skill attributed to two accounts and a target attributed to one
// of them, "me", the account every rehome here runs as. The helpers build a placement in two
// separate halves, the row and what lies on disk, so a test can let the two disagree.
class Rehome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both entities end in a folder named "tool", so a placement keeps its path when it moves.
    // Only the link's destination and the row tell which skill it belongs to.
    source_ = w_.add_entity("skill-source", "tool", skill_files("tool"));
    target_ = w_.add_entity("skill-target", ".spaces/ws-1/tool", skill_files("tool", "uploaded"));
    w_.attribute(source_.id, "me");
    // "other" is attributed to the source alone. It is the account that loses a skill when a
    // placement moves, and the later test expects wishes to be left for it.
    w_.attribute(source_.id, "other");
    w_.attribute(target_.id, "me");
  }

  fs::path claude(const std::string& name = "tool") const {
    return w_.home() / ".claude" / "skills" / name;
  }
  fs::path codex(const std::string& name = "tool") const {
    return w_.home() / ".codex" / "skills" / name;
  }
  fs::path gemini(const std::string& name = "tool") const {
    return w_.home() / ".gemini" / "skills" / name;
  }
  fs::path source_dir() const { return w_.library() / "tool"; }
  fs::path target_dir() const { return w_.library() / ".spaces" / "ws-1" / "tool"; }

  // An agent row of the source at `path`, the `order`-th oldest.
  void source_row(const std::string& id, const fs::path& path, DeploymentMode mode, int order,
                  const std::string& instance) {
    // The row gets the source's content hash whatever is on disk at `path`, even nothing. Tests
    // that need a stale or edited placement change the disk or the row afterwards.
    w_.add_row(id, source_.id, path, mode, source_.content_hash, instance);
    set_order(id, order);
  }
  // The order becomes the last digit of the day, so 2 gives 2025-03-02T08:15:00+00:00. It must
  // stay within 1 to 9: a 10 would give the malformed day 010.
  void set_order(const std::string& id, int order) {
    w_.exec("UPDATE skill_deployments SET created_at = '2025-03-0" + std::to_string(order) +
            "T08:15:00+00:00' WHERE id = '" + id + "'");
  }
  void link_source(const fs::path& path) {
    // Creating the link does not create missing parent folders, and the tests start from a home
    // that may have none.
    fs::create_directories(path.parent_path());
    fs::create_directory_symlink(source_dir(), path);
  }
  void copy_source(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy(source_dir(), path, fs::copy_options::recursive);
  }

  // Skills are given by id. The file system can be swapped so that the failure test can make a
  // chosen change fail; the other tests use the real one.
  Result<RehomeOutcome> rehome(const std::string& source, const std::string& target,
                               fs_seam::FileSystem& fs = fs_seam::real_fs()) {
    return rehome_library_skill_deployments_inner(w_.conn(), w_.library(), kThisDevice, source,
                                                  target, std::string("me"), fs);
  }

  // skill|scope|mode|health|deployed hash|agent instance of the row at `path`.
  std::string row_at(const fs::path& path) {
    // In SQL, joining text with a null gives null, so the instance needs ifnull: a project row has
    // none and would otherwise lose the whole line. Such a row ends in "-", and a path without a
    // row gives "none".
    return w_
        .text(
            "SELECT library_skill_id || '|' || scope || '|' || mode || '|' || health_status || "
            "'|' || deployed_hash || '|' || ifnull(agent_instance_id, '-') FROM "
            "skill_deployments WHERE target_path = '" +
            path.string() + "'")
        .value_or("none");
  }
  // The state wanted of each moved row: the mode is symlink even if it was a copy before, the hash
  // is the target's, and the agent instance is kept from the old row.
  std::string moved_row(const std::string& instance) {
    return "skill-target|agent_global|symlink|ok|" + target_.content_hash + "|" + instance;
  }

  DeployWorld w_;
  LibrarySkillRecord source_;
  LibrarySkillRecord target_;
};

TEST_F(Rehome, AnswersWithoutMovingWhenThereIsNothingToMove) {
  const std::string project_root = w_.project().string();
  w_.add_row("row-project", source_.id, w_.project_target("tool"), DeploymentMode::Copy,
             source_.content_hash, std::nullopt, project_root);
  copy_source(w_.project_target("tool"));
  // Taken once for all cases. They run in the same world without a reset, which works because each
  // must leave both the tree and the tables as they are.
  const std::string tree = w_.tree();
  const std::string tables = w_.tables();

  struct Case {
    const char* source;
    const char* target;
    std::optional<RehomeOutcome> outcome;
    ErrorCode error;
  };
  // The first case names a skill that does not exist, yet succeeds: equal ids are answered with
  // zero counts before a missing source is reported. With a different target, the same missing
  // source is an error.
  const Case cases[] = {
      {"no-such-skill", "no-such-skill", RehomeOutcome{0, 0}, ErrorCode::None},
      {"skill-target", "skill-source", RehomeOutcome{0, 0}, ErrorCode::None},  // no placements
      {"skill-source", "skill-target", RehomeOutcome{0, 1}, ErrorCode::None},  // a project copy
      {"no-such-skill", "skill-target", std::nullopt, ErrorCode::RehomeSourceMissing},
      {"skill-source", "no-such-skill", std::nullopt, ErrorCode::RehomeTargetMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
    auto answer = rehome(c.source, c.target);
    // A case without an outcome expects a failure, and only then is its error code compared.
    if (c.outcome) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.outcome);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code(), c.error);
    }
    EXPECT_EQ(w_.tree(), tree);
    EXPECT_EQ(w_.tables(), tables);
  }
  // The comparison is on the dumped text, so the key names and their order are both fixed here.
  json::Json json = RehomeOutcome{3, 1};
  EXPECT_EQ(json.dump(), R"({"moved":3,"skipped":1})");
}

TEST_F(Rehome, EveryAgentPlacementBecomesALinkToTheTargetWithARowOfTheTarget) {
  link_source(claude());  // the usual case: a link to the source
  source_row("row-claude", claude(), DeploymentMode::Symlink, 1, "claude-code:home");
  copy_source(codex());  // a copy becomes a link
  source_row("row-codex", codex(), DeploymentMode::Copy, 2, "codex:home");
  // Only the parent folder is made. The row claims a link where nothing exists, and the rehome
  // still has to create one.
  fs::create_directories(gemini().parent_path());
  source_row("row-gemini", gemini(), DeploymentMode::Symlink, 3, "gemini-cli:home");  // gone
  fs::create_directories(w_.home() / ".cursor" / "skills");
  // Here the disk is already right and only the row still names the source. It counts as moved all
  // the same.
  fs::create_directory_symlink(target_dir(), w_.home() / ".cursor" / "skills" / "tool");
  source_row("row-cursor", w_.home() / ".cursor" / "skills" / "tool", DeploymentMode::Symlink, 4,
             "cursor:home");  // already the target's entity
  w_.add_row("row-project", source_.id, w_.project_target("tool"), DeploymentMode::Copy,
             source_.content_hash, std::nullopt, w_.project().string());
  copy_source(w_.project_target("tool"));
  const std::string project = tree_snapshot(w_.project());
  const std::string source_entity = tree_snapshot(source_dir());
  // My wish to have the target at the Claude path is now fulfilled.
  w_.exec(
      "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, library_skill_id, "
      "agent_instance_id, tool_type, mode) VALUES ('" +
      std::string(kThisDevice) + "', 'me', '" + claude().string() +
      "', 'skill-target', 'claude-code:home', 'claude-code', 'symlink')");

  auto answer = rehome("skill-source", "skill-target");
  ASSERT_TRUE(answer) << answer.error();
  // Four moved are the Claude, Codex, Gemini and Cursor rows; the one skipped is the project copy.
  EXPECT_EQ(*answer, (RehomeOutcome{4, 1}));

  for (const auto& [path, instance] :
       {std::pair{claude(), "claude-code:home"}, std::pair{codex(), "codex:home"},
        std::pair{gemini(), "gemini-cli:home"},
        std::pair{w_.home() / ".cursor" / "skills" / "tool", "cursor:home"}}) {
    SCOPED_TRACE(path.string());
    // read_symlink fails on anything that is not a link, so for Codex this also proves that the
    // copied directory has gone.
    EXPECT_EQ(fs::read_symlink(path), target_dir());
    EXPECT_EQ(row_at(path), moved_row(instance));
  }
  // The project copy, the source entity and its record stay as they were.
  EXPECT_EQ(row_at(w_.project_target("tool")),
            "skill-source|project|copy|ok|" + source_.content_hash + "|-");
  EXPECT_EQ(tree_snapshot(w_.project()), project);
  EXPECT_EQ(tree_snapshot(source_dir()), source_entity);
  // Four agent rows and one project row: moving must not leave a second row for the same
  // placement.
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 5);
  EXPECT_EQ(w_.count("SELECT count(*) FROM library_skills WHERE id = 'skill-source'"), 1);
  // The source's other account wishes for each place it lost; mine is gone.
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE owner_user_id = 'other' AND "
                     "library_skill_id = 'skill-source'"),
            4);
  // Counts wishes for any skill, so besides the fulfilled one being removed, no new wish for the
  // source may appear for "me", who now has the target at these paths.
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE owner_user_id = 'me'"), 0);
  EXPECT_TRUE(w_.hidden().empty());
  // A link and an unchanged copy are the library's to delete: nothing went
  // to the Trash.
  EXPECT_TRUE(tree_snapshot(w_.trash() / "files").empty());

  // Nothing of the source's is left to move.
  answer = rehome("skill-source", "skill-target");
  ASSERT_TRUE(answer) << answer.error();
  // The project copy still belongs to the source, so a repeated run skips it again and moves
  // nothing.
  EXPECT_EQ(*answer, (RehomeOutcome{0, 1}));
}

// A placement that may not be replaced stops the rehome with its path; the
// one moved before it stays moved, it and the ones after it stay as they
// were.
TEST_F(Rehome, APlacementThatMayNotBeReplacedStopsTheRehome) {
  struct Case {
    const char* name;
    DeploymentMode mode;
    // Runs after the row of the Codex placement is written, so a case can alter that row as well
    // as the disk, as the last one does.
    std::function<void(const fs::path&)> place;
    std::string error;
  };
  const Case cases[] = {
      {"a link row over a real directory", DeploymentMode::Symlink,
       [this](const fs::path& p) { copy_source(p); },
       "目标是真实目录，无法证明属于本应用，拒绝覆盖"},
      {"a copy row over a real file", DeploymentMode::Copy,
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         write_text(p, "a file");
       },
       "目标是真实文件，本应用从不部署裸文件，拒绝操作"},
      {"an edited copy", DeploymentMode::Copy,
       [this](const fs::path& p) {
         copy_source(p);
         write_text(p / "SKILL.md", "my own edit");
       },
       "目标副本有本地修改或与库分叉，拒绝自动覆盖"},
      {"a copy holding what no manifest counts (a .git directory)", DeploymentMode::Copy,
       [this](const fs::path& p) {
         copy_source(p);
         write_text(p / ".git" / "config", "mine");
       },
       "目标副本有本地修改或与库分叉，拒绝自动覆盖"},
      {"a copy edited after the library moved on", DeploymentMode::Copy,
       [this](const fs::path& p) {
         copy_source(p);
         write_text(p / "refs" / "mine.md", "mine");
         // The row now records a hash that is not the source's current one, and the edited copy
         // matches neither. An outdated row must not make the edit pass as an old but unchanged
         // deployment.
         w_.exec("UPDATE skill_deployments SET deployed_hash = 'older' WHERE id = 'row-codex'");
       },
       "目标副本有本地修改或与库分叉，拒绝自动覆盖"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has already moved the Claude placement and may have left wishes, so
    // everything is rebuilt. remove_all deletes links without following them, so the library
    // entities survive.
    fs::remove_all(w_.home());
    w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
    link_source(claude());
    source_row("row-claude", claude(), DeploymentMode::Symlink, 1, "claude-code:home");
    // Orders 1, 2 and 3 put the refused placement in the middle, with one to be moved before it
    // and one that must not be reached.
    source_row("row-codex", codex(), c.mode, 2, "codex:home");
    c.place(codex());
    link_source(gemini());
    source_row("row-gemini", gemini(), DeploymentMode::Symlink, 3, "gemini-cli:home");
    // Read after the case has planted its state, so a change the case itself made to the row is
    // part of what must be preserved.
    const std::string codex_before = w_.text(
                                           "SELECT * FROM skill_deployments WHERE id = "
                                           "'row-codex'")
                                         .value_or("");
    // For the plain file the text is just "file". Had it been replaced by a link to the target,
    // is_directory would follow the link and the later comparison would see a tree snapshot
    // instead.
    const std::string codex_tree = fs::is_directory(codex()) ? tree_snapshot(codex()) : "file";

    auto answer = rehome("skill-source", "skill-target");
    // The caller gets an error and no counts, although the Claude placement has moved by then.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), ErrorCode::RehomeFailed);

    EXPECT_EQ(fs::read_symlink(claude()), target_dir());
    EXPECT_EQ(row_at(claude()), moved_row("claude-code:home"));
    EXPECT_EQ(fs::is_directory(codex()) ? tree_snapshot(codex()) : "file", codex_tree);
    EXPECT_EQ(w_.text("SELECT * FROM skill_deployments WHERE id = 'row-codex'").value_or(""),
              codex_before);
    EXPECT_EQ(fs::read_symlink(gemini()), source_dir());
    EXPECT_EQ(w_.text("SELECT library_skill_id FROM skill_deployments WHERE id = 'row-gemini'"),
              "skill-source");
    EXPECT_TRUE(w_.hidden().empty());
  }
}

// A failure at any file change while a placement is replaced leaves it, its
// row and the wishes exactly as they were; only a failed discard of the old
// placement after the commit leaves it hidden beside the target.
TEST_F(Rehome, AFailureAtAnyChangeLeavesThePlacementAsItWas) {
  // Both modes are run because a link and a copied directory are different things to set aside and
  // discard.
  for (const DeploymentMode mode : {DeploymentMode::Symlink, DeploymentMode::Copy}) {
    std::size_t injected = 0;
    // The loop has no bound of its own. Round n makes the n-th change fail, and the first round
    // with n beyond the number of changes made injects nothing and ends it. With five changes,
    // rounds 1 to 5 fail and round 6 runs through.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(mode.as_str()) + ", failure at change " + std::to_string(n));
      // A failure after the commit leaves the placement moved, so each round has to rebuild it as
      // the source's before taking its snapshots.
      fs::remove_all(w_.home());
      w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
      if (mode == DeploymentMode::Symlink) {
        link_source(claude());
      } else {
        copy_source(claude());
      }
      source_row("row-claude", claude(), mode, 1, "claude-code:home");
      const std::string tree = w_.tree();
      const std::string tables = w_.tables();

      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto answer = rehome("skill-source", "skill-target", failing);
      if (!failing.injected()) {
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, (RehomeOutcome{1, 0}));
        EXPECT_TRUE(w_.hidden().empty());
        break;
      }
      ++injected;
      // An injected failure may end in two ways. An error means nothing changed: tree, tables and
      // hidden entries are as before. Success means the failure came after the commit, so the row
      // must name the target and only a leftover may remain.
      if (!answer) {
        EXPECT_EQ(answer.error().code(), ErrorCode::RehomeFailed) << answer.error();
        EXPECT_EQ(w_.tree(), tree) << answer.error();
        EXPECT_EQ(w_.tables(), tables) << answer.error();
        EXPECT_TRUE(w_.hidden().empty()) << answer.error();
      } else {
        for (const auto& rel : w_.hidden()) {
          const std::string name = fs::path(rel).filename().string();
          // A leftover ends with the name of the placement it was, here "tool", behind the fixed
          // prefix.
          EXPECT_TRUE(name.starts_with(".tarnix-rehome-") && name.ends_with("-tool")) << rel;
        }
        EXPECT_EQ(w_.text("SELECT library_skill_id FROM skill_deployments"), "skill-target");
        // exists follows links, so this checks that the placement leads to a real entity and does
        // not dangle.
        EXPECT_TRUE(fs::exists(claude() / "SKILL.md"));
      }
    }
    // Guards against an empty pass: if the rehome made its changes without going through the given
    // file system, the first round would inject nothing and the loop would end at once.
    EXPECT_GE(injected, 3u);
  }
}

}  // namespace
}  // namespace tarnix::testing
