// One place on disk reached under two names: an agent skills directory that
// links to another agent's, a project skills directory that links to
// another project's, a project root spelled "p/.". Deploying under both
// names records one row; a row recorded twice by an older version is
// removed or switched without touching the files the other row stands for.
// A project whose skills directory is, or lies inside, the library root is
// refused. Real directories, real links and a real database file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/deployments/deployments.h"
#include "library/deployments/remove.h"
#include "library/deployments/switch.h"
#include "support/deploy_world.h"

namespace tarnix::testing {
namespace {
namespace one_place_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using records::DeploymentMode;

constexpr const char* kDevice = "v2:device";

// Where the two names lead: deployed to `first`, then to `second`.
struct Target {
  std::vector<std::string> instance_ids;
  std::vector<std::string> project_roots;
};

struct TwoNames {
  const char* name;
  // Builds the world's second name and answers the two targets, the text
  // under which an older version recorded the second name, and that row's
  // instance (agents) or project root (projects).
  std::function<void(DeployWorld&, Target&, Target&, std::string&, std::optional<std::string>&,
                     std::optional<std::string>&)>
      build;

  friend void PrintTo(const TwoNames& names, std::ostream* out) { *out << names.name; }
};

records::AgentDetection linked_agent(DeployWorld& w) {
  // codex's skills directory is a link to claude's.
  auto agent = w.add_agent("codex", ".codex");
  fs::create_directory_symlink(w.home() / ".claude" / "skills", w.home() / ".codex" / "skills");
  agent.skill_dirs.push_back((w.home() / ".codex" / "skills").string());
  return agent;
}

class OnePlace : public ::testing::TestWithParam<TwoNames> {
 protected:
  void SetUp() override {
    alpha_ = w_.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    agents_ = {w_.add_agent("claude-code", ".claude", /*with_skills_dir=*/true), linked_agent(w_)};
  }

  std::vector<library::deployments::DeploymentAlignResult> deploy(const Target& target) {
    auto results = library::deployments::add_library_skill_deployment_inner(
        w_.conn(), w_.library(), alpha_.id, target.instance_ids, target.project_roots, false,
        agents_, kDevice, std::nullopt);
    EXPECT_TRUE(results) << (results ? "" : results.error().text());
    return results ? *results : std::vector<library::deployments::DeploymentAlignResult>{};
  }

  DeployWorld w_;
  records::LibrarySkillRecord alpha_;
  std::vector<records::AgentDetection> agents_;
};

TEST_P(OnePlace, BothNamesShareOneRowAndATwiceRecordedSlotKeepsItsFiles) {
  Target first;
  Target second;
  std::string second_text;
  std::optional<std::string> second_instance;
  std::optional<std::string> second_root;
  GetParam().build(w_, first, second, second_text, second_instance, second_root);

  const auto placed = deploy(first);
  ASSERT_EQ(placed.size(), 1u);
  ASSERT_TRUE(placed[0].success) << placed[0].error.value_or(Error());
  const auto again = deploy(second);
  ASSERT_EQ(again.size(), 1u);
  ASSERT_TRUE(again[0].success) << again[0].error.value_or(Error());
  EXPECT_EQ(again[0].deployment_id, placed[0].deployment_id);
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);

  // A second row for the same slot, as an older version recorded it.
  const auto mode = placed[0].target_kind == records::DeploymentScope::Project
                        ? DeploymentMode::Copy
                        : DeploymentMode::Symlink;
  const auto older = w_.add_row("older", alpha_.id, fs::path(second_text), mode,
                                alpha_.content_hash, second_instance, second_root);
  const std::string tree = w_.tree();

  const DeploymentMode other =
      mode == DeploymentMode::Copy ? DeploymentMode::Symlink : DeploymentMode::Copy;
  auto switched = library::deployments::switch_deployment_mode_inner(
      w_.conn(), w_.library(), alpha_.id, older.id, other, "");
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().code(), ErrorCode::SharedDeploymentTarget);
  EXPECT_EQ(w_.tree(), tree);

  auto removed = library::deployments::remove_deployment_inner(w_.conn(), alpha_.id, older.id);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(w_.tree(), tree);
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments WHERE id = '" +
                     placed[0].deployment_id + "'"),
            1);
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OnePlace,
    ::testing::Values(TwoNames{"AgentSkillsDirectoryLinkedToAnothers",
                               [](DeployWorld& w, Target& first, Target& second, std::string& text,
                                  std::optional<std::string>& instance,
                                  std::optional<std::string>&) {
                                 first.instance_ids = {"claude-code:" +
                                                       (w.home() / ".claude").string()};
                                 second.instance_ids = {"codex:" + (w.home() / ".codex").string()};
                                 text = (w.home() / ".codex" / "skills" / "alpha").string();
                                 instance = second.instance_ids.front();
                               }},
                      TwoNames{"ProjectSkillsDirectoryLinkedToAnothers",
                               [](DeployWorld& w, Target& first, Target& second, std::string& text,
                                  std::optional<std::string>&, std::optional<std::string>& root) {
                                 const fs::path other = w.world() / "other-project";
                                 fs::create_directories(other / ".agents");
                                 fs::create_directories(w.project() / ".agents" / "skills");
                                 fs::create_directory_symlink(w.project() / ".agents" / "skills",
                                                              other / ".agents" / "skills");
                                 first.project_roots = {w.project().string()};
                                 second.project_roots = {other.string()};
                                 text = (other / ".agents" / "skills" / "alpha").string();
                                 root = other.string();
                               }},
                      TwoNames{"ProjectRootSpelledWithADot",
                               [](DeployWorld& w, Target& first, Target& second, std::string& text,
                                  std::optional<std::string>&, std::optional<std::string>& root) {
                                 first.project_roots = {w.project().string()};
                                 second.project_roots = {w.project().string() + "/."};
                                 text = w.project().string() + "/./.agents/skills/alpha";
                                 root = second.project_roots.front();
                               }}),
    [](const ::testing::TestParamInfo<TwoNames>& info) { return std::string(info.param.name); });

// A project whose skills directory is the library root (a project at the
// home directory, where the library is ~/.agents/skills) or lies inside it.
TEST(ProjectInsideLibrary, IsRefusedAndNothingIsWritten) {
  DeployWorld w;
  const auto alpha = w.add_entity("skill-alpha", "alpha", skill_files("alpha"));
  fs::create_directories(w.home() / ".agents");
  fs::create_directory_symlink(w.library(), w.home() / ".agents" / "skills");
  fs::create_directories(w.library() / "tools");
  const std::string tree = w.tree();

  for (const fs::path& root : {w.home(), w.library() / "tools"}) {
    SCOPED_TRACE(root.string());
    auto results = library::deployments::add_library_skill_deployment_inner(
        w.conn(), w.library(), alpha.id, {}, {root.string()}, false, {}, kDevice, std::nullopt);
    ASSERT_TRUE(results) << results.error();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_FALSE((*results)[0].success);
    EXPECT_EQ((*results)[0].error.value_or(Error()).code(), ErrorCode::ProjectInsideLibrary);
  }
  EXPECT_EQ(w.tree(), tree);
  EXPECT_EQ(w.count("SELECT count(*) FROM skill_deployments"), 0);
  EXPECT_EQ(w.count("SELECT count(*) FROM library_skills"), 1);
}

}  // namespace one_place_test
}  // namespace
}  // namespace tarnix::testing
