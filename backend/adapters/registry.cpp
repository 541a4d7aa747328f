/*
 * Holds the table of known agent tools and turns a row of it into the tool's detections on this
 * machine. Detection collects evidence of the executable, narrows the configuration roots to
 * existing directories, probes the version at most once and builds one record per root. Listing
 * the skill directories walks the whole table through the same root filter, but needs no evidence
 * and starts no process. The table does not change once built, while the environment and
 * directories are read on each call, so two calls can answer differently.
 */
#include "adapters/registry.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace tarnix::adapters::registry {

namespace {

// Fills the fields the rows have in common; desktop_paths and ide_extensions stay empty unless
// build_table sets them afterwards. Without config_dir_env, only directories under the home
// directory are considered as roots.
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

// Row order is the order in which agent_skill_dirs lists its results. A row's id becomes the
// tool_type and the start of each instance_id, so changing one changes the identity of that tool's
// instances.
std::vector<AgentMetadata> build_table() {
  std::vector<AgentMetadata> rows;
  rows.reserve(24);

  AgentMetadata claude = plain("claude-code", "claude", "claude", {".claude"}, "CLAUDE_CONFIG_DIR");
  // The prefix matches the start of an extension's directory name and the path is joined below it:
  // a directory "anthropic.claude-code-1.2" is searched for "resources/native-binary/claude"
  // inside it.
  claude.ide_extensions = {{"anthropic.claude-code-", {"resources/native-binary/claude"}}};
  rows.push_back(std::move(claude));

  AgentMetadata codex = plain("codex", "codex", "codex", {".codex"}, "CODEX_HOME");
  // The order of these paths expresses no preference: find_in_ides collects those that exist and
  // takes the greatest in path order.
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
  // When both directories exist the tool gets two detections, ".augment" first, since roots are
  // sorted by path and not kept in table order.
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

// Initialised on first use, once even with several threads calling, so references to its rows stay
// valid while the program runs.
const std::vector<AgentMetadata>& agent_table() {
  static const std::vector<AgentMetadata> table = build_table();
  return table;
}

}  // namespace tarnix::adapters::registry

namespace tarnix::adapters {

namespace {

namespace fs = std::filesystem;

// As with the file test in the detector, an error reads as "not a directory" instead of throwing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The desktop path with its first "{NAME}" replaced by the variable's
// value; nothing when NAME is unset.
std::optional<std::string> expand_placeholder(const std::string& entry) {
  const std::size_t open = entry.find('{');
  if (open == std::string::npos) return entry;
  const std::size_t close = entry.find('}', open + 1);
  if (close == std::string::npos) return entry;
  // For "{LOCALAPPDATA}\\Codex\\codex.exe" open is 0 and close is 13, so the 12 characters between
  // them are the name. A variable that is set but empty still counts as set and leaves just the
  // rest of the entry.
  const char* value = std::getenv(entry.substr(open + 1, close - open - 1).c_str());
  if (value == nullptr) return std::nullopt;
  return entry.substr(0, open) + utf8::lossy(value) + entry.substr(close + 1);
}

}  // namespace

namespace registry {

// The order of the searches matters: the first item supplies binary_path and is the one probed for
// a version, so a hit on PATH outranks a desktop or editor copy.
std::vector<detector::Evidence> collect_evidence(const AgentMetadata& row) {
  std::vector<detector::Evidence> evidence;
  if (auto hit = detector::find_in_path(row.executable)) evidence.push_back(std::move(*hit));

  std::vector<std::string> desktop;
  for (const auto& entry : row.desktop_paths) {
    if (auto expanded = expand_placeholder(entry)) desktop.push_back(std::move(*expanded));
  }
  if (auto hit = detector::find_in_files(desktop)) evidence.push_back(std::move(*hit));

  for (const auto& spec : row.ide_extensions) {
    for (auto& item : detector::find_in_ides(spec.prefix, spec.executables)) {
      evidence.push_back(std::move(item));
    }
  }
  return evidence;
}

std::vector<fs::path> config_dirs_for(const AgentMetadata& row) {
  std::vector<fs::path> dirs;
  const auto home = platform::paths::home_dir();
  if (!home) return dirs;
  // Existence is not checked here; existing_config_roots does that after merging.
  for (const auto& relative : row.config_dirs) dirs.push_back(*home / relative);
  return dirs;
}

records::AgentDetection build_detection(const AgentMetadata& row,
                                        const std::optional<fs::path>& root,
                                        const std::vector<detector::Evidence>& evidence,
                                        const std::optional<std::string>& version) {
  records::AgentDetection detection;
  // The label ends the instance_id: "gemini-cli:default" without a root,
  // "gemini-cli:/home/me/.gemini" with that one.
  std::string label = "default";
  if (root) {
    const fs::path skills = *root / "skills";
    if (is_dir(skills)) detection.skill_dirs.push_back(utf8::lossy(skills.native()));
    label = utf8::lossy(root->native());
    detection.config_dir = label;
  }
  // Without evidence a version passed in is ignored, so a version does not appear without a
  // binary_path.
  if (!evidence.empty()) {
    detection.binary_path = evidence.front().path;
    detection.version = version;
  }
  detection.instance_id = row.id + ":" + label;
  detection.tool_type = row.id;
  detection.adapter = row.adapter;
  for (const auto& item : evidence) detection.detection_sources.push_back(item.source);
  return detection;
}

namespace {

// The row's configuration roots that are directories (links followed), in
// path order with equal roots merged, the home-based one kept.
std::vector<fs::path> existing_config_roots(const AgentMetadata& row) {
  std::vector<fs::path> roots = config_dirs_for(row);
  if (row.config_dir_env) {
    // Appended after the home-based roots on purpose, since the merge below keeps the first of
    // equals. An empty value makes an empty path, which the directory test drops.
    if (const char* value = std::getenv(row.config_dir_env->c_str())) roots.emplace_back(value);
  }
  // The sort must be stable to keep the home-based root ahead of an equal one from the variable.
  // With "/home/me/.codex" and CODEX_HOME set to "/home/me/.codex/", the first survives, so the
  // instance_id has no trailing slash.
  std::stable_sort(roots.begin(), roots.end(), detector::path_less);
  // unique drops only neighbouring equals, so it relies on the sort above using the same order.
  roots.erase(std::unique(roots.begin(), roots.end(),
                          [](const fs::path& a, const fs::path& b) {
                            // The path type's own == would treat "/a" and "/a/" as different.
                            return detector::path_order(a, b) == 0;
                          }),
              roots.end());

  std::vector<fs::path> found;
  for (auto& root : roots) {
    if (is_dir(root)) found.push_back(std::move(root));
  }
  return found;
}

}  // namespace

std::vector<records::AgentDetection> detect_agent(const AgentMetadata& row, VersionProbe probe) {
  const std::vector<detector::Evidence> evidence = collect_evidence(row);
  std::vector<fs::path> found = existing_config_roots(row);
  // A root alone is enough: the tool then counts as detected with no binary_path and no version.
  if (found.empty() && evidence.empty()) return {};

  // One probe for the tool, shared by all of its installations.
  std::optional<std::string> version;
  // Only the first item is run; if it gives no answer the version stays null and later items are
  // not tried.
  if (probe == VersionProbe::Run && !evidence.empty()) {
    version = detector::probe_version(evidence.front().path);
  }

  std::vector<records::AgentDetection> detections;
  for (const auto& root : found) {
    detections.push_back(build_detection(row, root, evidence, version));
  }
  // Evidence cannot be empty here, because the early return above covers the case with neither
  // roots nor evidence.
  if (detections.empty()) {
    detections.push_back(build_detection(row, std::nullopt, evidence, version));
  }
  return detections;
}

// Results follow table order, then path order within a row. Rows are not merged with each other,
// so a directory reached through two rows is listed twice.
std::vector<std::string> agent_skill_dirs() {
  std::vector<std::string> dirs;
  for (const auto& row : agent_table()) {
    for (const auto& root : existing_config_roots(row)) {
      // Formed the same way as in build_detection, so for the same root the text equals the entry
      // in skill_dirs.
      const fs::path skills = root / "skills";
      if (is_dir(skills)) dirs.push_back(utf8::lossy(skills.native()));
    }
  }
  return dirs;
}

}  // namespace registry

}  // namespace tarnix::adapters
