// Two real ipc-call processes on one data directory at the same time: the
// library lock makes them take turns, so both end as if they had run one
// after the other.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "db/db.h"
#include "db/sqlite.h"
#include "platform/sha256.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"
#include "support/tree_snapshot.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using PlainJson = nlohmann::json;

constexpr int kRuns = 5;

// The regular files under `dir`: their count and one digest over every
// relative path and its bytes.
std::string file_set(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files[it->path().lexically_relative(dir)] = read_text(it->path());
  }
  std::string all;
  for (const auto& [rel, bytes] : files)
    all += rel + '\0' + platform::sha256::sha256_hex(bytes) + '\n';
  return std::to_string(files.size()) + " files " + platform::sha256::sha256_hex(all);
}

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
};

// A home (an empty PATH, HOME and XDG_DATA_HOME in a temporary directory) in
// which ipc-call runs, alone or two at once.
class Home {
 public:
  Home() : root_(fs::canonical(tmp_.path())) { fs::create_directories(root_ / "bin"); }

  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return root_ / "data" / "com.tarnix.desktop"; }

  Answer call(const std::string& command, const PlainJson& args) {
    return call_together({{command, args}})[0];
  }

  // Starts every call at once and waits for all of them.
  std::vector<Answer> call_together(const std::vector<std::pair<std::string, PlainJson>>& calls) {
    std::string script;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string n = std::to_string(i);
      script += "(env -i PATH=" + quote((root_ / "bin").string()) +
                " HOME=" + quote(home().string()) +
                " XDG_DATA_HOME=" + quote((root_ / "data").string()) + " " +
                quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + calls[i].first +
                " " + quote(calls[i].second.dump()) + " >" + quote(out(n, "out")) + " 2>" +
                quote(out(n, "err")) + "; echo $? >" + quote(out(n, "status")) + ") & ";
    }
    script += "wait";
    const int ran = std::system(("sh -c " + quote(script)).c_str());
    EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0);
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string n = std::to_string(i);
      Answer answer;
      answer.status = std::atoi(read_text(out(n, "status")).c_str());
      answer.out = read_text(out(n, "out"));
      answer.err = read_text(out(n, "err"));
      answers.push_back(std::move(answer));
    }
    return answers;
  }

 private:
  std::string out(const std::string& n, const std::string& what) const {
    return (root_ / ("call-" + n + "." + what)).string();
  }

  TempDir tmp_;
  fs::path root_;
};

// Two deploys of one library skill to one project: both succeed with the same
// deployment, the project copy is whole and recorded once.
TEST(ProcessRace, TwoDeploysToOneProjectKeepTheCopy) {
  Home home;
  const fs::path skill = home.home() / ".claude" / "skills" / "demo";
  write_text(skill / "SKILL.md", "---\nname: demo\ndescription: racing\n---\n# demo\n");
  for (int i = 0; i < 200; ++i) {
    write_text(skill / "ref" / ("note-" + std::to_string(i) + ".md"),
               std::string(2000, 'a' + i % 26));
  }
  const auto expected = file_set(skill);
  Answer ingested =
      home.call("ingest_skill_into_library", {{"paths", {skill.string()}}, {"workspaceId", "w1"}});
  ASSERT_EQ(ingested.status, 0) << ingested.err;
  const std::string id = PlainJson::parse(ingested.out)["librarySkillId"];

  for (int run = 0; run < kRuns; ++run) {
    const fs::path project = home.root() / ("project-" + std::to_string(run));
    const PlainJson args = {{"librarySkillId", id},
                            {"targetInstanceIds", PlainJson::array()},
                            {"targetProjectRoots", {project.string()}}};
    auto answers = home.call_together(
        {{"add_library_skill_deployment", args}, {"add_library_skill_deployment", args}});
    for (const auto& answer : answers) {
      ASSERT_EQ(answer.status, 0) << "run " << run << ": " << answer.err;
      const PlainJson result = PlainJson::parse(answer.out);
      ASSERT_EQ(result.size(), 1u);
      EXPECT_EQ(result[0]["success"], true) << "run " << run << ": " << result.dump();
    }
    EXPECT_EQ(PlainJson::parse(answers[0].out)[0]["deploymentId"],
              PlainJson::parse(answers[1].out)[0]["deploymentId"])
        << "run " << run;
    EXPECT_EQ(file_set(project / ".agents" / "skills" / "demo"), expected) << "run " << run;

    auto conn = db::Connection::open((home.data_dir() / db::kDatabaseFileName).string(),
                                     SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    auto rows = conn->prepare("SELECT count(*) FROM skill_deployments WHERE project_root = ?1");
    ASSERT_TRUE(rows && rows->bind(1, project.string()) && rows->step().value_or(false));
    EXPECT_EQ(rows->int64(0).value_or(-1), 1) << "run " << run;
  }
}

// Two first starts on a new data directory: both migrate (one after the
// other) and answer.
TEST(ProcessRace, TwoFirstStartsBothSucceed) {
  for (int run = 0; run < kRuns; ++run) {
    Home home;
    auto answers = home.call_together(
        {{"e2e_paths", PlainJson::object()}, {"e2e_paths", PlainJson::object()}});
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.status, 0) << "run " << run << ": " << answer.err;
    }
    auto conn = db::Connection::open((home.data_dir() / db::kDatabaseFileName).string(),
                                     SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    auto rows = conn->prepare("SELECT count(*) FROM _migrations");
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->int64(0).value_or(-1), 47) << "run " << run;
  }
}

}  // namespace
}  // namespace tarnix::testing
