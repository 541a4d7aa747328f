// The scanner over a fake home with fake agent tools on a fake PATH.
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/detection_fixture.h"

namespace tarnix::scanner {
namespace {
namespace scanner_test {

namespace fs = std::filesystem;
using records::ScanSource;
using records::ScanSourceKind;
using records::SkillSource;
using testing::FakeHome;
using testing::write_file;
using testing::write_tool;

void make_skill(const fs::path& dir, const std::string& name) {
  write_file(dir / "SKILL.md", "---\nname: " + name + "\n---\n");
}

records::ScanSource project(const fs::path& path) {
  return {records::ScanSourceKind::Project, path.string()};
}

struct Key {
  std::string name, tool, path;
  records::SkillSource::Value source;
  bool operator==(const Key&) const = default;
};

std::vector<Key> keys(const std::vector<records::SkillEntry>& skills) {
  std::vector<Key> out;
  for (const auto& s : skills) out.push_back({s.name, s.agent_tool_type, s.path, s.source});
  return out;
}

std::vector<std::string> ids(const std::vector<records::AgentDetection>& agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) out.push_back(a.instance_id);
  return out;
}

TEST(Scanner, ScanAllCombinesAgentsSkillsAndProjects) {
  FakeHome fake;
  const fs::path home = fake.home();
  // claude-code: configuration directory with skills (its walk problems are
  // dropped); codex: an executable on PATH and a configuration directory
  // without skills; gemini-cli: the executable alone.
  make_skill(home / ".claude" / "skills" / "writer", "writer");
  make_skill(home / ".claude" / "skills" / "Writer", "Writer");
  fs::create_symlink(home / "nowhere", home / ".claude" / "skills" / "dangling");
  fs::create_directories(home / ".codex");
  write_tool(fake.bin() / "codex", "echo 'codex-cli 0.9.0'");
  write_tool(fake.bin() / "gemini", "echo 'gemini 1.0'");
  // A project source, a missing one, and the home itself as a source (its
  // .claude/skills entries equal the agent ones in name, tool and path).
  const fs::path proj = fake.root() / "proj";
  make_skill(proj / "writer", "writer");
  make_skill(proj / ".cursor" / "rules", "rules");

  auto result = scan_all({project(proj), project(fake.root() / "missing"), project(home)},
                         fake.root() / "library");

  const std::string claude_dir = (home / ".claude").string();
  EXPECT_EQ(ids(result.agents), (std::vector<std::string>{"claude-code:" + claude_dir,
                                                          "codex:" + (home / ".codex").string(),
                                                          "gemini-cli:default"}));
  EXPECT_EQ(result.agents[1].version, "codex-cli 0.9.0");
  EXPECT_EQ(ids(result.agents), ids(detect_agents(VersionProbe::Run)));

  const std::string skills = fs::canonical(home / ".claude" / "skills").string();
  const std::string proj_c = fs::canonical(proj).string();
  EXPECT_EQ(keys(result.skills),
            (std::vector<Key>{
                {"Writer", "claude-code", skills + "/Writer", records::SkillSource::ToolInstalled},
                {"Writer", "claude-code", skills + "/Writer", records::SkillSource::Project},
                {"rules", "cursor", proj_c + "/.cursor/rules", records::SkillSource::Project},
                {"writer", "claude-code", skills + "/writer", records::SkillSource::ToolInstalled},
                {"writer", "claude-code", skills + "/writer", records::SkillSource::Project},
                {"writer", "project", proj_c + "/writer", records::SkillSource::Project},
            }));
  // Only the project sources' problems: the missing source, then the
  // dangling link as the home's walk met it.
  ASSERT_EQ(result.issues.size(), 2u);
  EXPECT_EQ(result.issues[0].path, (fake.root() / "missing").string());
  EXPECT_EQ(result.issues[0].code, "unreadable_directory");
  EXPECT_EQ(result.issues[1].path, skills + "/dangling");
  EXPECT_EQ(result.issues[1].code, "unreadable_skill");
}

TEST(Scanner, ProjectSourcesKeepDuplicatesAndTakePlainRoots) {
  FakeHome fake;
  const fs::path proj = fake.root() / "proj";
  make_skill(proj / "b", "b");
  make_skill(proj / "a", "a");
  fs::create_symlink(fake.root() / "gone", proj / "broken");

  auto twice = scan_project_sources(std::vector<records::ScanSource>{project(proj), project(proj)});
  EXPECT_TRUE(twice.agents.empty());
  ASSERT_EQ(twice.skills.size(), 4u);
  EXPECT_EQ(twice.skills[0].name, "a");
  EXPECT_EQ(twice.skills[1].name, "a");
  EXPECT_EQ(twice.issues.size(), 2u);

  auto plain = scan_project_sources(std::vector<std::string>{proj.string()});
  EXPECT_EQ(plain.skills.size(), 2u);
  EXPECT_EQ(plain.skills[0].project_root, fs::canonical(proj).string());
}

TEST(Scanner, AHangingToolHoldsTheScanForOneProbeLimitOnly) {
  FakeHome fake;
  // Two tools that never answer. Each notes that it runs and that it saw
  // the other running: probed side by side, both see each other within
  // the one limit; probed in turn, the first is killed before the second
  // starts and neither sees the other.
  const fs::path marks = fake.root() / "marks";
  fs::create_directories(marks);
  for (const auto& [tool, other] : {std::pair{"codex", "gemini"}, std::pair{"gemini", "codex"}}) {
    write_tool(fake.bin() / tool, "touch '" + (marks / tool).string() + "'\nwhile [ ! -e '" +
                                      (marks / other).string() +
                                      "' ]; do sleep 0.05; done\ntouch '" +
                                      (marks / tool).string() + ".saw'\nexec sleep 30");
  }
  make_skill(fake.home() / ".codex" / "skills" / "s", "s");

  auto start = std::chrono::steady_clock::now();
  auto result = scan_all({}, fake.root() / "library");
  auto elapsed = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(fs::exists(marks / "codex.saw"));
  EXPECT_TRUE(fs::exists(marks / "gemini.saw"));
  // The hanging tools were given up on, not waited for.
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  ASSERT_EQ(result.agents.size(), 2u);
  EXPECT_EQ(result.agents[0].version, std::nullopt);
  EXPECT_EQ(result.agents[1].version, std::nullopt);
  ASSERT_EQ(result.skills.size(), 1u);
  EXPECT_EQ(result.skills[0].agent_tool_type, "codex");
}

}  // namespace scanner_test
}  // namespace
}  // namespace tarnix::scanner
