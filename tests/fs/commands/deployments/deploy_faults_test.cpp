// Crash safety of a deploy: a failure injected at every file-system change
// of each kind of placement leaves the trees and the deployment tables as
// they were, with no hidden working entry behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/deployments/deployments.h"
#include "support/deploy_world.h"
#include "support/failing_fs.h"

namespace tarnix::testing {
namespace {
namespace deploy_faults_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;

constexpr const char* kDevice = "v2:device";

// The world of a single run, together with the arguments of its deploy call. The two agents differ
// on purpose: claude has no skills directory yet, codex has one, which codex_target() relies on.
struct FaultWorld {
  FaultWorld() {
    alpha = w.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    claude = w.add_agent("claude-code", ".claude");
    codex = w.add_agent("codex", ".codex", /*with_skills_dir=*/true);
  }
  fs::path codex_target() const { return fs::path(codex.skill_dirs.front()) / "alpha"; }

  DeployWorld w;
  records::LibrarySkillRecord alpha;
  records::AgentDetection claude;
  records::AgentDetection codex;
  // A scenario puts one entry in either instances or projects, since run_with_faults expects
  // exactly one result.
  std::vector<std::string> instances;
  std::vector<std::string> projects;
  bool replace = false;
  std::optional<std::string> owner;
};

// Another skill's copy at `target`, recorded as its placement.
void beta_copy_at(FaultWorld& f, const fs::path& target, bool agent) {
  // The files on disk are the "as deployed" variant, while the row records the hash of the
  // library's beta.
  const auto beta = f.w.add_entity("skill-beta", "beta", skill_files("beta"));
  f.w.attribute(beta.id, "u2");
  for (const auto& [path, content] : skill_files("beta", "as deployed")) {
    write_text(target / path, content);
  }
  // The row names either the agent instance or the project, never both.
  f.w.add_row("row-beta", beta.id, target, DeploymentMode::Copy, beta.content_hash,
              agent ? std::optional<std::string>(f.codex.instance_id) : std::nullopt,
              agent ? std::nullopt : std::optional<std::string>(f.w.project().string()));
}

// The setup runs again on a fresh world for each injected failure, so it must build the same state
// every time.
struct Scenario {
  const char* name;
  std::function<void(FaultWorld&)> setup;
  bool no_links = false;
  // Checks a placement that stands (none: nothing more to check).
  std::function<void(FaultWorld&, const fs::path& placed)> placed_check = {};
};

// The user's own entries of work_in are in the placed copy.
void keeps_worked_in(FaultWorld&, const fs::path& placed) {
  EXPECT_EQ(worked_in(placed), kWorkedIn);
}

// The only hidden entries that may outlive a successful deploy: the old target set aside, or the
// backup of a copy. Anything else left behind, such as a half-made new copy, fails the run.
bool is_old_target_kept_by_a_failed_cleanup(const std::string& rel) {
  const std::string name = fs::path(rel).filename().string();
  return name.starts_with(".tarnix-deploy-old-") || name.starts_with(".tarnix-copy-backup-");
}

// Repeats the deploy in a new world with its n-th file change failing, until n exceeds the number
// of changes and nothing is injected. A deploy of five changes thus runs six times, the last one
// undisturbed.
void run_with_faults(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  std::size_t injected = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    FaultWorld f;
    scenario.setup(f);
    // Taken after the setup and before the deploy: this is the state a failed deploy has to return
    // to.
    const std::string tree = f.w.tree();
    const std::string tables = f.w.tables();

    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    NoLinkFs no_links(failing);
    // The casts give both branches one type, which the conditional operator needs for two sibling
    // classes. The variable shares its name with the namespace alias, but fs:: further down still
    // finds the namespace, because lookup before :: ignores variables.
    fs_seam::FileSystem& fs = scenario.no_links ? static_cast<fs_seam::FileSystem&>(no_links)
                                                : static_cast<fs_seam::FileSystem&>(failing);
    auto results = library::deployments::add_library_skill_deployment_inner(
        f.w.conn(), f.w.library(), f.alpha.id, f.instances, f.projects, f.replace,
        {f.claude, f.codex}, kDevice, f.owner, fs);
    // Even with a failure injected the call itself succeeds; the failure of a target is reported
    // in its result.
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    const auto& result = results->front();

    if (!failing.injected()) {
      EXPECT_TRUE(result.success) << *result.error;
      EXPECT_TRUE(f.w.hidden().empty());
      // Without this, a deploy that did nothing at all would pass.
      EXPECT_NE(f.w.tree(), tree);
      if (scenario.placed_check) scenario.placed_check(f, result.target_path);
      break;
    }
    ++injected;
    if (!result.success) {
      EXPECT_EQ(f.w.tree(), tree) << *result.error;
      EXPECT_EQ(f.w.tables(), tables) << *result.error;
      EXPECT_TRUE(f.w.hidden().empty()) << *result.error;
    } else {
      // The failure hit a clean-up after the commit, or a link that then
      // fell back to a copy: the placement stands and is recorded.
      EXPECT_TRUE(fs::exists(result.target_path));
      // The id and path in the answer must belong to the same stored row.
      EXPECT_EQ(
          f.w.count("SELECT count(*) FROM skill_deployments WHERE id = '" + result.deployment_id +
                    "' AND target_path = '" + result.target_path + "'"),
          1);
      for (const auto& rel : f.w.hidden()) {
        EXPECT_TRUE(is_old_target_kept_by_a_failed_cleanup(rel)) << rel;
      }
      if (scenario.placed_check) scenario.placed_check(f, result.target_path);
    }
  }
  // If the deploy made its changes around the given file system, the first run would already end
  // the loop and prove nothing.
  EXPECT_GT(injected, 0u);
}

// An ASSERT inside run_with_faults ends only that scenario; the others still run.
TEST(DeployFaults, EveryChangeOfEveryKindOfPlacementCanFailSafely) {
  const Scenario scenarios[] = {
      {"link into a skills directory that does not exist yet",
       [](FaultWorld& f) { f.instances = {f.claude.instance_id}; }},
      {"copy in place of a link that cannot be made",
       [](FaultWorld& f) { f.instances = {f.claude.instance_id}; }, /*no_links=*/true},
      {"link over another skill's copy",
       [](FaultWorld& f) {
         // The copy in the way belongs to a skill attributed to u2, while the deploy is made for
         // u1 with replacing allowed.
         beta_copy_at(f, f.codex_target(), /*agent=*/true);
         f.instances = {f.codex.instance_id};
         f.replace = true;
         f.owner = "u1";
       }},
      {"link over a real file the caller let be replaced",
       [](FaultWorld& f) {
         write_text(f.codex_target(), "a file");
         f.instances = {f.codex.instance_id};
         f.replace = true;
       },
       false,
       [](FaultWorld&, const fs::path& placed) {
         // The file went aside (to the Trash once placed); the link took its
         // place, or the copy when the link failed.
         const auto status = fs::symlink_status(placed);
         // symlink_status looks at the entry itself without following a link, so the old regular
         // file still in place would fail here.
         EXPECT_TRUE(fs::is_symlink(status) || fs::is_directory(status));
       }},
      {"project copy into a project without skills directory",
       [](FaultWorld& f) { f.projects = {f.w.project().string()}; }},
      {"project copy over another skill's copy",
       [](FaultWorld& f) {
         beta_copy_at(f, f.w.project_target("alpha"), /*agent=*/false);
         // The user's entries go into beta's copy, and the check then looks for them in alpha's
         // copy that replaced it.
         work_in(f.w.project_target("alpha"), f.w.world() / "elsewhere");
         f.projects = {f.w.project().string()};
         f.replace = true;
       },
       false, keeps_worked_in},
      {"refresh of a copy the library has moved past",
       [](FaultWorld& f) {
         for (const auto& [path, content] : skill_files("alpha", "older")) {
           write_text(f.codex_target() / path, content);
         }
         // The hash is taken before work_in adds the user's entries, so the row records the older
         // skill content alone.
         const auto older = content::build_manifest(f.codex_target());
         ASSERT_TRUE(older) << older.error();
         work_in(f.codex_target(), f.w.world() / "elsewhere");
         f.w.add_row("row-copy", f.alpha.id, f.codex_target(), DeploymentMode::Copy,
                     older->content_hash, f.codex.instance_id);
         // replace stays false: the copy at the target is recorded as alpha's own placement, and
         // refreshing it needs no leave to replace.
         f.instances = {f.codex.instance_id};
       },
       false, keeps_worked_in},
  };
  for (const auto& scenario : scenarios) run_with_faults(scenario);
}

}  // namespace deploy_faults_test
}  // namespace
}  // namespace tarnix::testing
