// The built-in table of the 24 agent tools this application knows.
//
// Each row says where a tool keeps its configuration (relative to the home
// directory, plus an optional environment variable naming one more
// directory), which executable it installs and where else that executable
// may be found. Detection (adapters/detection.h) turns a row into the
// tool's installations; the skill reader infers a project's tool from the
// rows' `config_dirs`, first matching row wins. Display names are the
// interface's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnix::adapters::registry {

// Where a code-editor extension of the tool keeps its executable: the
// extension directory's name begins with `prefix`; `executables` are paths
// relative to that directory, tried in order.
struct IdeExtensionSpec {
  std::string prefix;
  std::vector<std::string> executables;
};

// One agent tool.
struct AgentMetadata {
  std::string id;                        // tool type id, e.g. "claude-code"
  std::string adapter;                   // copied into each detection
  std::string executable;                // file name sought on PATH
  std::vector<std::string> config_dirs;  // relative to the home directory
  std::vector<IdeExtensionSpec> ide_extensions;
  // Absolute paths of the executable; an entry may hold one placeholder, an
  // environment variable's name between braces ("{LOCALAPPDATA}\...").
  std::vector<std::string> desktop_paths;
  // An environment variable whose value names one more configuration directory.
  std::optional<std::string> config_dir_env;
};

// The 24 rows in their fixed order ("claude-code" first, "deepseek-harness"
// last). The order matters: scans walk it in this order and the project
// tool-type inference takes the first matching row. Static data, safe to
// read from any thread.
const std::vector<AgentMetadata>& agent_table();

}  // namespace tarnix::adapters::registry
