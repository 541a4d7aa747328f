// Deploying a library skill into agent instances and projects, on real
// directories, real links and a real database file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/deployments/deployments.h"
#include "library/deployments/remove.h"
#include "library/project/project.h"
#include "support/deploy_world.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace tarnix::testing {
namespace {
namespace add_deployment_test {

namespace fs = std::filesystem;
namespace deployments = commands::deployments;
using library::deployments::DeploymentAlignResult;
using records::DeploymentMode;
using records::DeploymentScope;
using records::DeploymentStatus;

// The deploy helper passes this key, and the intent rows inserted by hand carry it too, so both
// speak of the same device.
constexpr const char* kDevice = "v2:device";

// Each test gets its own world with one library skill, alpha, and two agents. The deploy helper
// runs the real code against it, and the tests then compare results, directory entries and
// database rows.
class AddDeployment : public ::testing::Test {
 protected:
  void SetUp() override {
    alpha_ = w_.add_entity("skill-alpha", "alpha", skill_files("alpha"));
    claude_ = w_.add_agent("claude-code", ".claude");
    // Codex starts with a skills directory and claude without one, so a deployment to both covers
    // an existing parent directory and one that has to be made.
    codex_ = w_.add_agent("codex", ".codex", /*with_skills_dir=*/true);
    agents_ = {claude_, codex_};
  }

  // The path is put together from the configuration directory, because claude's skills directory
  // doesn't exist when the agent is added.
  fs::path claude_target() const { return fs::path(*claude_.config_dir) / "skills" / "alpha"; }
  fs::path codex_target() const { return fs::path(codex_.skill_dirs.front()) / "alpha"; }
  fs::path entity() const { return w_.library() / "alpha"; }

  // By default nothing is replaced, no account is named and the real file system is used. The last
  // parameter lets a test make file operations fail.
  std::vector<DeploymentAlignResult> deploy(const std::vector<std::string>& ids,
                                            const std::vector<std::string>& roots,
                                            bool replace = false,
                                            const std::optional<std::string>& owner = {},
                                            fs_seam::FileSystem& fs = fs_seam::real_fs()) {
    auto results = library::deployments::add_library_skill_deployment_inner(
        w_.conn(), w_.library(), alpha_.id, ids, roots, replace, agents_, kDevice, owner, fs);
    // This checks the call as a whole; failures of single targets sit inside the results. A failed
    // call returns an empty list, which the size assertions in the tests then stop on.
    EXPECT_TRUE(results) << (results ? "" : results.error().text());
    return results ? *results : std::vector<DeploymentAlignResult>{};
  }

  std::string column(const std::string& column, const std::string& target) {
    return w_
        .text("SELECT " + column + " FROM skill_deployments WHERE target_path = '" + target + "'")
        .value_or("<none>");
  }

  DeployWorld w_;
  records::LibrarySkillRecord alpha_;
  records::AgentDetection claude_;
  records::AgentDetection codex_;
  // This is the list of detected agents that deploy hands over. An instance id that isn't in it is
  // reported as missing, so tests with further agents add them here first.
  std::vector<records::AgentDetection> agents_;
};

TEST_F(AddDeployment, LinksAgentsAndCopiesIntoAProjectOneResultPerTargetInOrder) {
  const std::string root = w_.project().string();
  // Results follow the request, instances first and then project roots: index 0 is "nobody", 1 is
  // claude, 2 is codex and 3 is the project.
  auto results = deploy({"nobody", claude_.instance_id, codex_.instance_id}, {root});
  ASSERT_EQ(results.size(), 4u);

  // An unknown instance fails on its own, with an empty deployment id and path, and the three
  // targets after it are still served.
  EXPECT_EQ(results[0], (DeploymentAlignResult{
                            DeploymentScope::AgentGlobal, "nobody", std::nullopt, "", "", false,
                            Error(ErrorCode::AgentInstanceMissing, {{"id", "nobody"}},
                                  "未检测到智能体实例: nobody")}));
  for (std::size_t i : {1u, 2u}) {
    EXPECT_TRUE(results[i].success) << *results[i].error;
    EXPECT_EQ(results[i].target_kind, DeploymentScope::AgentGlobal);
  }
  // The claude skills directory did not exist: it is made, and a link put in.
  EXPECT_EQ(results[1].target_path, claude_target().string());
  EXPECT_EQ(fs::read_symlink(claude_target()), entity());
  EXPECT_EQ(fs::read_symlink(codex_target()), entity());
  EXPECT_EQ(column("mode", claude_target().string()), "symlink");
  EXPECT_EQ(column("tool_type", codex_target().string()), "codex");
  // The row remembers the content hash of the skill at deployment. Later calls judge from it
  // whether a copy or the library has changed since.
  EXPECT_EQ(column("deployed_hash", codex_target().string()), alpha_.content_hash);
  EXPECT_EQ(column("fallback_reason", codex_target().string()), "<none>");

  const auto copy = w_.project_target("alpha");
  EXPECT_EQ(results[3].target_kind, DeploymentScope::Project);
  EXPECT_EQ(results[3].target_project_root, root);
  EXPECT_EQ(results[3].target_path, copy.string());
  EXPECT_TRUE(results[3].success);
  // A project gets a real directory even though links work here; this is its normal mode and not
  // the fallback.
  EXPECT_FALSE(fs::is_symlink(copy));
  EXPECT_EQ(read_text(copy / "refs" / "notes.md"), "notes of alpha\n");
  EXPECT_EQ(column("scope", copy.string()), "project");
  EXPECT_EQ(column("health_status", copy.string()), "ok");
  EXPECT_TRUE(w_.hidden().empty());

  // Again: the placements are reported as they stand; nothing on disk moves.
  const std::string tree = w_.tree();
  // Without "nobody" there are three results, so again[i] is matched with results[i + 1] below.
  auto again = deploy({claude_.instance_id, codex_.instance_id}, {root});
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].deployment_id, results[1].deployment_id);
  EXPECT_EQ(again[1].deployment_id, results[2].deployment_id);
  EXPECT_EQ(again[2].deployment_id, results[3].deployment_id);
  EXPECT_EQ(w_.tree(), tree);
  // One row for each placement that succeeded; neither the unknown instance nor the repeated call
  // added one.
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 3);
}

TEST_F(AddDeployment, AgentWithoutAnyDirectoryAndTheSameInstanceTwice) {
  // The agent is in the detected list but has neither a configuration directory nor a skills
  // directory. That gives AgentNoSkillDir, a different error from the one for an unknown instance.
  records::AgentDetection bare;
  bare.instance_id = "kimi:default";
  bare.tool_type = "kimi";
  agents_.push_back(bare);
  auto results = deploy({"kimi:default", claude_.instance_id, claude_.instance_id}, {});
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0].error);
  EXPECT_EQ(results[0].error->code(), ErrorCode::AgentNoSkillDir);
  EXPECT_EQ(results[0].error->detail("tool"), "kimi");
  EXPECT_TRUE(results[1].success);
  // The second entry is a new placement again and fails on the unique path;
  // the first one's link is put back in place.
  EXPECT_FALSE(results[2].success);
  EXPECT_EQ(fs::read_symlink(claude_target()), entity());
  // Only the first claude entry left a row. The failed duplicate must not take that row, or the
  // link it stands for, down with it.
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);
  EXPECT_TRUE(w_.hidden().empty());
}

// Here no row in skill_deployments names the target, so what lies there belongs to someone
// unknown. Each kind of entry has its own refusal code, and permission to replace turns every case
// into a link.
TEST_F(AddDeployment, UnrecordedTargetsAreRefusedUnlessConflictsMayBeReplaced) {
  struct Case {
    const char* name;
    // Plain function pointers are enough because the lambdas capture nothing; the world's
    // directory comes in as base for entries that need a place outside the target.
    void (*make)(const fs::path& target, const fs::path& base);
    ErrorCode refusal;
    const char* mode;             // of the placement made when replacing is allowed
    const char* fallback_reason;  // "<none>" for a link
  };
  const Case cases[] = {
      {"foreign link",
       [](const fs::path& t, const fs::path& base) {
         fs::create_directories(base / "elsewhere");
         fs::create_directory_symlink(base / "elsewhere", t);
       },
       ErrorCode::TargetForeignLink, "symlink", "<none>"},
      {"real directory",
       [](const fs::path& t, const fs::path&) { write_text(t / "SKILL.md", "mine"); },
       ErrorCode::TargetRealDir, "symlink", "<none>"},
      // A real file goes to the Trash and the link takes its place.
      {"real file", [](const fs::path& t, const fs::path&) { write_text(t, "a file"); },
       ErrorCode::TargetRealFile, "symlink", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and doesn't follow it, so clearing last round's placement
    // leaves the library entity intact.
    fs::remove_all(codex_target());
    // Without this the row of the previous round would still name the path, and the entry would no
    // longer count as unrecorded.
    w_.exec("DELETE FROM skill_deployments");
    c.make(codex_target(), w_.world());
    // Taken after the entry is made, so the comparison after the refusal shows that the entry
    // itself was left alone.
    const std::string before = w_.tree();

    auto refused = deploy({codex_.instance_id}, {});
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_TRUE(refused[0].error);
    EXPECT_EQ(refused[0].error->code(), c.refusal);
    EXPECT_EQ(w_.tree(), before);
    EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 0);

    auto replaced = deploy({codex_.instance_id}, {}, /*replace=*/true);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_TRUE(replaced[0].success) << *replaced[0].error;
    EXPECT_EQ(column("mode", codex_target().string()), c.mode);
    EXPECT_EQ(column("fallback_reason", codex_target().string()), c.fallback_reason);
    if (std::string(c.mode) == "symlink") {
      EXPECT_EQ(fs::read_symlink(codex_target()), entity());
    } else {
      EXPECT_FALSE(fs::is_symlink(codex_target()));
      EXPECT_EQ(read_text(codex_target() / "refs" / "notes.md"), "notes of alpha\n");
    }
    EXPECT_TRUE(w_.hidden().empty());
  }
}

// The rows of one call go in with one commit; when that commit fails, no
// placement of the call stands and what they moved aside is back in place.
TEST_F(AddDeployment, ThePlacementsOfACallStandByOneCommitOrNoneDo) {
  // The hook below reads refuse and raises count through a pointer to this object, so the test can
  // steer commits and count them from outside the code under test.
  struct Commits {
    int count = 0;
    bool refuse = false;
  } commits;
  sqlite3_commit_hook(
      w_.conn().raw(),
      [](void* data) {
        auto* c = static_cast<Commits*>(data);
        ++c->count;
        // A non-zero return makes SQLite turn the commit into a rollback, and the call sees its
        // commit fail after the files have been placed.
        return c->refuse ? 1 : 0;
      },
      &commits);
  // Codex's slot holds a user's directory while claude's is empty, so the rollback has to cover
  // both an entry moved aside and a place where nothing was.
  write_text(codex_target() / "SKILL.md", "mine");
  const std::string before = w_.tree();

  commits.refuse = true;
  auto refused = deploy({claude_.instance_id, codex_.instance_id}, {}, /*replace=*/true);
  ASSERT_EQ(refused.size(), 2u);
  for (const auto& result : refused) {
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.error.has_value());
    // The database's failure, coded, not SQLite's words.
    EXPECT_NE(result.error->code(), ErrorCode::None) << result.error->text();
    // A placement that was undone reports no path, so a caller can't take the target for deployed.
    EXPECT_EQ(result.target_path, "");
  }
  EXPECT_EQ(w_.tree(), before);
  EXPECT_EQ(read_text(codex_target() / "SKILL.md"), "mine");
  EXPECT_TRUE(w_.hidden().empty());
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 0);

  // Assigning a fresh value resets count and refuse but keeps the object's address, so the
  // registered hook goes on using it.
  commits = Commits{};
  auto placed = deploy({claude_.instance_id, codex_.instance_id}, {}, /*replace=*/true);
  // The hook holds the address of a local variable, so it is taken off the connection before that
  // variable goes out of scope.
  sqlite3_commit_hook(w_.conn().raw(), nullptr, nullptr);
  ASSERT_EQ(placed.size(), 2u);
  for (const auto& result : placed) EXPECT_TRUE(result.success) << *result.error;
  // Two placements and one commit: a commit for each target would give 2 here and could leave half
  // a call standing.
  EXPECT_EQ(commits.count, 1);
  EXPECT_EQ(fs::read_symlink(claude_target()), entity());
  EXPECT_EQ(fs::read_symlink(codex_target()), entity());
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 2);
  EXPECT_TRUE(w_.hidden().empty());
  EXPECT_TRUE(fs::exists(w_.trash())) << "the replaced directory goes to the Trash";
}

TEST_F(AddDeployment, ASkillsDirectoryReachedThroughALinkIsOneSlot) {
  // Dotfiles style: one agent's skills directory is a link to another's.
  const auto beta = w_.add_entity("skill-beta", "beta-space/alpha", skill_files("beta"));
  // Three accounts hold beta. The replacing call is made as u1, which leaves u2 and u3 to receive
  // the wish.
  for (const char* owner : {"u1", "u2", "u3"}) w_.attribute(beta.id, owner);
  fs::create_directories(w_.home() / ".cursor");
  fs::create_directory_symlink(codex_.skill_dirs.front(), w_.home() / ".cursor" / "skills");
  auto cursor = w_.add_agent("cursor", ".cursor");
  // Cursor's directory is given by the text of the link. Its slot and codex's slot are different
  // strings for one directory entry, so comparing target paths as text would miss the collision.
  cursor.skill_dirs.push_back((w_.home() / ".cursor" / "skills").string());
  agents_.push_back(cursor);
  const fs::path cursor_target = w_.home() / ".cursor" / "skills" / "alpha";

  struct Case {
    const char* name;
    fs::path recorded;      // where another skill's row says it is
    std::string deploy_to;  // the instance deployed to, reaching it by the other text
  };
  // The two cases are mirror images: whichever of the two texts the row holds, the deployment
  // arrives by the other.
  const Case cases[] = {
      {"recorded through the link", cursor_target, codex_.instance_id},
      {"recorded at the real place", codex_target(), cursor.instance_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Intents are cleared as well, since wishes left by the first round would be counted in the
    // second.
    w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents");
    fs::remove_all(codex_target());
    // The link is made once, at the real place, and is visible under both paths.
    fs::create_directory_symlink(w_.library() / "beta-space" / "alpha", codex_target());
    // The row is given to the agent that isn't deployed to. In the first case codex is the target,
    // so the row belongs to cursor, and the other way round in the second.
    w_.add_row("row-beta", beta.id, c.recorded, DeploymentMode::Symlink, beta.content_hash,
               c.deploy_to == cursor.instance_id ? codex_.instance_id : cursor.instance_id);
    const std::string before = w_.tree();
    const std::string tables = w_.tables();

    // Without permission to replace, beta's row must be found despite the different text, and
    // neither the disk nor any table may change.
    auto refused = deploy({c.deploy_to}, {});
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_TRUE(refused[0].error);
    EXPECT_EQ(refused[0].error->code(), ErrorCode::InstallCollision);
    EXPECT_EQ(refused[0].error->detail("id"), "skill-beta");
    EXPECT_EQ(w_.tree(), before);
    EXPECT_EQ(w_.tables(), tables);

    auto replaced = deploy({c.deploy_to}, {}, /*replace=*/true, "u1");
    ASSERT_EQ(replaced.size(), 1u);
    ASSERT_TRUE(replaced[0].success) << *replaced[0].error;
    EXPECT_EQ(fs::read_symlink(codex_target()), entity());
    // One row for the one place, and the displaced link is a wish of beta's
    // other accounts.
    EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);
    // Together with the total of one above, this shows that beta's row is gone and doesn't linger
    // under the other text.
    EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments WHERE library_skill_id = "
                       "'skill-alpha'"),
              1);
    EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE library_skill_id = "
                       "'skill-beta' AND owner_user_id IN ('u2', 'u3')"),
              2);
    EXPECT_TRUE(w_.hidden().empty());
  }
}

TEST_F(AddDeployment, AnotherSkillsPlacementIsACollisionOrIsReplacedWithIntents) {
  const auto beta = w_.add_entity("skill-beta", "beta-space/alpha", skill_files("beta"));
  // These accounts decide who gets a wish when beta is displaced: everyone it is attributed to
  // except the account that deploys.
  for (const char* owner : {"u1", "u2", "u3"}) w_.attribute(beta.id, owner);
  fs::create_directory_symlink(w_.library() / "beta-space" / "alpha", codex_target());
  w_.add_row("row-beta-agent", beta.id, codex_target(), DeploymentMode::Symlink, beta.content_hash,
             codex_.instance_id);
  write_text(w_.project_target("alpha") / "SKILL.md", "beta copy");
  // This leaves things of the user's beside the skill's files in the copy. They must outlast its
  // replacement by another skill, which worked_in checks further down.
  work_in(w_.project_target("alpha"), w_.world() / "elsewhere");
  // A project row names a project root and no agent instance, the reverse of the agent row above.
  w_.add_row("row-beta-project", beta.id, w_.project_target("alpha"), DeploymentMode::Copy,
             beta.content_hash, std::nullopt, w_.project().string());
  // u1 once wished for alpha here; deploying alpha as u1 fulfils it.
  w_.exec(
      "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, "
      "library_skill_id, agent_instance_id, tool_type, mode) VALUES ('" +
      std::string(kDevice) + "', 'u1', '" + codex_target().string() +
      "', 'skill-alpha', 'x', 'codex', 'symlink')");
  // Claude's free slot stands between two occupied ones, so its success shows that a refusal
  // doesn't stop or undo the other targets.
  auto refused = deploy({codex_.instance_id, claude_.instance_id}, {w_.project().string()});
  ASSERT_EQ(refused.size(), 3u);
  ASSERT_TRUE(refused[0].error);
  EXPECT_EQ(refused[0].error->code(), ErrorCode::InstallCollision);
  EXPECT_EQ(refused[0].error->detail("id"), "skill-beta");
  EXPECT_TRUE(refused[1].success);
  ASSERT_TRUE(refused[2].error);
  EXPECT_EQ(refused[2].error->code(), ErrorCode::InstallCollision);
  EXPECT_EQ(refused[2].error->detail("id"), "skill-beta");
  EXPECT_EQ(fs::read_symlink(codex_target()), w_.library() / "beta-space" / "alpha");
  EXPECT_EQ(read_text(w_.project_target("alpha") / "SKILL.md"), "beta copy");

  // Claude is left out because the call before already placed it; only the two refused targets are
  // tried again, now as u1.
  auto replaced = deploy({codex_.instance_id}, {w_.project().string()}, true, "u1");
  ASSERT_EQ(replaced.size(), 2u);
  ASSERT_TRUE(replaced[0].success) << *replaced[0].error;
  ASSERT_TRUE(replaced[1].success) << *replaced[1].error;
  EXPECT_EQ(fs::read_symlink(codex_target()), entity());
  EXPECT_EQ(read_text(w_.project_target("alpha") / "refs" / "notes.md"), "notes of alpha\n");
  // Replacing a project copy swaps the skill's files only: alpha's notes are in, and the user's
  // things are still there.
  EXPECT_EQ(worked_in(w_.project_target("alpha")), kWorkedIn);
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments WHERE library_skill_id = "
                     "'skill-beta'"),
            0);
  EXPECT_EQ(column("health_status", w_.project_target("alpha").string()), "ok");
  EXPECT_EQ(column("deployed_hash", w_.project_target("alpha").string()), alpha_.content_hash);
  // The displaced agent link becomes a wish of beta's other accounts; u1's
  // own wish for the path is gone. The project copy records no wish.
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents"), 2);
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE library_skill_id = "
                     "'skill-beta' AND owner_user_id IN ('u2', 'u3') AND mode = 'symlink' AND "
                     "agent_instance_id = '" +
                     codex_.instance_id + "' AND target_path = '" + codex_target().string() + "'"),
            2);
  // Only beta's placements are removed; its entity in the library has to stay.
  EXPECT_TRUE(fs::is_directory(w_.library() / "beta-space" / "alpha"));
  EXPECT_TRUE(w_.hidden().empty());
}

TEST_F(AddDeployment, WithoutAnOwnerEveryAttributedAccountGetsAWishAndNoneIsForgotten) {
  const auto beta = w_.add_entity("skill-beta", "beta", skill_files("beta"));
  for (const char* owner : {"u1", "u2"}) w_.attribute(beta.id, owner);
  fs::create_directories(codex_target());
  write_text(codex_target() / "SKILL.md", "beta's copy");
  // The displaced placement is recorded as a copy this time, and the wishes made from it must
  // carry that mode although alpha itself arrives as a link.
  w_.add_row("row-beta", beta.id, codex_target(), DeploymentMode::Copy, beta.content_hash,
             codex_.instance_id);
  // Account u9 wishes for alpha at this very path. A deployment in u9's name would fulfil the
  // wish, but this one names nobody.
  w_.exec(
      "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, "
      "library_skill_id, agent_instance_id, tool_type, mode) VALUES ('" +
      std::string(kDevice) + "', 'u9', '" + codex_target().string() +
      "', 'skill-alpha', 'x', 'codex', 'symlink')");

  // With no owner there is no account to leave out, so u1 and u2 both receive a wish and u9's
  // stays.
  auto results = deploy({codex_.instance_id}, {}, /*replace=*/true);
  ASSERT_TRUE(results.at(0).success) << *results[0].error;
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE library_skill_id = "
                     "'skill-beta' AND mode = 'copy'"),
            2);
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE owner_user_id = 'u9'"), 1);
}

// A recorded link that was changed by hand isn't repaired by deploying again. The call succeeds,
// keeps the same deployment and writes down what it finds, leaving the disk as it is.
TEST_F(AddDeployment, AnExistingLinkOnlyHasItsHealthRefreshed) {
  auto first = deploy({claude_.instance_id}, {});
  ASSERT_TRUE(first.at(0).success);
  const std::string target = claude_target().string();
  struct Case {
    const char* name;
    void (*change)(const fs::path& target, const fs::path& entity, const fs::path& base);
    const char* status;
  };
  // The cases run in order and each starts from what the one before left. The first has to remove
  // the link, because the second would otherwise write its file through it into the library
  // entity.
  const Case cases[] = {
      {"link removed", [](const fs::path& t, const fs::path&, const fs::path&) { fs::remove(t); },
       "target_missing"},
      {"replaced by a directory",
       [](const fs::path& t, const fs::path&, const fs::path&) { write_text(t / "x", "x"); },
       "link_replaced"},
      {"pointed elsewhere",
       [](const fs::path& t, const fs::path&, const fs::path& base) {
         // The previous case left a real directory here. Nothing creates "nowhere", so the new
         // link dangles.
         fs::remove_all(t);
         fs::create_directory_symlink(base / "nowhere", t);
       },
       "link_broken"},
      {"back to the entity",
       [](const fs::path& t, const fs::path& entity, const fs::path&) {
         // Restoring the link by hand brings the status back to "ok", so an earlier bad status
         // doesn't stick to the row.
         fs::remove_all(t);
         fs::create_directory_symlink(entity, t);
       },
       "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(claude_target(), entity(), w_.world());
    const std::string before = w_.tree();
    auto again = deploy({claude_.instance_id}, {});
    ASSERT_EQ(again.size(), 1u);
    // Success means that the placement is known, not that it is healthy; the health is only in the
    // row.
    EXPECT_TRUE(again[0].success);
    EXPECT_EQ(again[0].deployment_id, first[0].deployment_id);
    EXPECT_EQ(column("health_status", target), c.status);
    EXPECT_EQ(w_.tree(), before);
  }
}

TEST_F(AddDeployment, LinkFailureFallsBackToACopyThatLaterDeploysRefresh) {
  NoLinkFs no_links(fs_seam::real_fs());
  // Only this first call gets the file system that can't make links. The later calls use the real
  // one and still treat the recorded placement as a copy.
  auto made = deploy({claude_.instance_id}, {}, false, std::nullopt, no_links);
  ASSERT_TRUE(made.at(0).success) << *made[0].error;
  const std::string target = claude_target().string();
  EXPECT_FALSE(fs::is_symlink(claude_target()));
  EXPECT_EQ(read_text(claude_target() / "SKILL.md"), read_text(entity() / "SKILL.md"));
  EXPECT_EQ(column("mode", target), "copy");
  // The reason keeps the system's own error, here EPERM with number 1, so the row tells why a copy
  // stands where a link was wanted.
  EXPECT_EQ(column("fallback_reason", target),
            "symlink_failed: Operation not permitted (os error 1)");

  // The library moved on and the copy is as deployed: it is rewritten, and
  // what the user keeps beside the skill's files stays.
  work_in(claude_target(), w_.world() / "elsewhere");
  write_text(entity() / "SKILL.md", "---\nname: alpha\n---\nnewer\n");
  // alpha_ still holds the hash of the old text, so the expected value is worked out from the
  // changed directory.
  const std::string newer = content::build_manifest(entity())->content_hash;
  auto behind = deploy({claude_.instance_id}, {});
  ASSERT_TRUE(behind.at(0).success) << *behind[0].error;
  EXPECT_EQ(read_text(claude_target() / "SKILL.md"), "---\nname: alpha\n---\nnewer\n");
  EXPECT_EQ(worked_in(claude_target()), kWorkedIn);
  EXPECT_EQ(column("deployed_hash", target), newer);
  EXPECT_EQ(column("health_status", target), "ok");

  // Edited where it is deployed: refused and left alone, the status recorded.
  write_text(claude_target() / "mine.md", "my edit");
  std::string before = w_.tree();
  auto modified = deploy({claude_.instance_id}, {});
  ASSERT_TRUE(modified.at(0).error);
  EXPECT_EQ(modified.at(0).error->code(), ErrorCode::CopyModified);
  EXPECT_EQ(column("health_status", target), "locally_modified");
  EXPECT_EQ(w_.tree(), before);

  // Both sides changed: diverged, also refused.
  write_text(entity() / "SKILL.md", "---\nname: alpha\n---\nnewest\n");
  before = w_.tree();
  auto diverged = deploy({claude_.instance_id}, {});
  ASSERT_TRUE(diverged.at(0).error);
  EXPECT_EQ(diverged.at(0).error->code(), ErrorCode::CopyModified);
  EXPECT_EQ(column("health_status", target), "diverged");
  // The status changes in the database only; the refused copy keeps both its older SKILL.md and
  // the user's mine.md.
  EXPECT_EQ(w_.tree(), before);
  EXPECT_TRUE(w_.hidden().empty());
}

// Tying a project directory to the library.
// The project's directory at a second path, undone when the test ends.
class SecondPath {
 public:
  // The project bind-mounted at `at`; a skip reason when mounting is not
  // permitted here.
  std::string bind(const fs::path& project, const fs::path& at) {
    // A bind mount needs an existing directory to cover.
    fs::create_directories(at);
    if (::geteuid() != 0) return "only root can bind-mount a directory";
    // For MS_BIND the kernel ignores the file system type and the data argument, so both may be
    // null.
    if (::mount(project.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("mount --bind is not permitted here: ") + std::strerror(errno);
    // Set only after the mount succeeded, so the destructor never tries to unmount a path that was
    // merely created.
    mounted_ = at;
    return "";
  }
  ~SecondPath() {
    // MNT_DETACH takes the mount out of the tree at once even if something still uses it, so a
    // busy directory can't leave it behind.
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

 private:
  // Empty as long as nothing is mounted.
  fs::path mounted_;
};

// One project reached under a second path is one place, whether a link or a
// bind mount leads there (the bind mount resolves to another path: the
// directory's device and inode tell): deploying there again makes no second
// row, and removing a row an older version recorded under the second path
// leaves the copy to the row of the first.
TEST_F(AddDeployment, AProjectReachedUnderASecondPathIsOnePlace) {
  const std::string root = w_.project().string();
  auto first = deploy({}, {root});
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].success) << *first[0].error;
  // Both rounds are measured against this one state, so each round also has to leave the tables as
  // it found them.
  const std::string tree = w_.tree();
  const std::string tables = w_.tables();

  struct Case {
    const char* name;
    // std::function is needed because these lambdas capture the fixture, which a plain function
    // pointer can't hold.
    std::function<std::string(const fs::path&, SecondPath&)> make;  // a skip reason, or ""
  };
  const Case cases[] = {
      {"a link",
       [&](const fs::path& at, SecondPath&) {
         fs::create_directory_symlink(w_.project(), at);
         return std::string();
       }},
      {"a bind mount",
       [&](const fs::path& at, SecondPath& second) { return second.bind(w_.project(), at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir elsewhere;
    const fs::path other = elsewhere.path() / "project-again";
    // Declared after elsewhere, so it is destroyed first. The mount is gone before the temporary
    // directory is, and cleaning that directory up can't reach into the project through it.
    SecondPath second;
    // The bind mount comes last: its skip ends the test after the link's case.
    if (const std::string skip = c.make(other, second); !skip.empty()) GTEST_SKIP() << skip;
    // The other root is a different string, and for the bind mount resolving links doesn't help
    // either. The answer must still be the first deployment's id, with no new row.
    auto again = deploy({}, {other.string()});
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(again[0].success) << *again[0].error;
    EXPECT_EQ(again[0].deployment_id, first[0].deployment_id);
    EXPECT_EQ(w_.tree(), tree);
    EXPECT_EQ(w_.tables(), tables);

    // A second row for the same copy, as an older version recorded it.
    const fs::path other_slot = other / ".agents" / "skills" / "alpha";
    // The row is added directly because deploying through the second path, as just shown, doesn't
    // create one.
    w_.add_row("row-again", alpha_.id, other_slot, DeploymentMode::Copy, alpha_.content_hash,
               std::nullopt, other.string());
    // Removing a deployment would normally concern its files too. Here the first row still stands
    // for the same directory, so only row-again may go.
    auto removed = library::deployments::remove_deployment_inner(w_.conn(), alpha_.id, "row-again");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(w_.tree(), tree);
    EXPECT_EQ(w_.tables(), tables);
  }
}

// These tests use the same world but start from what a project already holds at the slot, and look
// at how that entry is tied to the library record.
class ProjectTie : public AddDeployment {
 protected:
  Result<library::project::ProjectLinkResult> tie() {
    return library::project::link_project_skill_to_library_inner(
        w_.conn(), w_.library(), alpha_.id, w_.project().string(), w_.project().string(),
        (w_.project() / ".agents" / "skills").string());
  }
  fs::path slot() const { return w_.project_target("alpha"); }
};

TEST_F(ProjectTie, ARealDirectoryIsRecordedAsItStands) {
  // These are the files the entity was made from, so the directory matches the library hash and is
  // recorded as Ok without being rewritten.
  for (const auto& [path, content] : skill_files("alpha")) write_text(slot() / path, content);
  std::string before = w_.tree();
  auto same = tie();
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->status, DeploymentStatus::Ok);
  EXPECT_EQ(same->target_path, slot().string());
  EXPECT_EQ(w_.tree(), before);

  // Asked again after the library record moved on: the same row, "behind".
  w_.exec("UPDATE library_skills SET content_hash = 'newer' WHERE id = 'skill-alpha'");
  auto behind = tie();
  ASSERT_TRUE(behind);
  EXPECT_EQ(*behind, (library::project::ProjectLinkResult{same->deployment_id, same->target_path,
                                                          DeploymentStatus::Behind}));
  fs::remove_all(slot());
  // The missing directory is reported through the existing row; tying doesn't create it anew or
  // drop the row.
  EXPECT_EQ(tie()->status, DeploymentStatus::TargetMissing);
  EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);

  // An edited directory, even one without SKILL.md, is tied as modified.
  w_.exec("DELETE FROM skill_deployments");
  write_text(slot() / "other.md", "no skill file");
  before = w_.tree();
  auto edited = tie();
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->status, DeploymentStatus::LocallyModified);
  // The new row takes the library record's hash, not the directory's own. The directory therefore
  // differs from its recorded hash from the start, which is why it counts as locally modified.
  EXPECT_EQ(column("deployed_hash", slot().string()), "newer");
  EXPECT_EQ(w_.tree(), before);
}

TEST_F(ProjectTie, ALinkToTheEntityBecomesACopyAndForeignEntriesAreRefused) {
  fs::create_directories(slot().parent_path());
  // A link to alpha's own entity is the one kind of link that is accepted. It is turned into a
  // real copy, since a project placement is a directory.
  fs::create_directory_symlink(entity(), slot());
  auto copied = tie();
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->status, DeploymentStatus::Ok);
  EXPECT_FALSE(fs::is_symlink(slot()));
  EXPECT_EQ(read_text(slot() / "refs" / "notes.md"), "notes of alpha\n");
  EXPECT_TRUE(w_.hidden().empty());

  w_.exec("DELETE FROM skill_deployments");
  fs::remove_all(slot());
  // The target of the foreign link exists, so the refusal below is about where the link leads and
  // not about a broken link.
  fs::create_directories(w_.world() / "elsewhere");
  for (bool link : {true, false}) {
    // The second round first has to clear the link made by the first; writing the file needs a
    // free path.
    fs::remove_all(slot());
    if (link) {
      fs::create_directory_symlink(w_.world() / "elsewhere", slot());
    } else {
      write_text(slot(), "a file");
    }
    // Either entry belongs to someone else, so the refusal must leave it byte for byte as it was.
    const std::string before = w_.tree();
    auto refused = tie();
    ASSERT_FALSE(refused);
    EXPECT_EQ(tarnix::testing::failure(refused.error()), "projectTargetOccupied");
    EXPECT_EQ(w_.tree(), before);

    // Through the deploy command: the same refusal as a failed result.
    auto result = library::deployments::deploy_to_project(w_.conn(), w_.library(), alpha_.id,
                                                          w_.project().string(), false);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), ErrorCode::ProjectTargetOccupied);
    // Neither way in may leave a row behind, or the foreign entry would look like a known
    // placement next time.
    EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 0);
  }
}

TEST_F(ProjectTie, OccupiedByAnotherSkillsForeignEntryIsRefusedEvenWhenReplacing) {
  const auto beta = w_.add_entity("skill-beta", "beta", skill_files("beta"));
  fs::create_directories(slot().parent_path());
  fs::create_directory_symlink(w_.library() / "beta", slot());
  // The row calls this a copy of beta's, while the disk holds a link. A real copy of beta's could
  // be replaced; a link that doesn't lead to alpha's entity is refused even with replacing
  // allowed.
  w_.add_row("row-beta", beta.id, slot(), DeploymentMode::Copy, beta.content_hash, std::nullopt,
             w_.project().string());
  const std::string before = w_.tree();
  const std::string tables = w_.tables();
  auto result = library::deployments::deploy_to_project(w_.conn(), w_.library(), alpha_.id,
                                                        w_.project().string(), true);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code(), ErrorCode::ProjectTargetOccupied);
  EXPECT_EQ(w_.tree(), before);
  // Beta's row has to survive too: the refusal must come before the old placement is given up or
  // any wish is written.
  EXPECT_EQ(w_.tables(), tables);
}

}  // namespace add_deployment_test
}  // namespace
}  // namespace tarnix::testing
