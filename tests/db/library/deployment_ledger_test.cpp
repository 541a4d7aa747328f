// The deployment ledger: recording, listing and forgetting wishes, and
// restoring one account's wishes on real directories and a real database.
#include "library/deployment_ledger.h"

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
namespace ledger = library::deployment_ledger;
using ledger::IntentRecord;
using ledger::ReconcileReport;
using library::guard::ReplacePolicy;
using records::DeploymentMode;
using records::DeploymentRecord;

// Drives the deployment ledger with real directories, symlinks and a SQLite database that
// DeployWorld supplies. Each case seeds rows in deployment_intents or skill_deployments, arranges
// what stands at the target path, calls the ledger, then compares the returned counts, the file
// tree and the tables. The Ledger fixture shares two entities, one attributed to "me" and the
// other to "other" and "third", and the cases rely on that split to tell whose wishes appear. Tree
// and table texts have to be taken after seeding and before the call, because they show that a
// refusal or a failure changed nothing.
constexpr const char* kDevice = "v2:this-device";

class Ledger : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both entities end in "tool" under different workspaces, so either one can stand at the same
    // target().
    mine_ = w_.add_entity("skill-mine", ".spaces/ws-1/tool", skill_files("mine"));
    theirs_ = w_.add_entity("skill-theirs", ".spaces/ws-2/tool", skill_files("theirs"));
    w_.attribute(mine_.id, "me");
    w_.attribute(theirs_.id, "other");
    // The second account on this entity lets a displacement leave out the acting account and still
    // have somebody to record a wish for.
    w_.attribute(theirs_.id, "third");
    // Only the parent is created. target() itself stays absent, so each test decides what occupies
    // the slot.
    fs::create_directories(skills());
  }

  fs::path skills() const { return w_.home() / ".claude" / "skills"; }
  fs::path target() const { return skills() / "tool"; }
  fs::path mine_dir() const { return w_.library() / ".spaces" / "ws-1" / "tool"; }
  fs::path theirs_dir() const { return w_.library() / ".spaces" / "ws-2" / "tool"; }

  // Inserts the row directly instead of through record_displacement, which lets tests store wishes
  // with an empty owner, an unattributed account or another device. The agent instance matches the
  // one agent_row writes.
  void wish(const std::string& owner, const std::string& skill, const std::string& path_text,
            const std::string& device = kDevice, const std::string& mode = "symlink") {
    w_.exec(
        "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, "
        "library_skill_id, agent_instance_id, tool_type, mode) VALUES ('" +
        device + "', '" + owner + "', '" + path_text + "', '" + skill +
        "', 'claude-code:home', 'claude-code', '" + mode + "')");
  }

  // Places the row at target() with the literal "hash" as its deployed hash. Tests in which a copy
  // must match its recorded content call add_row with the entity's content_hash instead.
  DeploymentRecord agent_row(const std::string& id, const std::string& skill, DeploymentMode mode) {
    return w_.add_row(id, skill, target(), mode, "hash", std::string("claude-code:home"));
  }

  // A failed call marks the test as failed but still returns an empty report, so the caller's
  // comparison runs without reading a value that is not there.
  ReconcileReport reconcile(const std::string& owner) {
    auto report = ledger::reconcile(w_.conn(), w_.library(), kDevice, owner);
    EXPECT_TRUE(report) << (report ? "" : report.error().text());
    return report.value_or(ReconcileReport{});
  }

  // Counts rows of every device and owner, whereas list_intents is limited to one device key.
  // Comparing the two exposes rows that a listing would hide.
  std::int64_t wishes() { return w_.count("SELECT count(*) FROM deployment_intents"); }

  DeployWorld w_;
  records::LibrarySkillRecord mine_;
  records::LibrarySkillRecord theirs_;
};

TEST_F(Ledger, DisplacementWishesForEveryOtherAccountAndTheFirstWishWins) {
  DeploymentRecord displaced = agent_row("row-theirs", theirs_.id, DeploymentMode::Copy);
  // The displaced entity belongs to "other" and "third". With "other" acting, one wish is
  // expected, for "third".
  ASSERT_TRUE(ledger::record_displacement(w_.conn(), kDevice, displaced, std::string("other")));
  auto listed = ledger::list_intents(w_.conn(), kDevice);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // The wish copies path, entity, agent, tool and mode from the displaced row, which is why the
  // mode here is Copy.
  EXPECT_EQ(listed->front(), (IntentRecord{target().string(), theirs_.id, "claude-code:home",
                                           "claude-code", DeploymentMode::Copy, "third"}));

  // No acting account: every attributed account. The existing wish stays as
  // it was although the second displacement names another mode.
  displaced.mode = DeploymentMode::Symlink;
  ASSERT_TRUE(ledger::record_displacement(w_.conn(), kDevice, displaced, std::nullopt));
  listed = ledger::list_intents(w_.conn(), kDevice);
  ASSERT_EQ(listed->size(), 2u);
  // Both wishes share one path, and the index-based checks rely on "other" being listed ahead of
  // "third".
  EXPECT_EQ((*listed)[0].owner_user_id, "other");
  EXPECT_EQ((*listed)[0].mode, DeploymentMode::Symlink);
  EXPECT_EQ((*listed)[1].owner_user_id, "third");
  EXPECT_EQ((*listed)[1].mode, DeploymentMode::Copy);

  // A project copy, and an entity nobody is attributed to, record nothing.
  DeploymentRecord project = displaced;
  project.agent_instance_id.reset();
  project.tool_type.reset();
  // A path of its own keeps this check honest: at target() the existing wishes would win and hide
  // a wrongly recorded one, while here it would raise the count above two.
  project.target_path = "/elsewhere";
  ASSERT_TRUE(ledger::record_displacement(w_.conn(), kDevice, project, std::nullopt));
  const auto lone = w_.add_entity("skill-lone", "lone", skill_files("lone"));
  DeploymentRecord unattributed = displaced;
  unattributed.library_skill_id = lone.id;
  unattributed.target_path = "/lone";
  ASSERT_TRUE(ledger::record_displacement(w_.conn(), kDevice, unattributed, std::nullopt));
  EXPECT_EQ(wishes(), 2);

  // Only this device's wishes are listed; forgetting takes exactly one.
  wish("other", theirs_.id, "/a-path", "v2:another-device");
  // The table now holds three rows, but the one for the other device must not show up.
  EXPECT_EQ(ledger::list_intents(w_.conn(), kDevice)->size(), 2u);
  ASSERT_TRUE(ledger::forget_intent(w_.conn(), kDevice, "third", target().string()));
  // Forgetting a wish that does not exist succeeds and removes nothing, so one of the two listed
  // wishes is left after both calls.
  ASSERT_TRUE(ledger::forget_intent(w_.conn(), kDevice, "nobody", target().string()));
  listed = ledger::list_intents(w_.conn(), kDevice);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().owner_user_id, "other");
}

TEST_F(Ledger, ReconcileCountsWhatItFindsAndTouchesOnlyWhatItRestores) {
  EXPECT_EQ(reconcile("me"), ReconcileReport{});  // nothing for this device

  wish("other", theirs_.id, target().string());       // another account's: skipped
  wish("me", theirs_.id, (skills() / "x").string());  // not attributed to me: skipped
  wish("", mine_.id, (skills() / "y").string());      // the empty owner's: skipped
  // No library_skills row has the id skill-gone, so the foreign key has to be off for this one
  // insert. It is switched on again so that reconcile runs with enforcement.
  w_.exec("PRAGMA foreign_keys=OFF");
  wish("me", "skill-gone", (skills() / "z").string());  // entity gone: forgotten
  w_.exec("PRAGMA foreign_keys=ON");
  write_text(skills() / "w" / "SKILL.md", "someone's own");
  wish("me", mine_.id, (skills() / "w").string());  // unrecorded real dir: refused
  const std::string before = w_.tree();

  // The fields are restored, skipped, satisfied and refused. Of five wishes three are skipped and
  // one is refused. The wish for skill-gone is counted in no field, but its row is deleted, which
  // leaves four.
  EXPECT_EQ(reconcile("me"), (ReconcileReport{0, 3, 0, 1}));
  EXPECT_EQ(w_.tree(), before);
  EXPECT_EQ(wishes(), 4);
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE library_skill_id = "
                     "'skill-gone'"),
            0);
  // All four remaining rows count as skipped, including the one whose owner is also empty, so an
  // empty account never gets anything restored here.
  EXPECT_EQ(reconcile("").skipped, 4u);  // the empty owner's wish is its own
}

TEST_F(Ledger, ASatisfiedWishIsDeletedWithoutWriting) {
  fs::create_directory_symlink(mine_dir(), target());
  // Link and row are both needed for a wish to count as satisfied. The same link without a row is
  // a restore in the next test, because the row still has to be written.
  agent_row("row-mine", mine_.id, DeploymentMode::Symlink);
  wish("me", mine_.id, target().string());
  const std::string before = w_.tree();
  EXPECT_EQ(reconcile("me"), (ReconcileReport{0, 0, 1, 0}));
  EXPECT_EQ(w_.tree(), before);
  EXPECT_EQ(wishes(), 0);
}

TEST_F(Ledger, RestoresIntoEmptySlotsAndOverRecordedPlacements) {
  struct Case {
    const char* name;
    // Runs after the slot and tables are cleared and before the wish is added. It is a
    // std::function because most of these lambdas capture the fixture.
    std::function<void()> place;
  };
  const Case cases[] = {
      {"empty slot without row", [] {}},
      {"link to the entity without row",
       [this] { fs::create_directory_symlink(mine_dir(), target()); }},
      {"another entity's copy",
       [this] {
         fs::copy(theirs_dir(), target(), fs::copy_options::recursive);
         // The recorded hash equals the content just copied, which marks the copy as unedited and
         // therefore replaceable. The edited case further down uses the same set-up with a changed
         // SKILL.md and is refused.
         w_.add_row("row-theirs", theirs_.id, target(), DeploymentMode::Copy, theirs_.content_hash,
                    std::string("claude-code:home"));
       }},
      {"another entity's link",
       [this] {
         fs::create_directory_symlink(theirs_dir(), target());
         agent_row("row-theirs", theirs_.id, DeploymentMode::Symlink);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When the previous case left a symlink, remove_all deletes the link and not the library
    // directory it points to.
    fs::remove_all(target());
    w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
    c.place();
    wish("me", mine_.id, target().string());

    EXPECT_EQ(reconcile("me"), (ReconcileReport{1, 0, 0, 0}));
    EXPECT_EQ(fs::read_symlink(target()), mine_dir());
    // In SQLite a NULL operand makes the whole concatenation NULL, so this comparison also
    // requires every one of these columns to be set.
    EXPECT_EQ(w_.text("SELECT library_skill_id || '|' || scope || '|' || mode || '|' || "
                      "health_status || '|' || deployed_hash || '|' || agent_instance_id FROM "
                      "skill_deployments WHERE target_path = '" +
                      target().string() + "'"),
              "skill-mine|agent_global|symlink|ok|" + mine_.content_hash + "|claude-code:home");
    EXPECT_EQ(w_.count("SELECT count(*) FROM skill_deployments"), 1);
    // My wish is fulfilled; a displaced entity's accounts now wish for it.
    EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE owner_user_id = 'me'"), 0);
    // The case name doubles as a switch: names starting with "another" displace theirs_, which
    // yields two wishes, for "other" and "third". Renaming a case can therefore change what is
    // expected.
    const bool displaced = std::string(c.name).starts_with("another");
    EXPECT_EQ(wishes(), displaced ? 2 : 0);
    EXPECT_TRUE(w_.hidden().empty());
  }
}

// Restoring never discards what the user changed in another entity's copy.
TEST_F(Ledger, AnEditedCopyAtTheWishsPathIsRefused) {
  const struct {
    const char* name;
    const char* deployed;  // "" for the entity's own hash
  } cases[] = {{"edited", ""}, {"edited after the library moved on", "older"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
    fs::copy(theirs_dir(), target(), fs::copy_options::recursive);
    // The directory no longer matches the entity's content. In the first case the row still holds
    // the entity's hash, and in the second it holds "older", which matches neither the entity nor
    // the directory.
    write_text(target() / "SKILL.md", "my own edit");
    w_.add_row("row-theirs", theirs_.id, target(), DeploymentMode::Copy,
               *c.deployed ? std::string(c.deployed) : theirs_.content_hash,
               std::string("claude-code:home"));
    wish("me", mine_.id, target().string());
    const std::string tree = w_.tree();
    const std::string tables = w_.tables();

    EXPECT_EQ(reconcile("me"), (ReconcileReport{0, 0, 0, 1}));
    EXPECT_EQ(w_.tree(), tree);
    EXPECT_EQ(w_.tables(), tables);
  }
}

TEST_F(Ledger, AWishThatCannotBeHandledDoesNotHoldBackTheNext) {
  // The first wish (by path order) names an entity whose stored path is
  // invalid; the second is restorable.
  w_.exec("UPDATE library_skills SET rel_path = '../outside' WHERE id = 'skill-theirs'");
  // Without this attribution the wish would be skipped early, and the invalid stored path would
  // never be reached.
  w_.attribute(theirs_.id, "me");
  wish("me", theirs_.id, (skills() / "a").string());
  wish("me", mine_.id, target().string());

  // The broken wish counts as refused and keeps its row, while "tool", which sorts after "a", is
  // still restored in the same run.
  EXPECT_EQ(reconcile("me"), (ReconcileReport{1, 0, 0, 1}));
  EXPECT_EQ(fs::read_symlink(target()), mine_dir());
  EXPECT_EQ(w_.count("SELECT count(*) FROM deployment_intents WHERE target_path = '" +
                     (skills() / "a").string() + "'"),
            1);
}

TEST_F(Ledger, AFailedReplacementPutsTheOldTargetBackAtEveryChange) {
  std::size_t injected = 0;
  // n selects which file change fails. The loop has no fixed end: it stops at the first n the
  // replacement never reaches, so new changes in the implementation are covered without editing a
  // count.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("failure at change " + std::to_string(n));
    fs::remove_all(skills());
    fs::create_directories(skills());
    w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
    write_text(target() / "SKILL.md", "their copy");
    const auto displaced = agent_row("row-theirs", theirs_.id, DeploymentMode::Copy);
    const std::string tree = w_.tree();
    const std::string tables = w_.tables();

    // A new wrapper for each pass makes n refer to the changes of this pass alone.
    fs_seam::FailingFs failing(fs_seam::real_fs());
    failing.fail_at(n);
    auto replaced = ledger::replace_deployment_with_policy(
        w_.conn(), mine_dir(), kDevice, std::string("me"), mine_.id, target(), "claude-code:home",
        "claude-code", displaced, ReplacePolicy::recorded(DeploymentMode::Copy), failing);
    if (!failing.injected()) {
      ASSERT_TRUE(replaced) << replaced.error();
      EXPECT_TRUE(w_.hidden().empty());
      break;
    }
    ++injected;
    // An error result promises a complete return to the earlier state: same tree, same tables and
    // no hidden working entries.
    if (!replaced) {
      EXPECT_EQ(w_.tree(), tree) << replaced.error();
      EXPECT_EQ(w_.tables(), tables) << replaced.error();
      EXPECT_TRUE(w_.hidden().empty()) << replaced.error();
    } else {
      // Only discarding the old target after the commit failed.
      for (const auto& rel : w_.hidden()) {
        const std::string name = fs::path(rel).filename().string();
        EXPECT_TRUE(name.starts_with(".tarnix-rehome-") && name.ends_with("-tool")) << rel;
      }
      // A link that could not be made became a copy.
      const std::string mode = fs::is_symlink(target()) ? "symlink" : "copy";
      EXPECT_EQ(w_.text("SELECT mode FROM skill_deployments WHERE library_skill_id = "
                        "'skill-mine'"),
                mode);
      EXPECT_TRUE(fs::exists(target() / "SKILL.md"));
    }
  }
  // Guards against a loop that ends at once and proves nothing.
  EXPECT_GE(injected, 3u);

  // A commit that fails (the new row's agent instance is already taken by
  // this entity elsewhere) puts the old target back as well.
  fs::remove_all(skills());
  fs::create_directories(skills());
  w_.exec("DELETE FROM skill_deployments; DELETE FROM deployment_intents;");
  write_text(target() / "SKILL.md", "their copy");
  const auto displaced = agent_row("row-theirs", theirs_.id, DeploymentMode::Copy);
  w_.add_row("row-mine-elsewhere", mine_.id, skills() / "elsewhere", DeploymentMode::Symlink,
             "hash", std::string("claude-code:home"));
  const std::string tree = w_.tree();
  const std::string tables = w_.tables();
  // No filesystem is passed, so no file change is made to fail and the refusal comes from the
  // database after the files were already replaced.
  auto refused = ledger::replace_deployment_with_policy(
      w_.conn(), mine_dir(), kDevice, std::string("me"), mine_.id, target(), "claude-code:home",
      "claude-code", displaced, ReplacePolicy::recorded(DeploymentMode::Copy));
  ASSERT_FALSE(refused);
  EXPECT_EQ(w_.tree(), tree);
  EXPECT_EQ(w_.tables(), tables);
  EXPECT_TRUE(w_.hidden().empty());
}

TEST(ReconcileReportJson, KeysInTheirOrder) {
  // Four different values make a swapped field visible. The same field order underlies the short
  // forms used above, such as {0, 3, 0, 1}.
  json::Json json = ReconcileReport{1, 2, 3, 4};
  EXPECT_EQ(json.dump(), R"({"restored":1,"skipped":2,"satisfied":3,"refused":4})");
}

}  // namespace
}  // namespace tarnix::testing
