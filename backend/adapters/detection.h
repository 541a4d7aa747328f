// Detecting the installed agent tools.
//
// For one row of the agent-tool table (adapters/registry.h), detection
// gathers evidence of the tool's executable (on PATH, at its fixed
// application paths, inside code editors' extension directories), finds the
// tool's configuration directories, and builds one AgentDetection per
// existing configuration directory, or one root-less detection when only
// the executable was found. When asked to (VersionProbe::Run), a detected
// tool with evidence is asked once for its "--version", and all of its
// detections carry that answer; callers that need only the instances'
// identities and directories skip the probe and start no process.
//
// Nothing here fails or reports problems: a missing home directory, an unset
// variable, an unreadable directory or a tool that cannot be started simply
// yields less. Nothing is cached; every call reads the environment and the
// file system afresh. No shared state: safe on any thread, several at once.
// Calls block their thread on the file system and, when probing, on the
// version probe (up to kVersionProbeLimit): never probe on the GUI's main
// thread or while holding the database lock.
//
// Path texts are a path's bytes read as UTF-8 with invalid sequences replaced
// by U+FFFD; no separator is changed or trimmed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/registry.h"
#include "adapters/scan_types.h"

namespace tarnix::adapters {

// Whether detection asks each detected tool's executable for its
// "--version" (Run) or leaves every version null (Skip).
enum class VersionProbe { Skip, Run };

}  // namespace tarnix::adapters

namespace tarnix::adapters::detector {

// One piece of evidence: where the executable was found, and how.
struct Evidence {
  std::string path;  // path text of the executable
  DetectionSource source;

  bool operator==(const Evidence&) const = default;
};

// The first directory of PATH (split at ":", in order; an empty entry means
// the working directory) holding a file named `executable`, or else
// `executable` + ".exe"; links are followed and the execute permission plays
// no part. Kind cli. Nothing when PATH is unset or no directory matches.
std::optional<Evidence> find_in_path(std::string_view executable);

// The first of `paths`, in order, that is a file (links followed), kind
// desktop; nothing when none is.
std::optional<Evidence> find_in_files(const std::vector<std::string>& paths);

// Searches the extension directories of the code editors, in this order:
// "vscode" (~/.vscode/extensions, ~/.vscode-server/extensions), "cursor"
// (~/.cursor/extensions), "windsurf" (~/.windsurf/extensions), "vscodium"
// (~/.vscodium/extensions), "antigravity" (~/.antigravity/extensions).
// For each editor, every entry whose name begins with `prefix` (bytes,
// case-sensitive) joined with each of `executables` that is a file (links
// followed) is a candidate; the greatest candidate in path order is that
// editor's evidence, kind ide with the editor's label. At most one item per
// editor, in editor order; empty when the home directory is unknown.
// Unreadable directories and entries are skipped.
std::vector<Evidence> find_in_ides(std::string_view prefix,
                                   const std::vector<std::string>& executables);

// How long a tool may take to answer "--version".
inline constexpr std::chrono::milliseconds kVersionProbeLimit{3000};

// Runs `binary_path` with the single argument "--version" (directly, no
// shell; stdin empty; this process's environment and working directory)
// and answers its standard output, decoded lossily and trimmed of Unicode
// white space, when that is not empty, else its standard error treated the
// same way; the exit status is ignored and a multi-line answer stays whole.
// Nothing when the program cannot be started, prints nothing but white
// space, or has not finished within `limit` (its process group is then
// killed).
std::optional<std::string> probe_version(const std::string& binary_path,
                                         std::chrono::milliseconds limit = kVersionProbeLimit);

}  // namespace tarnix::adapters::detector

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
AgentDetection build_detection(const AgentMetadata& row,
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
std::vector<AgentDetection> detect_agent(const AgentMetadata& row, VersionProbe probe);

}  // namespace tarnix::adapters::registry
