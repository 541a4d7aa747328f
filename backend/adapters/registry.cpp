#include "adapters/registry.h"

namespace tarnix::adapters::registry {

namespace {

AgentMetadata plain(std::string id, std::string adapter, std::string executable,
                    std::vector<std::string> config_dirs,
                    std::optional<std::string> config_dir_env = std::nullopt) {
  AgentMetadata row;
  row.id = std::move(id);
  row.adapter = std::move(adapter);
  row.executable = std::move(executable);
  row.config_dirs = std::move(config_dirs);
  row.config_dir_env = std::move(config_dir_env);
  return row;
}

std::vector<AgentMetadata> build_table() {
  std::vector<AgentMetadata> rows;
  rows.reserve(24);

  AgentMetadata claude = plain("claude-code", "claude", "claude", {".claude"}, "CLAUDE_CONFIG_DIR");
  claude.ide_extensions = {{"anthropic.claude-code-", {"resources/native-binary/claude"}}};
  rows.push_back(std::move(claude));

  AgentMetadata codex = plain("codex", "codex", "codex", {".codex"}, "CODEX_HOME");
  codex.ide_extensions = {
      {"openai.chatgpt-",
       {"bin/windows-x86_64/codex", "bin/darwin-arm64/codex", "bin/darwin-x86_64/codex",
        "bin/linux-x86_64/codex", "bin/macos-arm64/codex", "bin/macos-x86_64/codex"}}};
  // The desktop application's own directory, the system-wide install
  // location, and the two Windows install locations (dropped when
  // LOCALAPPDATA is unset, as it is on Linux unless a user sets it).
  codex.desktop_paths = {"/opt/codex/codex", "/usr/local/bin/codex",
                         "{LOCALAPPDATA}\\Programs\\Codex\\codex.exe",
                         "{LOCALAPPDATA}\\Codex\\codex.exe"};
  rows.push_back(std::move(codex));

  rows.push_back(plain("gemini-cli", "gemini", "gemini", {".gemini"}));
  rows.push_back(plain("cursor", "cursor", "cursor", {".cursor"}));
  rows.push_back(plain("cline", "cline", "cline", {".cline"}));
  rows.push_back(plain("kilo-code", "kilo", "kilo", {".kilo"}));
  rows.push_back(plain("qwen-code", "qwen", "qwen", {".qwen"}));
  rows.push_back(plain("roo-code", "roo", "roo", {".roo"}));
  rows.push_back(plain("opencode", "opencode", "opencode", {".config/opencode"}));
  rows.push_back(plain("trae", "trae", "trae", {".trae"}));
  rows.push_back(plain("windsurf", "windsurf", "windsurf", {".windsurf"}));
  rows.push_back(plain("grok", "grok", "grok", {".grok"}));
  rows.push_back(plain("kimi", "kimi", "kimi", {".kimi"}));
  rows.push_back(plain("qoder", "qoder", "qoder", {".qoder"}));
  rows.push_back(plain("codebuddy", "codebuddy", "codebuddy", {".codebuddy"}));
  rows.push_back(plain("augment", "augment", "augment-code", {".augment-code", ".augment"}));
  rows.push_back(plain("antigravity", "antigravity", "antigravity", {".antigravity"}));
  rows.push_back(plain("openclaw", "openclaw", "claw", {".openclaw"}));
  rows.push_back(plain("warp", "warp", "warp", {".warp"}));
  rows.push_back(plain("hermes", "hermes", "hermes", {".hermes"}));
  rows.push_back(plain("pi", "pi", "pi", {".pi"}));
  rows.push_back(plain("workbuddy", "workbuddy", "workbuddy", {".workbuddy"}));
  rows.push_back(plain("zcode", "zcode", "zcode", {".zcode"}));
  rows.push_back(plain("deepseek-harness", "deepseek-harness", "dsh", {".dsh"}, "DSH_HOME"));
  return rows;
}

}  // namespace

const std::vector<AgentMetadata>& agent_table() {
  static const std::vector<AgentMetadata> table = build_table();
  return table;
}

}  // namespace tarnix::adapters::registry
