// Switching a deployment between a copy and a link in place: what each
// direction refuses, what it leaves on success and on failure, and a
// failure injected at every file change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/deployments/switch.h"
#include "library/recovery/journal.h"
#include "support/failing_fs.h"
#include "support/failure.h"
#include "support/fake_clock.h"
#include "support/swap_world.h"
#include "watcher/watcher.h"

namespace tarnix::testing {
namespace {
namespace switch_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;

// Defaults to the world's own row. Skill and deployment are separate arguments so that a test can
// pair a row with a skill it does not belong to.
Result<void> run_switch(SwapWorld& s, DeploymentMode mode,
                        fs_seam::FileSystem& fsys = fs_seam::real_fs(),
                        const std::string& skill = "skill-alpha",
                        const std::string& deployment = "row-alpha") {
  return deployments::switch_deployment_mode(s.state(), s.w.library(), skill, deployment, mode,
                                             fsys);
}

// The row_state a successful switch must leave. The hash comes from `s.alpha`, so a test that
// changes the library's files has to update that field too.
std::string ok_row(SwapWorld& s, std::string_view mode) {
  return std::string(mode) + "|" + s.alpha.content_hash + "|ok|-|-";
}

// The start of the journal line of a switch that ran to its end. Tests append the deployment, the
// mode asked for and two dashes, as in `row-alpha|copy|-|-|`; for a refused switch the error text
// takes the place of the first dash.
const std::string kCommitted = "library_mode_switch|database_committed|completed|skill-alpha|";

TEST(SwitchDeploymentMode, CopyBecomesALinkAndTheLinkACopyAgain) {
  SwapWorld s;
  s.copy_row();
  // Seeds a stale health and error, so that the comparison with ok_row also proves that a switch
  // resets them.
  s.w.exec("UPDATE skill_deployments SET health_status = 'behind', last_error = 'old'");
  ASSERT_TRUE(run_switch(s, DeploymentMode::Symlink));
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  EXPECT_EQ(s.row_state(), ok_row(s, "symlink"));
  EXPECT_TRUE(s.w.hidden().empty());

  // Taken while the target is still a link into the library: a copy step that wrote or deleted
  // through the link would change the entity, and a snapshot made afterwards would hide that.
  const std::string library_tree = tree_snapshot(s.entity());
  ASSERT_TRUE(run_switch(s, DeploymentMode::Copy));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(s.target())));
  EXPECT_EQ(tree_snapshot(s.target()), library_tree);
  EXPECT_EQ(s.row_state(), ok_row(s, "copy"));
  EXPECT_TRUE(s.w.hidden().empty());
  EXPECT_EQ(s.journal(),
            kCommitted + "row-alpha|symlink|-|-|\n" + kCommitted + "row-alpha|copy|-|-|\n");
}

TEST(SwitchDeploymentMode, TheWantedModeAlreadyInPlaceTouchesNothing) {
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  for (const DeploymentMode mode : {DeploymentMode::Copy, DeploymentMode::Symlink}) {
    SCOPED_TRACE(mode.as_str());
    SwapWorld s;
    mode == DeploymentMode::Copy ? s.copy_row() : s.link_row();
    // Even a target that no longer matches is not looked at.
    fs::remove_all(s.target());
    const std::string tree = s.w.tree();
    const std::string tables = s.w.tables();
    fs_seam::FailingFs counting(fs_seam::real_fs());
    // The wrapper serves as a counter here. Changes are numbered from 1, as in
    // EveryChangeCanFailSafely, so asking for failure 0 injects none.
    counting.fail_at(0);
    ASSERT_TRUE(run_switch(s, mode, counting));
    EXPECT_EQ(counting.count(), 0u);
    EXPECT_EQ(s.w.tree(), tree);
    EXPECT_EQ(s.w.tables(), tables);
    EXPECT_EQ(s.journal(), kCommitted + "row-alpha|" + std::string(mode.as_str()) + "|-|-|\n");
    std::optional<std::string> deferred;
    // The path comes back unchanged, so the target was not muted: with no file change of its own
    // to hide, the switch leaves the user's events alone.
    EXPECT_EQ(watcher::route_event((s.target() / "SKILL.md").string(), deferred),
              (s.target() / "SKILL.md").string());
  }
}

TEST(SwitchDeploymentMode, MutesTheTargetBeforeChangingIt) {
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  SwapWorld s;
  s.copy_row();
  ASSERT_TRUE(run_switch(s, DeploymentMode::Symlink));
  std::optional<std::string> deferred;
  // nullopt with nothing in `deferred` means the event was dropped, neither passed on nor held for
  // later. After the switch that changed nothing, the same call returns the path.
  EXPECT_EQ(watcher::route_event((s.target() / "SKILL.md").string(), deferred), std::nullopt);
  EXPECT_EQ(deferred, std::nullopt);
}

struct Refusal {
  const char* name;
  DeploymentMode start;  // the row's mode
  std::function<void(SwapWorld&)> change;
  std::string error;  // the failure, or its beginning when it names a path
  bool prefix = false;
  std::optional<ErrorCode> code = std::nullopt;  // checked when given
};

TEST(SwitchDeploymentMode, RefusalsChangeNothing) {
  const Refusal cases[] = {
      {"a locally modified copy", DeploymentMode::Copy,
       [](SwapWorld& s) { write_text(s.target() / "SKILL.md", "mine\n"); }, "copyDiffers"},
      {"a copy with an extra file", DeploymentMode::Copy,
       [](SwapWorld& s) { write_text(s.target() / "extra.md", "mine\n"); }, "copyDiffers"},
      // Aligning cannot help a copy that only holds more than its manifest:
      // the refusal names what a link would drop.
      {"a copy holding what no manifest counts (a .git directory)", DeploymentMode::Copy,
       [](SwapWorld& s) { write_text(s.target() / ".git" / "config", "mine\n"); },
       "copyHoldsUnlistedEntries{entries=.git}", false, ErrorCode::CopyHoldsUnlistedEntries},
      {"a copy holding .git, node_modules and an empty directory", DeploymentMode::Copy,
       [](SwapWorld& s) {
         // Created in the order .git, node_modules, docs, but expected in sorted order:
         // `.git、docs、node_modules`. The empty directory counts as well, since a link would drop
         // it too.
         write_text(s.target() / ".git" / "config", "mine\n");
         write_text(s.target() / "node_modules" / "dep" / "index.js", "dep\n");
         fs::create_directories(s.target() / "docs");
       },
       "copyHoldsUnlistedEntries{entries=.git、docs、node_modules}", false,
       ErrorCode::CopyHoldsUnlistedEntries},
      {"a deleted copy", DeploymentMode::Copy, [](SwapWorld& s) { fs::remove_all(s.target()); },
       "skillDirMissing{path=", true, ErrorCode::SkillDirMissing},
      {"a copy replaced by a link to identical content", DeploymentMode::Copy,
       [](SwapWorld& s) {
         // The copy is moved, not rewritten, so the content behind the link is still what was
         // deployed. The refusal rests on the target being a link, not on its content.
         fs::rename(s.target(), s.w.world() / "same");
         fs::create_directory_symlink(s.w.world() / "same", s.target());
       },
       "targetForeignLink", false, ErrorCode::TargetForeignLink},
      {"a link pointing elsewhere", DeploymentMode::Symlink,
       [](SwapWorld& s) {
         // fs::remove deletes the link itself and leaves the library entity alone. The new
         // destination exists, so the link is refused for where it leads rather than for dangling.
         fs::remove(s.target());
         fs::create_directories(s.w.world() / "other");
         fs::create_directory_symlink(s.w.world() / "other", s.target());
       },
       "linkNotHealthy"},
      {"a link replaced by a directory", DeploymentMode::Symlink,
       [](SwapWorld& s) {
         fs::remove(s.target());
         write_text(s.target() / "SKILL.md", "mine\n");
       },
       "linkNotHealthy"},
      {"a link replaced by a file", DeploymentMode::Symlink,
       [](SwapWorld& s) {
         fs::remove(s.target());
         write_text(s.target(), "mine\n");
       },
       "linkNotHealthy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapWorld s;
    c.start == DeploymentMode::Copy ? s.copy_row() : s.link_row();
    c.change(s);
    const std::string tree = s.w.tree();
    const std::string tables = s.w.tables();
    // Asking for the mode the row already has would succeed without looking at the target, so each
    // case asks for the other one.
    const DeploymentMode wanted =
        c.start == DeploymentMode::Copy ? DeploymentMode::Symlink : DeploymentMode::Copy;
    auto switched = run_switch(s, wanted);
    ASSERT_FALSE(switched);
    if (c.prefix) {
      EXPECT_TRUE(tarnix::testing::failure(switched.error()).starts_with(c.error))
          << switched.error();
    } else {
      EXPECT_EQ(tarnix::testing::failure(switched.error()), c.error);
    }
    if (c.code) {
      EXPECT_EQ(switched.error().code(), *c.code) << switched.error();
    }
    EXPECT_EQ(s.w.tree(), tree);
    EXPECT_EQ(s.w.tables(), tables);
    // A refusal does add a line to the journal, which is why the journal is compared apart from
    // the tables.
    EXPECT_EQ(s.journal(), "library_mode_switch|failed|failed|skill-alpha|row-alpha|" +
                               std::string(wanted.as_str()) + "|" + switched.error().text() +
                               "|-|\n");
  }
}

TEST(SwitchDeploymentMode, UnknownRowsAndRowsOfOtherSkills) {
  SwapWorld s;
  s.copy_row();
  // beta has to be in the library: the lookup of the skill then succeeds, and the failure is about
  // the row, which exists but belongs to alpha.
  s.w.add_entity("skill-beta", "beta", skill_files("beta"));
  auto other = run_switch(s, DeploymentMode::Symlink, fs_seam::real_fs(), "skill-beta");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code(), ErrorCode::DeploymentRecordMissing);
  auto unknown = run_switch(s, DeploymentMode::Symlink, fs_seam::real_fs(), "no-such-skill");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), ErrorCode::LibraryRecordMissing);
}

TEST(SwitchDeploymentMode, ALinkThatIsGoneBecomesAFreshCopy) {
  SwapWorld s;
  s.link_row();
  // With the link gone, nothing stands at the target that a copy could overwrite. A link that
  // leads elsewhere or was replaced is refused instead, as is a deleted copy in the other
  // direction.
  fs::remove(s.target());
  ASSERT_TRUE(run_switch(s, DeploymentMode::Copy));
  EXPECT_EQ(tree_snapshot(s.target()), tree_snapshot(s.entity()));
  EXPECT_EQ(s.row_state(), ok_row(s, "copy"));
  EXPECT_TRUE(s.w.hidden().empty());
}

TEST(SwitchDeploymentMode, ALinkTheSystemRefusesPutsTheCopyBack) {
  SwapWorld s;
  s.copy_row();
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  // Equal trees after this failure mean that the copy is in place with its content, and equal
  // tables that the row still calls it a copy.
  NoLinkFs no_links(fs_seam::real_fs());
  auto switched = run_switch(s, DeploymentMode::Symlink, no_links);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code(), ErrorCode::SymlinkDeployFailed) << switched.error();
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

// Project rows are copies only: the table refuses the update, so the new
// link goes and the copy returns.
TEST(SwitchDeploymentMode, AProjectCopyCannotBecomeALink) {
  SwapWorld s;
  fs::create_directories(s.w.project_target("alpha").parent_path());
  fs::copy(s.entity(), s.w.project_target("alpha"), fs::copy_options::recursive);
  // No agent instance but a project root makes this a project row. Its hash is alpha's, so the
  // copy does not count as locally modified and the switch gets as far as the row update.
  s.w.add_row("row-alpha", s.alpha.id, s.w.project_target("alpha"), DeploymentMode::Copy,
              s.alpha.content_hash, std::nullopt, s.w.project().string());
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  auto switched = run_switch(s, DeploymentMode::Symlink);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code(), ErrorCode::DatabaseFailed) << switched.error();
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

TEST(SwitchDeploymentMode, AFailedDiscardIsReportedWithTheSwitchComplete) {
  SwapWorld s;
  s.copy_row();
  fs_seam::FailingFs failing(fs_seam::real_fs());
  // The first RemoveAll of this switch is the discard of the old copy, as the finished link and
  // row below show; the changes before it go through.
  failing.fail_at(1, fs_seam::Mutation::RemoveAll);
  auto switched = run_switch(s, DeploymentMode::Symlink, failing);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code(), ErrorCode::ClearSnapshotFailed) << switched.error();
  // The error reports only the leftover: link and row are both in the new mode, so a caller must
  // not read it as a switch that was undone.
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  EXPECT_EQ(s.row_state(), ok_row(s, "symlink"));
  const auto hidden = s.w.hidden();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_TRUE(fs::path(hidden[0]).filename().string().starts_with(".tarnix-switch-"));
  EXPECT_TRUE(fs::path(hidden[0]).filename().string().ends_with("-alpha"));
  // The row stays pending with its plan: the next start discards the old
  // copy and closes it.
  EXPECT_TRUE(s.journal().starts_with("library_mode_switch|started|pending|")) << s.journal();
  auto settled = library::recovery::recover_interrupted_operations(s.w.conn());
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_EQ(*settled, 1u);
  EXPECT_TRUE(s.w.hidden().empty());
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  // Recovery closes the line with `completed|completed`, where a switch that ends by itself leaves
  // `database_committed|completed`.
  EXPECT_EQ(s.journal(),
            "library_mode_switch|completed|completed|skill-alpha|row-alpha|symlink|-|-|\n");
}

TEST(SwitchDeploymentMode, TwoThousandFilesToALinkAndBackAreByteIdentical) {
  SwapWorld s;
  // Spreads the files over 20 directories and makes each seventh one an executable script, so that
  // mode bits are at stake too: 21 becomes `refs/part-1/file-21.sh` with the content 166299.
  for (int i = 0; i < 2000; ++i) {
    const std::string rel = "refs/part-" + std::to_string(i % 20) + "/file-" + std::to_string(i) +
                            (i % 7 == 0 ? ".sh" : ".md");
    write_text(s.entity() / rel, "content " + std::to_string(i * 7919) + "\n");
    if (i % 7 == 0)
      fs::permissions(s.entity() / rel,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add);
  }
  // The entity has changed, so its hash has to be renewed in the library row and in `s.alpha`
  // before copy_row runs. With the old hash the copy would look locally modified, and such a copy
  // is refused.
  const auto manifest = content::build_manifest(s.entity());
  ASSERT_TRUE(manifest) << manifest.error();
  s.w.exec("UPDATE library_skills SET content_hash = '" + manifest->content_hash + "'");
  s.alpha.content_hash = manifest->content_hash;
  s.copy_row();
  const std::string copy = tree_snapshot(s.target());

  ASSERT_TRUE(run_switch(s, DeploymentMode::Symlink));
  ASSERT_TRUE(fs::is_symlink(s.target()));
  ASSERT_TRUE(run_switch(s, DeploymentMode::Copy));
  EXPECT_EQ(tree_snapshot(s.target()), copy);
  EXPECT_TRUE(s.w.hidden().empty());
}

// A failure at each file change: before the row update everything is as
// it was; a failure after it (the discard) leaves the switch complete with
// the old target under its hidden name.
TEST(SwitchDeploymentMode, EveryChangeCanFailSafely) {
  for (const DeploymentMode start : {DeploymentMode::Copy, DeploymentMode::Symlink}) {
    const DeploymentMode wanted =
        start == DeploymentMode::Copy ? DeploymentMode::Symlink : DeploymentMode::Copy;
    std::size_t injected = 0;
    // There is no upper bound: each pass builds a new world and fails one change later, until a
    // pass ends with no failure injected. A switch of k changes takes k + 1 passes.
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(wanted.as_str()) + ", failure at change " + std::to_string(n));
      SwapWorld s;
      start == DeploymentMode::Copy ? s.copy_row() : s.link_row();
      const std::string tree = s.w.tree();
      const std::string tables = s.w.tables();
      fs_seam::FailingFs failing(fs_seam::real_fs());
      failing.fail_at(n);
      auto switched = run_switch(s, wanted, failing);
      if (!failing.injected()) {
        EXPECT_TRUE(switched) << switched.error();
        break;
      }
      ++injected;
      ASSERT_FALSE(switched);
      // The row tells which side of the update the failure fell on. In the wanted mode, the old
      // target is the one hidden entry left; otherwise files and tables must be as before, with no
      // hidden entry.
      if (s.row_state() == ok_row(s, wanted.as_str())) {
        EXPECT_EQ(switched.error().code(), ErrorCode::ClearSnapshotFailed) << switched.error();
        EXPECT_EQ(s.w.hidden().size(), 1u);
      } else {
        EXPECT_EQ(s.w.tree(), tree) << switched.error();
        EXPECT_EQ(s.w.tables(), tables) << switched.error();
        EXPECT_TRUE(s.w.hidden().empty()) << switched.error();
      }
    }
    // Without this the test would pass even if the first run made no change through the wrapper.
    EXPECT_GT(injected, 0u);
  }
}

}  // namespace switch_test
}  // namespace
}  // namespace tarnix::testing
