/*
 * Holds a second, hand-written copy of the agent table and compares agent_table() with it. The
 * first test checks row order and the basic fields of every row; the second checks the editor
 * extensions and desktop paths of the first two rows. A change to the table therefore needs the
 * same change here, and a new row must be put at the same position in both.
 */
#include "adapters/registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnix::adapters::registry {
namespace {

TEST(AgentTable, RowsInOrderWithTheirFields) {
  struct Row {
    std::string id, adapter, executable;
    std::vector<std::string> config_dirs;
    // Stays empty for an agent that has no variable naming its config directory.
    std::optional<std::string> env;
  };
  // Id, adapter and executable can all differ, as in claude-code, claude, claude or openclaw,
  // openclaw, claw. The order inside config_dirs counts too: augment lists .augment-code before
  // .augment.
  const std::vector<Row> expected = {
      {"claude-code", "claude", "claude", {".claude"}, "CLAUDE_CONFIG_DIR"},
      {"codex", "codex", "codex", {".codex"}, "CODEX_HOME"},
      {"gemini-cli", "gemini", "gemini", {".gemini"}, {}},
      {"cursor", "cursor", "cursor", {".cursor"}, {}},
      {"cline", "cline", "cline", {".cline"}, {}},
      {"kilo-code", "kilo", "kilo", {".kilo"}, {}},
      {"qwen-code", "qwen", "qwen", {".qwen"}, {}},
      {"roo-code", "roo", "roo", {".roo"}, {}},
      {"opencode", "opencode", "opencode", {".config/opencode"}, {}},
      {"trae", "trae", "trae", {".trae"}, {}},
      {"windsurf", "windsurf", "windsurf", {".windsurf"}, {}},
      {"grok", "grok", "grok", {".grok"}, {}},
      {"kimi", "kimi", "kimi", {".kimi"}, {}},
      {"qoder", "qoder", "qoder", {".qoder"}, {}},
      {"codebuddy", "codebuddy", "codebuddy", {".codebuddy"}, {}},
      {"augment", "augment", "augment-code", {".augment-code", ".augment"}, {}},
      {"antigravity", "antigravity", "antigravity", {".antigravity"}, {}},
      {"openclaw", "openclaw", "claw", {".openclaw"}, {}},
      {"warp", "warp", "warp", {".warp"}, {}},
      {"hermes", "hermes", "hermes", {".hermes"}, {}},
      {"pi", "pi", "pi", {".pi"}, {}},
      {"workbuddy", "workbuddy", "workbuddy", {".workbuddy"}, {}},
      {"zcode", "zcode", "zcode", {".zcode"}, {}},
      {"deepseek-harness", "deepseek-harness", "dsh", {".dsh"}, "DSH_HOME"},
  };
  const auto& table = agent_table();
  // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, expected[i].id) << "row " << i;
    EXPECT_EQ(table[i].adapter, expected[i].adapter) << table[i].id;
    EXPECT_EQ(table[i].executable, expected[i].executable) << table[i].id;
    EXPECT_EQ(table[i].config_dirs, expected[i].config_dirs) << table[i].id;
    EXPECT_EQ(table[i].config_dir_env, expected[i].env) << table[i].id;
    // Rows 0 and 1 are the ones with extensions or desktop paths, and the next test covers them;
    // the rest must have neither.
    if (i > 1) {
      EXPECT_TRUE(table[i].ide_extensions.empty()) << table[i].id;
      EXPECT_TRUE(table[i].desktop_paths.empty()) << table[i].id;
    }
  }
}

// Picks rows by index, so it relies on claude-code and codex staying first and second.
TEST(AgentTable, EditorExtensionsAndDesktopPaths) {
  const auto& claude = agent_table()[0];
  // Ends the test if the list is empty, before element 0 is read.
  ASSERT_EQ(claude.ide_extensions.size(), 1u);
  EXPECT_EQ(claude.ide_extensions[0].prefix, "anthropic.claude-code-");
  EXPECT_EQ(claude.ide_extensions[0].executables,
            std::vector<std::string>{"resources/native-binary/claude"});
  EXPECT_TRUE(claude.desktop_paths.empty());

  const auto& codex = agent_table()[1];
  ASSERT_EQ(codex.ide_extensions.size(), 1u);
  EXPECT_EQ(codex.ide_extensions[0].prefix, "openai.chatgpt-");
  EXPECT_EQ(codex.ide_extensions[0].executables,
            (std::vector<std::string>{"bin/windows-x86_64/codex", "bin/darwin-arm64/codex",
                                      "bin/darwin-x86_64/codex", "bin/linux-x86_64/codex",
                                      "bin/macos-arm64/codex", "bin/macos-x86_64/codex"}));
  // The {LOCALAPPDATA} marker is compared as written, so the table must hold it unexpanded.
  EXPECT_EQ(codex.desktop_paths,
            (std::vector<std::string>{"/opt/codex/codex", "/usr/local/bin/codex",
                                      "{LOCALAPPDATA}\\Programs\\Codex\\codex.exe",
                                      "{LOCALAPPDATA}\\Codex\\codex.exe"}));
}

}  // namespace
}  // namespace tarnix::adapters::registry
