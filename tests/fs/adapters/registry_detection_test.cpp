/*
 * Builds small home directories and checks what detection reports for them. Evidence of a program
 * comes from PATH, from the paths a table row lists and from editor extensions; configuration
 * directories come from the home directory and from environment variables. detect_agent joins the
 * two: one detection for each directory, all sharing the path and version of the first evidence
 * item, or a single default instance when there is only a program. Files and variables change
 * between calls, and the next call is expected to see the change.
 */
#include "adapters/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/detection_fixture.h"

namespace tarnix::adapters {
namespace {

namespace fs = std::filesystem;
using detector::Evidence;
using testing::agent_row;
using testing::FakeHome;
using testing::write_file;
using testing::write_tool;

// Keeps the order of the detections, so comparing the ids also checks the sorting.
std::vector<std::string> instance_ids(const std::vector<records::AgentDetection>& detections) {
  std::vector<std::string> ids;
  for (const auto& d : detections) ids.push_back(d.instance_id);
  return ids;
}

TEST(DetectAgent, NothingFoundMeansNotDetected) {
  FakeHome fake;
  EXPECT_TRUE(registry::detect_agent(agent_row("gemini-cli"), VersionProbe::Run).empty());
  // A file where the configuration directory would be is no directory.
  write_file(fake.home() / ".gemini", "not a directory");
  EXPECT_TRUE(registry::detect_agent(agent_row("gemini-cli"), VersionProbe::Run).empty());
}

TEST(DetectAgent, ConfigurationDirectoryAlone) {
  FakeHome fake;
  const fs::path config = fake.home() / ".gemini";
  fs::create_directories(config);

  auto detections = registry::detect_agent(agent_row("gemini-cli"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  // The whole record is compared, so fields not set here must come back at their defaults: no
  // version, no executable, no sources and no skill directories.
  records::AgentDetection expected;
  expected.instance_id = "gemini-cli:" + config.string();
  expected.tool_type = "gemini-cli";
  expected.adapter = "gemini";
  expected.config_dir = config.string();
  EXPECT_EQ(detections[0], expected);

  // The skills subdirectory counts once it exists, also through a link.
  fs::create_directories(fake.root() / "elsewhere");
  fs::create_directory_symlink(fake.root() / "elsewhere", config / "skills");
  detections = registry::detect_agent(agent_row("gemini-cli"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  // The path is given as it stands under the configuration directory, not as the link's target.
  EXPECT_EQ(detections[0].skill_dirs, std::vector<std::string>{(config / "skills").string()});
}

TEST(DetectAgent, ExecutableOnPathAloneGivesTheDefaultInstance) {
  FakeHome fake;
  write_tool(fake.bin() / "gemini", "echo 'gemini 0.4.1'");

  const auto detections = registry::detect_agent(agent_row("gemini-cli"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  records::AgentDetection expected;
  // With no configuration directory to name the instance after, the id ends in default and
  // config_dir keeps its initial value.
  expected.instance_id = "gemini-cli:default";
  expected.tool_type = "gemini-cli";
  expected.version = "gemini 0.4.1";
  expected.adapter = "gemini";
  expected.binary_path = (fake.bin() / "gemini").string();
  expected.detection_sources = {records::DetectionSource::cli()};
  EXPECT_EQ(detections[0], expected);
}

TEST(DetectAgent, EnvironmentDirectoryBesideTheHomeOne) {
  FakeHome fake;
  const fs::path home_claude = fake.home() / ".claude";
  const fs::path other = fake.root() / "alt-claude";
  fs::create_directories(home_claude / "skills");
  fs::create_directories(other);
  write_tool(fake.bin() / "claude", "echo '2.0.1 (Claude Code)'");

  // The variable adds a directory and does not replace .claude in the home directory; both
  // instances share the one program found on PATH and its version.
  fake.env().set("CLAUDE_CONFIG_DIR", other.string());
  auto detections = registry::detect_agent(agent_row("claude-code"), VersionProbe::Run);
  // <tmp>/alt-claude orders before <tmp>/home/.claude.
  ASSERT_EQ(instance_ids(detections),
            (std::vector<std::string>{"claude-code:" + other.string(),
                                      "claude-code:" + home_claude.string()}));
  EXPECT_TRUE(detections[0].skill_dirs.empty());
  EXPECT_EQ(detections[1].skill_dirs, std::vector<std::string>{(home_claude / "skills").string()});
  for (const auto& d : detections) {
    EXPECT_EQ(d.binary_path, (fake.bin() / "claude").string());
    EXPECT_EQ(d.version, "2.0.1 (Claude Code)");
    EXPECT_EQ(d.detection_sources,
              std::vector<records::DetectionSource>{records::DetectionSource::cli()});
  }

  // The same directory named through the variable, with or without a
  // trailing separator, merges into the home-based instance.
  for (const std::string& same :
       {home_claude.string(), home_claude.string() + "/", fake.home().string() + "//.claude"}) {
    fake.env().set("CLAUDE_CONFIG_DIR", same);
    detections = registry::detect_agent(agent_row("claude-code"), VersionProbe::Run);
    // The id keeps the plain home spelling even when the variable has a doubled or trailing
    // separator, so another spelling does not give the instance a new id.
    EXPECT_EQ(instance_ids(detections),
              std::vector<std::string>{"claude-code:" + home_claude.string()})
        << same;
  }
}

TEST(DetectAgent, EnvironmentDirectoryThatIsNoDirectory) {
  FakeHome fake;
  const fs::path missing = fake.root() / "no-such-codex";
  const fs::path file = fake.root() / "codex-file";
  write_file(file, "x");
  for (const fs::path& value : {missing, file}) {
    fake.env().set("CODEX_HOME", value.string());
    // The loop may run zero times. An empty list is not demanded, because a codex at a fixed path
    // outside the fake home could still give a default instance.
    for (const auto& d : registry::detect_agent(agent_row("codex"), VersionProbe::Run)) {
      EXPECT_NE(d.config_dir, value.string());
    }
  }
  // Without a home-based directory either, nothing comes from the variable.
  fs::create_directories(fake.home() / ".codex");
  fake.env().set("CODEX_HOME", missing.string());
  const auto detections = registry::detect_agent(agent_row("codex"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].config_dir, (fake.home() / ".codex").string());
}

TEST(DetectAgent, TableDirectoriesInPathOrder) {
  FakeHome fake;
  fs::create_directories(fake.home() / ".augment-code");
  fs::create_directories(fake.home() / ".augment");
  // .augment comes first because it is a prefix of .augment-code, whichever of the two was created
  // first.
  EXPECT_EQ(instance_ids(registry::detect_agent(agent_row("augment"), VersionProbe::Run)),
            (std::vector<std::string>{"augment:" + (fake.home() / ".augment").string(),
                                      "augment:" + (fake.home() / ".augment-code").string()}));

  fs::create_directories(fake.home() / ".opencode");
  // .opencode in the home directory is not a place this row looks at, so it gives nothing by
  // itself; .config/opencode does.
  EXPECT_TRUE(registry::detect_agent(agent_row("opencode"), VersionProbe::Run).empty());
  fs::create_directories(fake.home() / ".config/opencode/skills");
  const auto opencode = registry::detect_agent(agent_row("opencode"), VersionProbe::Run);
  ASSERT_EQ(opencode.size(), 1u);
  EXPECT_EQ(opencode[0].config_dir, (fake.home() / ".config/opencode").string());
  EXPECT_EQ(opencode[0].skill_dirs,
            std::vector<std::string>{(fake.home() / ".config/opencode/skills").string()});
}

TEST(FindInPath, FirstMatchingDirectoryWins) {
  FakeHome fake;
  const fs::path a = fake.root() / "a";
  const fs::path b = fake.root() / "b";
  const fs::path c = fake.root() / "c";
  fs::create_directories(a / "kimi");  // a directory is no hit
  write_file(b / "kimi.exe", "x");     // the ".exe" form, not executable
  write_file(c / "kimi", "x", 0755);
  // The empty entry between the two colons does not stop the search. Since a holds only a
  // directory of that name, the hit comes from b, ahead of the executable in c.
  fake.env().set("PATH", a.string() + "::" + b.string() + ":" + c.string());
  EXPECT_EQ(detector::find_in_path("kimi"),
            (Evidence{(b / "kimi.exe").string(), records::DetectionSource::cli()}));

  // The plain name is tried before ".exe" in the same directory; links are followed.
  fs::create_symlink(c / "kimi", b / "kimi");
  EXPECT_EQ(detector::find_in_path("kimi"),
            (Evidence{(b / "kimi").string(), records::DetectionSource::cli()}));

  // A dangling link is no file.
  fs::remove(b / "kimi");
  fs::remove(b / "kimi.exe");
  fs::create_symlink(fake.root() / "gone", b / "kimi");
  // The link in b leads to nothing, so the search goes on to c.
  EXPECT_EQ(detector::find_in_path("kimi")->path, (c / "kimi").string());

  fake.env().unset("PATH");
  EXPECT_FALSE(detector::find_in_path("kimi"));
}

TEST(CollectEvidence, DesktopPathsExpandTheirFirstPlaceholder) {
  FakeHome fake;
  const fs::path tools = fake.root() / "tools";
  write_file(tools / "first", "x");
  write_file(tools / "a{b", "x");
  write_file(tools / "x{SECOND}", "x");
  fake.env().set("TARNIX_TEST_TOOLS", tools.string());
  fake.env().unset("TARNIX_TEST_UNSET");

  struct Case {
    std::vector<std::string> desktop_paths;
    std::optional<std::string> found;
  };
  // More rules at work here: a path that cannot be used gives way to the next one; a brace without
  // its partner, as in a{b, is plain text; and once the first placeholder is filled in, later
  // braces stay as they are, so x{SECOND} is looked up under that very name.
  const std::vector<Case> cases = {
      // An unset variable drops the entry instead of keeping it literally.
      {{"{TARNIX_TEST_UNSET}/first", "{TARNIX_TEST_TOOLS}/first"}, (tools / "first").string()},
      {{tools.string() + "/a{b"}, (tools / "a{b").string()},
      {{"{TARNIX_TEST_TOOLS}/x{SECOND}"}, (tools / "x{SECOND}").string()},
      {{"{TARNIX_TEST_TOOLS}/missing"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A made-up row with no editor extensions, so the desktop paths are the source of evidence as
    // long as no fake-tool is on PATH.
    registry::AgentMetadata row;
    row.id = "fake";
    row.executable = "fake-tool";
    row.desktop_paths = c.desktop_paths;
    const auto evidence = registry::collect_evidence(row);
    if (c.found) {
      EXPECT_EQ(evidence, (std::vector<Evidence>{{*c.found, records::DetectionSource::desktop()}}))
          << c.desktop_paths[0];
    } else {
      EXPECT_TRUE(evidence.empty()) << c.desktop_paths[0];
    }
  }
}

TEST(CollectEvidence, CodexWindowsPathsUseLocalAppData) {
  // Both places lie outside the fake home, so a codex installed there would be found as well and
  // upset the exact lists below.
  if (fs::exists("/opt/codex/codex") || fs::exists("/usr/local/bin/codex")) {
    GTEST_SKIP() << "a codex executable is installed at a fixed path on this machine";
  }
  FakeHome fake;
  EXPECT_TRUE(registry::collect_evidence(agent_row("codex")).empty());
  const std::string local = (fake.root() / "local").string();
  fake.env().set("LOCALAPPDATA", local);
  // The backslashes stay: on this system they are part of the file name.
  const std::string second = local + "\\Codex\\codex.exe";
  // Creates one file directly in the fake root, named local\Codex\codex.exe, and no directory
  // called Codex.
  write_file(second, "x");
  EXPECT_EQ(registry::collect_evidence(agent_row("codex")),
            (std::vector<Evidence>{{second, records::DetectionSource::desktop()}}));
  const std::string first = local + "\\Programs\\Codex\\codex.exe";
  write_file(first, "x");
  // Both files exist now, yet one item comes back: the path under Programs takes precedence and
  // the other is not added to it.
  EXPECT_EQ(registry::collect_evidence(agent_row("codex")),
            (std::vector<Evidence>{{first, records::DetectionSource::desktop()}}));
}

// For each editor the greatest path among the matching extensions wins. Names compare character by
// character: 2.0.9 and 2.0.10 first differ at 9 against 1, so 2.0.9 is greater. In the Cursor
// extension windows-x86_64 beats darwin-arm64 in the same way, as w sorts after d.
TEST(FindInIdes, GreatestPathPerEditorInEditorOrder) {
  FakeHome fake;
  const fs::path vscode = fake.home() / ".vscode/extensions";
  const fs::path server = fake.home() / ".vscode-server/extensions";
  const fs::path cursor = fake.home() / ".cursor/extensions";
  // Path order, not version order: 2.0.9 beats 2.0.10.
  write_file(vscode / "openai.chatgpt-2.0.9/bin/linux-x86_64/codex", "x");
  write_file(vscode / "openai.chatgpt-2.0.10/bin/linux-x86_64/codex", "x");
  write_file(vscode / "OpenAI.chatgpt-9.9.9/bin/linux-x86_64/codex", "x");  // prefix case differs
  write_file(cursor / "openai.chatgpt-1.0/bin/darwin-arm64/codex", "x");
  write_file(cursor / "openai.chatgpt-1.0/bin/windows-x86_64/codex", "x");
  write_file(cursor / "openai.chatgpt-file", "not a directory");

  // Takes the relative paths from the table itself, so the files written above have to fit the
  // first extension of the codex row.
  const std::vector<std::string> executables = agent_row("codex").ide_extensions[0].executables;
  EXPECT_EQ(detector::find_in_ides("openai.chatgpt-", executables),
            (std::vector<Evidence>{
                {(vscode / "openai.chatgpt-2.0.9/bin/linux-x86_64/codex").string(),
                 records::DetectionSource::in_ide("vscode")},
                {(cursor / "openai.chatgpt-1.0/bin/windows-x86_64/codex").string(),
                 records::DetectionSource::in_ide("cursor")},
            }));

  // The server's extension directory orders after the desktop one.
  write_file(server / "openai.chatgpt-0.1/bin/linux-x86_64/codex", "x");
  // Directory names are compared before what lies below them, so 0.1 under the server beats 2.0.9
  // under .vscode. The comparison goes component by component, where .vscode is a prefix of
  // .vscode-server and sorts first; as plain strings the order would be reversed, since - is lower
  // than /.
  EXPECT_EQ(detector::find_in_ides("openai.chatgpt-", executables)[0].path,
            (server / "openai.chatgpt-0.1/bin/linux-x86_64/codex").string());
}

TEST(DetectAgent, EvidenceOrderAndTheProbedExecutable) {
  FakeHome fake;
  // Only the first evidence item is asked for its version.
  write_tool(fake.bin() / "claude", "echo from-path");
  const fs::path ext = fake.home() / ".windsurf/extensions/anthropic.claude-code-1.2.3";
  write_tool(ext / "resources/native-binary/claude", "echo from-windsurf");
  const fs::path vsc = fake.home() / ".vscodium/extensions/anthropic.claude-code-0.1";
  write_tool(vsc / "resources/native-binary/claude", "echo from-vscodium");

  // Evidence from PATH comes before that from editors, and windsurf before vscodium. There is no
  // .claude directory in the home, so all three items end up in one default instance.
  auto detections = registry::detect_agent(agent_row("claude-code"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].instance_id, "claude-code:default");
  EXPECT_EQ(detections[0].version, "from-path");
  EXPECT_EQ(detections[0].detection_sources,
            (std::vector<records::DetectionSource>{records::DetectionSource::cli(),
                                                   records::DetectionSource::in_ide("windsurf"),
                                                   records::DetectionSource::in_ide("vscodium")}));

  // With the program on PATH gone, the Windsurf one moves to the front, and both binary_path and
  // version follow it.
  fs::remove(fake.bin() / "claude");
  detections = registry::detect_agent(agent_row("claude-code"), VersionProbe::Run);
  ASSERT_EQ(detections.size(), 1u);
  EXPECT_EQ(detections[0].binary_path, (ext / "resources/native-binary/claude").string());
  EXPECT_EQ(detections[0].version, "from-windsurf");
}

TEST(DetectAgent, OneProbePerToolAndNoneWhenSkipped) {
  FakeHome fake;
  // Two installations of one tool whose executable counts its runs.
  const fs::path runs = fake.root() / "runs";
  fs::create_directories(fake.home() / ".claude");
  fs::create_directories(fake.root() / "alt-claude");
  fake.env().set("CLAUDE_CONFIG_DIR", (fake.root() / "alt-claude").string());
  write_tool(fake.bin() / "claude", "echo run >> '" + runs.string() + "'\necho 'claude 2.1'");
  // Each run of the tool adds one line to the file, so counting line breaks counts the probes. A
  // file that does not exist yet counts as 0.
  auto run_count = [&runs] {
    std::ifstream in(runs);
    return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
  };

  const auto probed = registry::detect_agent(agent_row("claude-code"), VersionProbe::Run);
  ASSERT_EQ(probed.size(), 2u);
  for (const auto& d : probed) EXPECT_EQ(d.version, "claude 2.1");
  // Two installations but one probe: the version is read once and given to both.
  EXPECT_EQ(run_count(), 1);

  auto skipped = registry::detect_agent(agent_row("claude-code"), VersionProbe::Skip);
  // Still 1, so skipping the probe does not start the program at all.
  EXPECT_EQ(run_count(), 1);
  ASSERT_EQ(skipped.size(), 2u);
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_EQ(skipped[i].version, std::nullopt);
    // The one permitted difference is evened out first, so the comparison covers the remaining
    // fields.
    skipped[i].version = probed[i].version;
    EXPECT_EQ(skipped[i], probed[i]);  // all else the same
  }
}

// The skills directories alone, as full detection lists them: through the
// environment's directory, a link, a second table directory; none for a
// root without one, a file in a directory's place, or an executable alone.
TEST(AgentSkillDirs, TheSkillDirectoriesOfEveryDetection) {
  FakeHome fake;
  fs::create_directories(fake.home() / ".claude" / "skills");
  fs::create_directories(fake.root() / "alt-claude" / "skills");
  fake.env().set("CLAUDE_CONFIG_DIR", (fake.root() / "alt-claude").string());
  fs::create_directories(fake.home() / ".codex");  // no skills directory
  fs::create_directories(fake.home() / ".augment" / "skills");
  fs::create_directories(fake.home() / ".augment-code" / "skills");
  fs::create_directories(fake.root() / "elsewhere");
  fs::create_directories(fake.home() / ".gemini");
  fs::create_directory_symlink(fake.root() / "elsewhere", fake.home() / ".gemini" / "skills");
  fs::create_directories(fake.home() / ".kimi");
  write_file(fake.home() / ".kimi" / "skills", "not a directory");
  write_tool(fake.bin() / "qwen", "echo 'qwen 1'");
  fake.env().set("DSH_HOME", (fake.root() / "no-such-dsh").string());

  std::vector<std::string> expected;
  for (const auto& row : registry::agent_table()) {
    // The expected list follows the table row by row, and agent_skill_dirs must return the same
    // paths in the same order. Skip keeps the qwen tool from being started, as versions play no
    // part here.
    for (const auto& d : registry::detect_agent(row, VersionProbe::Skip)) {
      expected.insert(expected.end(), d.skill_dirs.begin(), d.skill_dirs.end());
    }
  }
  // Five directories count: two for Claude Code, two for Augment and the Gemini link. Codex has no
  // skills directory, kimi has a file in its place, qwen is a program alone and DSH_HOME names a
  // missing directory. Without this check, two empty lists would pass as equal.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(registry::agent_skill_dirs(), expected);
}

}  // namespace
}  // namespace tarnix::adapters
