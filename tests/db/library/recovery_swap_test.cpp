// A mode switch, a link repair or a replaced-link resolution cut short at
// any file change, as by a kill, then the start-up recovery: the target and
// its row are either both as before or both in their new state, the user's
// content is where the outcome says (kept beside the link under a visible
// name only for keep_both), no hidden working entry stays and no journal row
// stays "pending".
//
// The cut is an exception thrown from the file-system seam in place of its
// Nth change: nothing after it runs and the journal row stays as it was, as
// after a SIGKILL.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/deployments/link_replaced.h"
#include "commands/deployments/repair.h"
#include "commands/deployments/switch.h"
#include "library/deploy/mechanics.h"
#include "library/recovery/journal.h"
#include "support/killing_fs.h"
#include "support/swap_world.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using fs_seam::real_fs;
using records::DeploymentMode;
using records::LinkReplacedAction;

// What stands at a path: "link:{target}", or the tree of a directory.
std::string what_is_at(const fs::path& path) {
  if (fs::is_symlink(path)) return "link:" + fs::read_symlink(path).string();
  if (fs::is_regular_file(fs::symlink_status(path))) return "file:" + read_text(path);
  return "tree:\n" + tree_snapshot(path);
}

struct Scenario {
  const char* name;
  std::function<void(SwapWorld&)> setup;
  std::function<Result<void>(SwapWorld&, fs_seam::FileSystem&)> run;
  DeploymentMode new_mode;
  bool keeps_aside = false;
};

void user_directory_at_target(SwapWorld& s) {
  s.link_row();
  fs::remove(s.target());
  write_text(s.target() / "SKILL.md", "---\nname: mine\n---\n");
  write_text(s.target() / "notes" / "a.md", "my notes\n");
  s.w.exec("UPDATE skill_deployments SET health_status = 'link_replaced'");
}

Result<void> resolve(SwapWorld& s, fs_seam::FileSystem& fsys, LinkReplacedAction action) {
  TARNIX_CHECK(deployments::resolve_library_link_replaced(s.state(), s.w.library(), "skill-alpha",
                                                          "row-alpha", action, fsys));
  return {};
}

std::vector<Scenario> scenarios() {
  return {
      {"copy to link", [](SwapWorld& s) { s.copy_row(); },
       [](SwapWorld& s, fs_seam::FileSystem& fsys) {
         return deployments::switch_deployment_mode(s.state(), s.w.library(), "skill-alpha",
                                                    "row-alpha", DeploymentMode::Symlink, fsys);
       },
       DeploymentMode::Symlink},
      {"link to copy", [](SwapWorld& s) { s.link_row(); },
       [](SwapWorld& s, fs_seam::FileSystem& fsys) {
         return deployments::switch_deployment_mode(s.state(), s.w.library(), "skill-alpha",
                                                    "row-alpha", DeploymentMode::Copy, fsys);
       },
       DeploymentMode::Copy},
      {"repair of a foreign link",
       [](SwapWorld& s) {
         s.link_row();
         fs::remove(s.target());
         fs::create_directories(s.w.world() / "other");
         fs::create_directory_symlink(s.w.world() / "other", s.target());
         s.w.exec("UPDATE skill_deployments SET health_status = 'link_broken'");
       },
       [](SwapWorld& s, fs_seam::FileSystem& fsys) -> Result<void> {
         TARNIX_CHECK(deployments::repair_library_skill_deployment(
             s.state(), s.w.library(), "skill-alpha", "row-alpha", true, fsys));
         return {};
       },
       DeploymentMode::Symlink},
      {"use_library", user_directory_at_target,
       [](SwapWorld& s, fs_seam::FileSystem& fsys) {
         return resolve(s, fsys, LinkReplacedAction::UseLibrary);
       },
       DeploymentMode::Symlink},
      {"keep_both", user_directory_at_target,
       [](SwapWorld& s, fs_seam::FileSystem& fsys) {
         return resolve(s, fsys, LinkReplacedAction::KeepBoth);
       },
       DeploymentMode::Symlink, /*keeps_aside=*/true},
  };
}

// Recovers, when `cut_recovery_at` is given first with a recovery cut at that
// change, and checks what the swap left: answers whether that recovery
// was cut (so a later change can be tried).
bool recover_and_check(SwapWorld& s, const Scenario& scenario, const std::string& old_target,
                       const std::string& old_row, std::size_t cut_recovery_at = 0) {
  bool cut = false;
  if (cut_recovery_at > 0) {
    KillingFs killing(cut_recovery_at);
    try {
      // Judged by what it leaves behind, not by its answer.
      (void)library::recovery::recover_interrupted_operations(s.w.conn(), killing);
    } catch (const Killed&) {
    }
    cut = killing.killed();
  }
  auto recovered = library::recovery::recover_interrupted_operations(s.w.conn());
  EXPECT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(s.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);

  const std::string new_row =
      std::string(scenario.new_mode.as_str()) + "|" + s.alpha.content_hash + "|ok|-|-";
  const auto hidden = s.w.hidden();
  // What keep_both keeps beside the link, under its visible name.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(s.target().parent_path())) {
    if (entry.path().filename().string().starts_with(s.target().filename().string() +
                                                     "-replaced-backup-")) {
      kept.push_back(entry.path());
    }
  }
  if (s.row_state() == old_row) {
    EXPECT_EQ(what_is_at(s.target()), old_target);
    EXPECT_TRUE(hidden.empty());
    EXPECT_TRUE(kept.empty());
    return cut;
  }
  EXPECT_EQ(s.row_state(), new_row);
  if (scenario.new_mode == DeploymentMode::Symlink) {
    EXPECT_EQ(what_is_at(s.target()), "link:" + s.entity().string());
  } else {
    EXPECT_EQ(what_is_at(s.target()), "tree:\n" + tree_snapshot(s.entity()));
  }
  EXPECT_TRUE(hidden.empty());
  if (scenario.keeps_aside) {
    EXPECT_EQ(kept.size(), 1u);
    if (kept.size() == 1) {
      EXPECT_EQ(what_is_at(kept[0]), old_target);
    }
  } else {
    EXPECT_TRUE(kept.empty());
  }
  return cut;
}

// Runs the scenario cut at change `n`; false when it made fewer changes.
bool run_cut(SwapWorld& s, const Scenario& scenario, std::size_t n) {
  KillingFs killing(n);
  try {
    auto ran = scenario.run(s, killing);
    EXPECT_TRUE(ran) << ran.error();
  } catch (const Killed&) {
  }
  s.drop_state();
  return killing.killed();
}

TEST(InterruptedTargetSwap, StartingAgainFinishesOrUndoesItWhereverItWasCut) {
  for (const auto& scenario : scenarios()) {
    std::size_t cuts = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(scenario.name) + ", cut at change " + std::to_string(n));
      SwapWorld s;
      scenario.setup(s);
      const std::string old_target = what_is_at(s.target());
      const std::string old_row = s.row_state();
      if (!run_cut(s, scenario, n)) break;
      ++cuts;
      recover_and_check(s, scenario, old_target, old_row);
    }
    EXPECT_GT(cuts, 1u) << scenario.name;
  }
}

TEST(InterruptedTargetSwap, ARecoveryCutShortIsFinishedByTheNextStart) {
  for (const auto& scenario : scenarios()) {
    for (std::size_t n = 1;; ++n) {
      bool swap_cut = true;
      for (std::size_t m = 1;; ++m) {
        SCOPED_TRACE(std::string(scenario.name) + ", cut at change " + std::to_string(n) +
                     ", recovery cut at change " + std::to_string(m));
        SwapWorld s;
        scenario.setup(s);
        const std::string old_target = what_is_at(s.target());
        const std::string old_row = s.row_state();
        if (!run_cut(s, scenario, n)) {
          swap_cut = false;
          break;
        }
        if (!recover_and_check(s, scenario, old_target, old_row, m)) break;
      }
      if (!swap_cut) break;
    }
  }
}

// Taking another tool's folder into the library, cut at each change and
// started again (the recovery cut too): either nothing happened (the slot
// holds that tool's link, the row is the skill's as before, and no copy
// stays in the library) or the adoption stands whole (a record with the
// folder's files, the slot linked to it, the row moved to it, that tool's
// link in the Trash). The folder itself never changes.
TEST(InterruptedTargetSwap, AnAdoptionCutAnywhereIsWholeOrUndone) {
  std::size_t cuts = 0;
  for (std::size_t n = 1;; ++n) {
    bool swap_cut = true;
    for (std::size_t m = 0;; ++m) {
      SCOPED_TRACE("cut at change " + std::to_string(n) + ", recovery cut at change " +
                   std::to_string(m));
      SwapWorld s;
      s.link_row();
      const fs::path theirs = s.repoint_to_other_store();
      const std::string store = tree_snapshot(theirs.parent_path());
      const std::string old_row = s.row_state();
      KillingFs killing(n);
      try {
        auto ran = resolve(s, killing, LinkReplacedAction::AdoptTarget);
        EXPECT_TRUE(ran) << ran.error();
      } catch (const Killed&) {
      }
      s.drop_state();
      if (!killing.killed()) {
        swap_cut = false;
        break;
      }
      if (m == 0) ++cuts;
      bool recovery_cut = false;
      if (m > 0) {
        KillingFs cutting(m);
        try {
          (void)library::recovery::recover_interrupted_operations(s.w.conn(), cutting);
        } catch (const Killed&) {
        }
        recovery_cut = cutting.killed();
      }
      auto recovered = library::recovery::recover_interrupted_operations(s.w.conn());
      ASSERT_TRUE(recovered) << recovered.error();
      // The start-up also clears what an install left staged.
      auto cleaned = library::deploy::cleanup_orphaned_staging(s.w.library());
      ASSERT_TRUE(cleaned) << cleaned.error();
      EXPECT_EQ(s.w.count("SELECT count(*) FROM library_operations WHERE status = 'pending'"), 0);
      // The install's working folder may stay, empty.
      const fs::path staging = s.w.world() / ".tarnix-staging";
      if (fs::is_directory(fs::symlink_status(staging)) && fs::is_empty(staging)) {
        fs::remove(staging);
      }
      EXPECT_TRUE(s.w.hidden().empty()) << ::testing::PrintToString(s.w.hidden());
      EXPECT_EQ(tree_snapshot(theirs.parent_path()), store);
      const fs::path adopted = s.w.library() / "alpha-2";
      const auto owner =
          s.w.text("SELECT library_skill_id FROM skill_deployments WHERE id = 'row-alpha'");
      if (owner == std::optional<std::string>("skill-alpha")) {
        EXPECT_EQ(s.row_state(), old_row);
        EXPECT_EQ(what_is_at(s.target()), "link:" + theirs.string());
        EXPECT_FALSE(fs::exists(fs::symlink_status(adopted)));
        EXPECT_EQ(s.w.count("SELECT count(*) FROM library_skills"), 1);
      } else {
        const std::string hash =
            s.w.text("SELECT content_hash FROM library_skills WHERE rel_path = 'alpha-2'")
                .value_or("(none)");
        EXPECT_EQ(s.row_state(), "symlink|" + hash + "|ok|-|-");
        EXPECT_EQ(what_is_at(s.target()), "link:" + adopted.string());
        EXPECT_EQ(read_text(adopted / "scripts" / "run.sh"), "echo theirs\n");
        EXPECT_EQ(what_is_at(s.w.trash() / "files" / "alpha"), "link:" + theirs.string());
      }
      if (m > 0 && !recovery_cut) break;
      if (m == 0) continue;
    }
    if (!swap_cut) break;
  }
  EXPECT_GT(cuts, 3u);
}

}  // namespace
}  // namespace tarnix::testing
