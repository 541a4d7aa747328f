// The scan commands through a real dispatcher, a real database file and a
// fake home with real skill directories and links.
#include "commands/scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "db/local_management.h"
#include "library/library_root.h"
#include "support/detection_fixture.h"
#include "support/sql_rows.h"
#include "support/store_fixture.h"

namespace tarnix::commands::scan {
namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using json::Json;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using testing::FakeHome;
using testing::write_file;

// Runs the scan commands on real directories, links and database rows, and checks which skills,
// issues and agents they report and what they write back. SetUp() opens the database and registers
// the states and commands; call() then dispatches one command and unwraps its reply. Tests lay out
// the disk with make_skill() and links, and enter deployments with add_agent_deployment(). Within
// a test the fixture's dispatcher and database are shared, so rows recorded by one scan are there
// for the next.
void make_skill(const fs::path& dir, const std::string& name) {
  write_file(dir / "SKILL.md", "---\nname: " + name + "\n---\n");
}

class ScanCommandsTest : public ::testing::Test {
 protected:
  // SetUp() is used instead of a constructor so that ASSERT can stop the test. The dispatcher was
  // built with the still empty registry and sees the states added here afterwards.
  void SetUp() override {
    auto conn = db::init_database(fake.root() / "tarnix.db");
    ASSERT_TRUE(conn) << conn.error().display();
    db = std::make_shared<db::DbState>(std::move(*conn));
    states.manage(db);
    states.manage(std::make_shared<library::LibraryRoot>(library::LibraryRoot{library}));
    register_scan_commands(dispatcher);
    fs::create_directories(library);
  }

  Result<Json> call(const std::string& name, const Json& args) {
    std::optional<Result<Json>> answer;
    bool handled = dispatcher.dispatch(name, args, "main",
                                       [&answer](Result<Json> result) { answer = result; });
    EXPECT_TRUE(handled) << name;
    if (!answer) return Err("no answer");
    // A failure is returned unchanged; only a successful reply goes on to json::answer_value.
    if (!*answer) return *answer;
    return json::answer_value(std::move(**answer));
  }

  void add_agent_deployment(const std::string& id, const fs::path& target) {
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    // The first call creates the row "entity" and later calls reuse it, so all deployments belong
    // to one library skill. A failed load counts as not found, and the insert then reports the
    // trouble.
    if (!lm::load_library_skill(**conn, "entity").value_or(std::nullopt)) {
      auto done = lm::insert_library_skill(
          **conn, testing::make_entity("entity", "entity", testing::hash_of('a')));
      ASSERT_TRUE(done) << done.error().display();
    }
    DeploymentRecord record;
    record.id = id;
    record.library_skill_id = "entity";
    record.target_path = target.string();
    record.scope = DeploymentScope::AgentGlobal;
    record.agent_instance_id = "claude-code:" + id;
    record.tool_type = "claude-code";
    // The mode is Symlink for every row, also for "copied", which is a real directory on disk.
    // Nothing is created at the target path either; the caller lays out the files.
    record.mode = DeploymentMode::Symlink;
    record.deployed_hash = testing::hash_of('a');
    record.last_checked_at = record.created_at = record.updated_at = "2025-01-01 00:00:00";
    auto done = lm::insert_deployment(**conn, record);
    ASSERT_TRUE(done) << done.error().display();
  }

  // The order matters: library is computed from fake, and the dispatcher is built from states and
  // app, so these must come first.
  FakeHome fake;
  fs::path library = fake.root() / "library";
  std::shared_ptr<db::DbState> db;
  ipc::StateRegistry states;
  app::HeadlessApp app;
  ipc::Dispatcher dispatcher{states, app, [](std::function<void()> task) { task(); }};
};

// Keeps the order of the answer, so comparisons with the result check the order as well.
std::vector<std::string> skill_paths(const Json& result) {
  std::vector<std::string> out;
  for (const auto& s : result.at("skills")) out.push_back(s.at("path").get<std::string>());
  return out;
}

TEST_F(ScanCommandsTest, ScanAgentsHidesTheLibrarysDeployments) {
  const fs::path skills = fake.home() / ".claude" / "skills";
  make_skill(skills / "kept", "kept");
  make_skill(skills / "copied", "copied");  // a copy deployment
  make_skill(library / "entity", "entity");
  fs::create_directory_symlink(library / "entity", skills / "linked");  // a link deployment
  // The deployment targets are recorded through a linked parent directory,
  // and one target no longer exists.
  fs::create_directory_symlink(fake.home() / ".claude", fake.root() / "claude-link");
  // As text this path differs from the one under the home, though both name the same directory.
  // The skill is hidden only if the linked parent is resolved before comparing.
  add_agent_deployment("d1", fake.root() / "claude-link" / "skills" / "copied");
  // The target is the link itself. Resolving it completely would give the library's own directory
  // instead of the place in the agent's folder.
  add_agent_deployment("d2", skills / "linked");
  // Nothing exists at this path, and the scan still has to succeed.
  add_agent_deployment("d3", skills / "vanished");

  // The skills directory is also a project source: deployed skills found
  // there are hidden too.
  Json args = Json::object();
  args["sources"] = Json::array();
  args["sources"].push_back(Json::object());
  args["sources"][0]["kind"] = "project";
  args["sources"][0]["path"] = skills.string();
  auto result = call("scan_agents", args);
  ASSERT_TRUE(result) << result.error();
  const std::string kept = (fs::canonical(skills) / "kept").string();
  // "kept" appears twice, once found through the agent and once through the project source.
  // "copied" and "linked" are missing from both.
  EXPECT_EQ(skill_paths(*result), (std::vector<std::string>{kept, kept}));
  EXPECT_EQ(result->at("skills")[0].at("source"), "tool_installed");
  EXPECT_EQ(result->at("skills")[1].at("source"), "project");
  // The project walk does not follow the link out of its source.
  ASSERT_EQ(result->at("issues").size(), 1u);
  EXPECT_EQ(result->at("issues")[0].at("path"), (fs::canonical(skills) / "linked").string());
  EXPECT_EQ(result->at("issues")[0].at("code"), "link_outside_root");
  ASSERT_EQ(result->at("agents").size(), 1u);
  EXPECT_EQ(result->at("agents")[0].at("toolType"), "claude-code");

  // Without deployments the scan registers the link into the library again
  // (a row at its path) and hides it; the copy stays a skill of the agent.
  // Absent and null sources scan the agents alone.
  {
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    // The guard's block ends before the next scan, which needs the same lock.
    ASSERT_TRUE((*conn)->exec("DELETE FROM skill_deployments"));
  }
  for (const char* text : {"{}", R"({"sources":null})"}) {
    auto all = call("scan_agents", Json::parse(text));
    ASSERT_TRUE(all) << all.error();
    // The two skills are "kept" and "copied"; the latter shows again because its deployment row is
    // gone.
    ASSERT_EQ(all->at("skills").size(), 2u) << all->dump();
    for (const auto& skill : all->at("skills")) EXPECT_EQ(skill.at("libraryLink"), nullptr);
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    // The same single row is expected after both passes, so the second scan must not register the
    // link twice. The guard taken above ends with each pass, before the next scan locks.
    EXPECT_EQ(testing::query_rows(**conn, "SELECT mode FROM skill_deployments"),
              std::vector<std::string>{"symlink"});
  }
}

// A link that a link replacement killed midway left under its moved-aside
// name beside the new link is never adopted as a skill: with no journal row
// pending it is removed and leaves the skills; while a journaled operation
// awaits the start-up recovery it is left where it lies.
TEST_F(ScanCommandsTest, MovedAsideLinksAreSettledNeverAdopted) {
  const fs::path skills = fake.home() / ".claude" / "skills";
  // A skill directory outside the library. The moved-aside link points here, while the new link
  // beside it points into the library.
  const fs::path store = fake.home() / ".skills-manager" / "skills";
  const fs::path aside = skills / ".tarnix-deploy-old-0f1fc2be-34c2-4904-a4fc-1499ac4e79f2-pdf";
  make_skill(store / "pdf", "pdf");
  make_skill(library / "pdf", "pdf");
  fs::create_directories(skills);
  fs::create_directory_symlink(library / "pdf", skills / "pdf");
  // The pending case runs first and leaves the link where it is, so the second pass shows the same
  // link being removed once no journal row is pending.
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "a journal row pending" : "nothing pending");
    {
      auto conn = db->lock();
      ASSERT_TRUE(conn);
      // Clears the pending row of the first pass, so the second really starts with an empty
      // journal.
      ASSERT_TRUE((*conn)->exec("DELETE FROM library_operations"));
      if (pending) {
        lm::NewLibraryOperation operation;
        operation.operation_type = "library_deploy";
        operation.phase = "started";
        operation.status = lm::LibraryOperationStatus::Pending;
        ASSERT_TRUE(lm::insert_library_operation(**conn, operation));
      }
    }
    // The link survives the first pass, and creating it again over itself would fail.
    if (!fs::is_symlink(aside)) fs::create_directory_symlink(store / "pdf", aside);

    auto result = call("scan_agents", Json::object());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->at("issues"), Json::array()) << result->dump();
    // While the operation is pending the link is still listed as a skill under its moved-aside
    // name; the row checks below show that it is not taken into the library.
    EXPECT_EQ(skill_paths(*result),
              pending ? std::vector<std::string>{aside.string()} : std::vector<std::string>{});
    EXPECT_EQ(fs::is_symlink(aside), pending);
    EXPECT_EQ(fs::read_symlink(skills / "pdf"), library / "pdf");
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    // Only the library's own directory has a row. Adopting the moved-aside link would have added a
    // second one.
    EXPECT_EQ(testing::query_rows(**conn, "SELECT slug, rel_path FROM library_skills"),
              std::vector<std::string>{"pdf|pdf"});
    EXPECT_EQ(testing::query_rows(**conn, "SELECT target_path FROM skill_deployments"),
              std::vector<std::string>{(skills / "pdf").string()});
  }
}

TEST_F(ScanCommandsTest, RejectedArgumentsRunNothing) {
  // The kind is matched by case: "project" is accepted in the first test, "Project" is refused.
  auto wrong_kind =
      call("scan_agents", Json::parse(R"({"sources":[{"kind":"Project","path":"/"}]})"));
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(wrong_kind.error().detail("key"), "sources");

  // The values in firstSeen must be integers, so 1.5 is refused.
  auto too_big =
      call("save_skill_scan_state", Json::parse(R"({"firstSeen":{"a":1.5},"lastScanPaths":[]})"));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().code(), ErrorCode::InvalidArgs) << too_big.error();
  auto missing = call("save_skill_scan_state", Json::parse(R"({"firstSeen":{}})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::InvalidArgs);
  EXPECT_EQ(missing.error().detail("key"), "lastScanPaths");
  auto state = call("get_skill_scan_state", Json::object());
  ASSERT_TRUE(state);
  // The first refused call carried a valid lastScanPaths and the second a valid firstSeen; the
  // empty state shows that nothing of either was stored.
  EXPECT_EQ(state->dump(), R"({"firstSeen":{},"lastScanPaths":[]})");
}

TEST_F(ScanCommandsTest, ScanStateRoundTripsAndPoisonedLockRefuses) {
  // The first number is the lowest signed 64-bit integer, so the round trip covers the edge of
  // that range.
  auto saved = call("save_skill_scan_state",
                    Json::parse(R"({"firstSeen":{"/a":-9223372036854775808,"/b":17},)"
                                R"("lastScanPaths":["/a","/b"]})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, nullptr);
  auto state = call("get_skill_scan_state", Json::object());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dump(),
            R"({"firstSeen":{"/a":-9223372036854775808,"/b":17},"lastScanPaths":["/a","/b"]})");

  {
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    // The lock stays poisoned for this fixture's state, so this part comes after the round trip.
    conn->poison();
  }
  for (const char* name : {"scan_agents", "get_skill_scan_state"}) {
    auto refused = call(name, Json::object());
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().text(), "poisoned lock: another task failed inside");
  }
}

TEST_F(ScanCommandsTest, MissingStateIsRefusedByTheDispatcher) {
  // A second dispatcher over an empty registry is needed, because SetUp() has already given the
  // fixture's own one its states.
  ipc::StateRegistry empty;
  ipc::Dispatcher bare{empty, app, [](std::function<void()> task) { task(); }};
  register_scan_commands(bare);
  std::optional<Result<Json>> answer;
  bare.dispatch("scan_agents", Json::object(), "main", [&](Result<Json> r) { answer = r; });
  // The command is known but its state is not, so the refusal arrives through the callback as an
  // error. The left side guards the dereference on the right.
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error().text(),
            "state not managed for field `state` on command `scan_agents`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace tarnix::commands::scan
