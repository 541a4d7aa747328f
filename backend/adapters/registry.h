// The built-in table of the 24 agent tools this application knows.
//
// Each row says where a tool keeps its configuration (relative to the home
// directory, plus an optional environment variable naming one more
// directory), which executable it installs and where else that executable
// may be found. Detection (detect_agent, below, with the evidence of
// adapters/detector.h) turns a row into the
// tool's installations; the skill reader infers a project's tool from the
// rows' `config_dirs`, first matching row wins. Display names are the
// interface's business.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapters/detector.h"
#include "records/scan_types.h"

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

namespace tarnix::adapters::registry {

// The row's evidence in the order cli (find_in_path with `executable`),
// desktop (find_in_files over the expanded `desktop_paths`), ide
// (find_in_ides for each of `ide_extensions`, in order). A desktop path's
// first "{NAME}" (a "{" and the first "}" after it) is replaced by the value
// of the environment variable NAME; the entry is dropped when NAME is unset.
std::vector<detector::Evidence> collect_evidence(const AgentMetadata& row);

// The home directory joined with each of the row's `config_dirs`, in table
// order; empty when the home directory cannot be determined.
std::vector<std::filesystem::path> config_dirs_for(const AgentMetadata& row);

// One detection of the row for the configuration root `root` (none: the
// root-less detection) and the given evidence; starts no process:
//   instanceId  id ":" root's path text, or id ":default" without a root
//   skillDirs   [root/skills] when that is a directory (links followed), else []
//   configDir   root's path text, or null
//   binaryPath  the first evidence item's path, or null without evidence
//   version     `version` with evidence, else null
//   detectionSources  every evidence item's source, in order
records::AgentDetection build_detection(const AgentMetadata& row,
                                        const std::optional<std::filesystem::path>& root,
                                        const std::vector<detector::Evidence>& evidence,
                                        const std::optional<std::string>& version);

// Every installation of the row's tool, in the order of their configuration
// roots. The roots are config_dirs_for(row), then the value of the row's
// `config_dir_env` variable when set (as given: maybe relative, maybe
// missing); sorted by path order (component by component, bytes; a trailing
// separator ignored) with equal roots merged, the home-based one kept. Each
// root that is a directory (links followed) gives one detection. When none
// does, non-empty evidence gives the one root-less detection; otherwise the
// tool is not detected (empty list). With VersionProbe::Run and evidence,
// the tool, once detected, is probed once (probe_version of the first
// evidence item's path) and every detection carries that version; with Skip
// every version is null and no process is started.
std::vector<records::AgentDetection> detect_agent(const AgentMetadata& row, VersionProbe probe);

// The skills directories of every row's installations, rows in table order:
// the `skillDirs` of detect_agent(row, VersionProbe::Skip) for each row, the
// same paths in the same order. Reads only the configuration roots and
// their "skills" entries: looks for no executable and starts no thread or
// process.
std::vector<std::string> agent_skill_dirs();

}  // namespace tarnix::adapters::registry
