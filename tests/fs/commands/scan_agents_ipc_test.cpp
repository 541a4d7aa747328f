// `scan_agents` through the real ipc-call binary, on a fake home with fake
// agent tools on a fake PATH (one of them never answers "--version").
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "support/detection_fixture.h"
#include "support/shell_text.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void make_skill(const fs::path& dir, const std::string& front_matter) {
  write_file(dir / "SKILL.md", "---\n" + front_matter + "---\nbody\n");
}

TEST(ScanAgentsIpc, FakeHomeAnswersTheScanResult) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path home = root / "home";
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  make_skill(home / ".claude" / "skills" / "alpha", "name: alpha\nversion: 1.0.0\n");
  make_skill(home / ".claude" / "skills" / "beta", "name: Beta\nslug: beta\n");
  make_skill(home / ".codex" / "skills" / "gamma", "description: no name line\n");
  write_tool(bin / "codex", "echo 'codex-cli 1.2.3'");
  write_tool(bin / "gemini", "exec sleep 300");  // never answers: probe limit

  const std::string cmd = "env -i PATH=" + quote(bin.string()) + " HOME=" + quote(home.string()) +
                          " " + quote(std::string(TARNIX_TEST_BUILD_DIR) + "/ipc-call") +
                          " scan_agents '{\"sources\":[]}' >" + quote((root / "out").string()) +
                          " 2>" + quote((root / "err").string());
  const auto start = std::chrono::steady_clock::now();
  int status = std::system(cmd.c_str());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(root / "err");
  // Far below the tool's own 300 s: the probe was cut at its limit, not waited out.
  EXPECT_LT(elapsed, std::chrono::seconds(60));

  const Json result = Json::parse(slurp(root / "out"));
  const std::string claude = (home / ".claude").string();
  const std::string codex = (home / ".codex").string();
  auto agent = [](const std::string& id, const std::string& tool, const Json& version,
                  const std::string& adapter, const Json& skill_dirs, const Json& config_dir,
                  const Json& binary, const Json& sources) {
    Json a = Json::object();
    a["instanceId"] = id;
    a["toolType"] = tool;
    a["version"] = version;
    a["adapter"] = adapter;
    a["skillDirs"] = skill_dirs;
    a["configDir"] = config_dir;
    a["binaryPath"] = binary;
    a["detectionSources"] = sources;
    return a;
  };
  const Json cli = Json::array({Json{{"kind", "cli"}}});
  Json expected_agents = Json::array();
  expected_agents.push_back(agent("claude-code:" + claude, "claude-code", nullptr, "claude",
                                  Json::array({claude + "/skills"}), claude, nullptr,
                                  Json::array()));
  expected_agents.push_back(agent("codex:" + codex, "codex", "codex-cli 1.2.3", "codex",
                                  Json::array({codex + "/skills"}), codex, (bin / "codex").string(),
                                  cli));
  expected_agents.push_back(agent("gemini-cli:default", "gemini-cli", nullptr, "gemini",
                                  Json::array(), nullptr, (bin / "gemini").string(), cli));
  EXPECT_EQ(result.at("agents"), expected_agents);

  // Byte order: "Beta" before "alpha"; a skill without a name line is named
  // after its directory.
  const Json& skills = result.at("skills");
  ASSERT_EQ(skills.size(), 3u);
  EXPECT_EQ(skills[0].at("name"), "Beta");
  EXPECT_EQ(skills[0].at("slug"), "beta");
  EXPECT_EQ(skills[0].at("path"), claude + "/skills/beta");
  EXPECT_EQ(skills[1].at("name"), "alpha");
  EXPECT_EQ(skills[1].at("version"), "1.0.0");
  EXPECT_EQ(skills[2].at("name"), "gamma");
  EXPECT_EQ(skills[2].at("agentToolType"), "codex");
  EXPECT_EQ(skills[2].at("description"), "no name line");
  for (const auto& skill : skills) {
    EXPECT_EQ(skill.at("source"), "tool_installed");
    EXPECT_EQ(skill.at("projectRoot"), nullptr);
    EXPECT_EQ(skill.at("contentHash").get<std::string>().size(), 64u);
    EXPECT_EQ(skill.at("directoryHash").get<std::string>().size(), 64u);
    EXPECT_TRUE(skill.at("modifiedAt").is_number_unsigned());
  }
  EXPECT_EQ(result.at("issues"), Json::array());
}

}  // namespace
}  // namespace tarnix::testing
