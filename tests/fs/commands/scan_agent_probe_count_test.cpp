// How often each command (start-up included) asks an agent tool for its
// "--version", through the real ipc-call binary. The fake tool has two
// configuration directories, so it is detected twice, and it counts every
// time it is started.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "support/detection_fixture.h"
#include "support/shell_text.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {
namespace scan_agent_probe_count_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct ProbeCase {
  const char* command;
  const char* args;
  int probes;  // start-up's and the command's together
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.command << " " << c.args;
}

class AgentProbeCount : public ::testing::TestWithParam<ProbeCase> {
 protected:
  AgentProbeCount()
      : root_(fs::canonical(tmp_.path())),
        home_(root_ / "home"),
        bin_(root_ / "bin"),
        other_config_(root_ / "claude-elsewhere"),
        runs_(root_ / "runs") {
    fs::create_directories(home_ / ".claude" / "skills");
    fs::create_directories(other_config_);
    write_file(home_ / ".claude" / "skills" / "demo" / "SKILL.md", "---\nname: demo\n---\n");
    write_tool(bin_ / "claude", "echo run >> " + quote(runs_.string()) + "\necho 'claude 2.1'");
  }

  // Runs `command` with `args` through ipc-call; its standard output.
  std::string ipc_call(const std::string& command, const std::string& args) {
    const std::string cmd =
        "env -i PATH=" + quote(bin_.string()) + " HOME=" + quote(home_.string()) +
        " CLAUDE_CONFIG_DIR=" + quote(other_config_.string()) + " " +
        quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + command + " " + quote(args) +
        " >" + quote((root_ / "out").string()) + " 2>" + quote((root_ / "err").string());
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << slurp(root_ / "err");
    return slurp(root_ / "out");
  }

  int probes() {
    const std::string text = slurp(runs_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  TempDir tmp_;
  fs::path root_, home_, bin_, other_config_, runs_;
};

TEST_P(AgentProbeCount, OnlyTheScanAsksForTheVersionAndOnlyOnce) {
  const ProbeCase& c = GetParam();
  const std::string out = ipc_call(c.command, c.args);
  EXPECT_EQ(probes(), c.probes) << c.command;

  if (std::string(c.command) == "scan_agents") {
    // Both instances of the tool carry the one answer.
    const Json agents = Json::parse(out).at("agents");
    ASSERT_EQ(agents.size(), 2u);
    for (const auto& agent : agents) EXPECT_EQ(agent.at("version"), "claude 2.1");
  }
}

// Start-up alone (a command that detects nothing), the scan, and every
// command that needs only the instances' skills directories. Commands that
// fail on these arguments fail after their detection.
INSTANTIATE_TEST_SUITE_P(
    Commands, AgentProbeCount,
    ::testing::Values(
        ProbeCase{"get_skill_scan_state", "{}", 0},
        ProbeCase{"scan_agents", R"({"sources":[]})", 1},
        ProbeCase{"configure_scan_watcher", R"({"sources":[]})", 0},
        ProbeCase{"uninstall_skills", R"({"paths":[],"customRoots":[]})", 0},
        ProbeCase{"ingest_skill_into_library", R"({"paths":["/nowhere"],"workspaceId":"w"})", 0},
        ProbeCase{"add_library_skill_deployment",
                  R"({"librarySkillId":"missing","targetInstanceIds":[],"targetProjectRoots":[]})",
                  0}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
      return std::string(info.param.command);
    });

}  // namespace scan_agent_probe_count_test
}  // namespace
}  // namespace tarnix::testing
