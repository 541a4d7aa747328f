// Repairing a link deployment: a right link only gets a healthy row, a
// missing one is made again, a foreign one is replaced only when
// confirmed, real content is never touched; failures put things back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "commands/deployments/repair.h"
#include "support/failing_fs.h"
#include "support/fake_clock.h"
#include "support/swap_world.h"
#include "watcher/watcher.h"

namespace tarnix::testing {
namespace {
namespace repair_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;

// Repairs "row-alpha" under the given skill. Naming another skill tests a deployment that is not
// its own; the file system comes first in the list, so it must then be passed explicitly.
Result<library::deployments::DeploymentAlignResult> run_repair(
    SwapWorld& s, bool confirm, fs_seam::FileSystem& fsys = fs_seam::real_fs(),
    const std::string& skill = "skill-alpha") {
  return deployments::repair_library_skill_deployment(s.state(), s.w.library(), skill, "row-alpha",
                                                      confirm, fsys);
}

// The target now holds a link to a directory of the same content
// elsewhere, and the row says so.
void point_elsewhere(SwapWorld& s) {
  // Expects link_row() to have run. fs::remove takes only the link and leaves the entity behind it
  // alone, and it must come first to free the path for the new link. As the content is identical,
  // only the link's destination makes it foreign.
  fs::remove(s.target());
  fs::copy(s.entity(), s.w.world() / "other", fs::copy_options::recursive);
  fs::create_directory_symlink(s.w.world() / "other", s.target());
  // This also makes row_state() differ from healthy(), which EveryChangeCanFailSafely relies on to
  // tell a committed repair from one put back.
  s.w.exec("UPDATE skill_deployments SET health_status = 'link_broken'");
}

// What row_state() gives after a link was made again: the mode, the entity's current hash, then
// the health, with the error cleared.
std::string healthy(SwapWorld& s) {
  return "symlink|" + s.alpha.content_hash + "|ok|-|-";
}

TEST(RepairDeployment, ARightLinkOnlyGetsItsRowMarkedHealthy) {
  SwapWorld s;
  s.link_row();
  s.w.exec(
      "UPDATE skill_deployments SET health_status = 'link_broken', last_error = 'gone', "
      "deployed_hash = 'older'");
  const std::string tree = s.w.tree();
  fs_seam::FailingFs counting(fs_seam::real_fs());
  // Changes are counted from 1, so 0 never matches: the wrapper only counts and lets everything
  // through.
  counting.fail_at(0);
  auto repaired = run_repair(s, /*confirm=*/false, counting);
  ASSERT_TRUE(repaired) << repaired.error();
  // Compared as JSON text, so "error", "failure" and the project root must be present as null, not
  // left out.
  EXPECT_EQ(json::Json(*repaired).dump(), json::Json({{"targetKind", "agent_global"},
                                                      {"targetInstanceId", s.codex.instance_id},
                                                      {"targetProjectRoot", nullptr},
                                                      {"deploymentId", "row-alpha"},
                                                      {"targetPath", s.target().string()},
                                                      {"success", true},
                                                      {"error", nullptr},
                                                      {"failure", nullptr}})
                                              .dump());
  EXPECT_EQ(counting.count(), 0u);
  EXPECT_EQ(s.w.tree(), tree);
  // The hash stays "older": no link was made, so the repair clears the health and the error but
  // does not claim a new deployment.
  EXPECT_EQ(s.row_state(), "symlink|older|ok|-|-");
  // The repair is journaled as completed even though it changed nothing on disk.
  EXPECT_EQ(s.journal(),
            "library_link_repair|database_committed|completed|skill-alpha|row-alpha|-|-|-|\n");
}

TEST(RepairDeployment, AMissingLinkIsMadeAgainWithNothingStaged) {
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  SwapWorld s;
  s.link_row();
  // With the place empty there is nothing to replace, so the repair goes ahead without
  // confirmation.
  fs::remove(s.target());
  fs_seam::FailingFs counting(fs_seam::real_fs());
  counting.fail_at(0);
  ASSERT_TRUE(run_repair(s, /*confirm=*/false, counting));
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  EXPECT_EQ(counting.count(), 1u);  // the link, nothing moved or discarded
  EXPECT_EQ(s.row_state(), healthy(s));
  // The repair mutes nothing.
  std::optional<std::string> deferred;
  // Getting the same path back means the event is passed on, so a change at the target just after
  // a repair is still noticed.
  EXPECT_EQ(watcher::route_event(s.target().string(), deferred), s.target().string());
}

TEST(RepairDeployment, AForeignLinkIsReplacedOnlyWhenConfirmed) {
  SwapWorld s;
  s.link_row();
  point_elsewhere(s);
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  // The refused and the confirmed repair share one world: the refusal must leave the link and the
  // row in a state from which the second call can succeed.
  auto refused = run_repair(s, /*confirm=*/false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::RepairForeignLink);
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);

  ASSERT_TRUE(run_repair(s, /*confirm=*/true));
  EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
  EXPECT_EQ(s.row_state(), healthy(s));
  // The old link was moved aside under a hidden name during the replacement, and that entry must
  // be gone by the end.
  EXPECT_TRUE(s.w.hidden().empty());
  // Only the link went, never what it pointed to.
  EXPECT_EQ(tree_snapshot(s.w.world() / "other"), tree_snapshot(s.entity()));
}

TEST(RepairDeployment, RefusalsChangeNothing) {
  const struct {
    const char* name;
    std::function<void(SwapWorld&)> setup;
    // Always compared with the journal row, and with the answer only where the code is None.
    const char* error;  // the text the journal keeps
    ErrorCode code;
  } cases[] = {
      {"a copy deployment", [](SwapWorld& s) { s.copy_row(); }, "只有软链部署支持链接修复",
       ErrorCode::None},
      {"a real directory at the target",
       [](SwapWorld& s) {
         s.link_row();
         // The link has to go first. Writing SKILL.md through it would change the entity in the
         // library and leave the link in place.
         fs::remove(s.target());
         write_text(s.target() / "SKILL.md", "mine\n");
       },
       "目标已被真实目录或文件替换，拒绝自动覆盖，请先确认处置", ErrorCode::RepairTargetReplaced},
      {"a real file at the target",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
         write_text(s.target(), "mine\n");
       },
       "目标已被真实目录或文件替换，拒绝自动覆盖，请先确认处置", ErrorCode::RepairTargetReplaced},
      {"a deployment of another skill",
       [](SwapWorld& s) {
         s.link_row();
         // skill-beta has to exist, so that the refusal concerns the deployment, which belongs to
         // skill-alpha, and not an unknown skill.
         s.w.add_entity("skill-beta", "beta", skill_files("beta"));
       },
       "部署记录不存在", ErrorCode::DeploymentRecordMissing},
  };
  for (const auto& c : cases) {
    // Confirmation covers replacing a foreign link only; in these cases it must make no
    // difference.
    for (const bool confirm : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (confirm ? ", confirmed" : ""));
      SwapWorld s;
      c.setup(s);
      const std::string tree = s.w.tree();
      const std::string tables = s.w.tables();
      // The case is recognised by its error text: the one about the missing record asks for
      // row-alpha under skill-beta.
      const std::string skill =
          std::string(c.error) == "部署记录不存在" ? "skill-beta" : "skill-alpha";
      auto repaired = run_repair(s, confirm, fs_seam::real_fs(), skill);
      ASSERT_FALSE(repaired);
      EXPECT_EQ(repaired.error().code(), c.code) << repaired.error();
      // An error without a code can be told only by its text, so the text is compared as well.
      if (c.code == ErrorCode::None) {
        EXPECT_EQ(repaired.error().text(), c.error);
      }
      EXPECT_EQ(s.w.tree(), tree);
      EXPECT_EQ(s.w.tables(), tables);
      // Each refusal is journaled as failed under the skill that was asked for, so the mismatched
      // case names skill-beta although row-alpha is not its deployment.
      EXPECT_EQ(s.journal(),
                "library_link_repair|failed|failed|" + skill + "|row-alpha|-|" + c.error + "|-|\n");
    }
  }
}

TEST(RepairDeployment, ALinkTheSystemRefusesPutsTheOldLinkBack) {
  SwapWorld s;
  s.link_row();
  point_elsewhere(s);
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  // The same file system serves the roll-back, so the old link has to come back although new links
  // are refused.
  NoLinkFs no_links(fs_seam::real_fs());
  auto repaired = run_repair(s, /*confirm=*/true, no_links);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().code(), ErrorCode::SymlinkDeployFailed) << repaired.error();
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

TEST(RepairDeployment, AFailedRowUpdateRemovesTheNewLinkAndPutsTheOldOneBack) {
  SwapWorld s;
  s.link_row();
  point_elsewhere(s);
  // Set up after point_elsewhere, whose own UPDATE of the row would otherwise be aborted. By the
  // time the repair reaches its row update the new link is in place, so undoing it takes two
  // steps: remove the new link, then restore the old one.
  s.w.exec(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON skill_deployments "
      "BEGIN SELECT RAISE(ABORT, 'row update refused'); END");
  const std::string tree = s.w.tree();
  const std::string tables = s.w.tables();
  auto repaired = run_repair(s, /*confirm=*/true);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().code(), ErrorCode::DatabaseFailed) << repaired.error();
  EXPECT_EQ(s.w.tree(), tree);
  EXPECT_EQ(s.w.tables(), tables);
}

// Fails each change of a confirmed replacement in turn, in a new world each time, until n passes
// the last change and the repair runs through.
TEST(RepairDeployment, EveryChangeCanFailSafely) {
  std::size_t injected = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    SwapWorld s;
    s.link_row();
    point_elsewhere(s);
    const std::string tree = s.w.tree();
    const std::string tables = s.w.tables();
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto repaired = run_repair(s, /*confirm=*/true, failing);
    if (!failing.injected()) {
      EXPECT_TRUE(repaired) << repaired.error();
      break;
    }
    ++injected;
    ASSERT_FALSE(repaired);
    // The row decides which side of the commit the failure fell on. Unlike a removal, a repair
    // that only fails to discard the old link still answers with an error, ClearSnapshotFailed,
    // though the new link and the healthy row stand.
    if (s.row_state() == healthy(s)) {
      EXPECT_EQ(repaired.error().code(), ErrorCode::ClearSnapshotFailed) << repaired.error();
      EXPECT_EQ(fs::read_symlink(s.target()), s.entity());
      // Just the old link stays behind, under its hidden name; nothing else may be left.
      ASSERT_EQ(s.w.hidden().size(), 1u);
      EXPECT_TRUE(
          fs::path(s.w.hidden()[0]).filename().string().starts_with(".tarnix-link-repair-"));
    } else {
      EXPECT_EQ(s.w.tree(), tree) << repaired.error();
      EXPECT_EQ(s.w.tables(), tables) << repaired.error();
      EXPECT_TRUE(s.w.hidden().empty()) << repaired.error();
    }
  }
  // Guards against a loop that ends at n = 1 without a single injected failure.
  EXPECT_GT(injected, 0u);
}

}  // namespace repair_test
}  // namespace
}  // namespace tarnix::testing
