// Evidence of an installed agent tool's executable, and its version.
//
// The detector looks for an executable on PATH, at fixed application paths
// and inside code editors' extension directories, and can ask a found
// executable for its "--version". The registry (adapters/registry.h) turns a
// row of the agent-tool table and this evidence into the tool's detections.
// When asked to (VersionProbe::Run), a detected tool with evidence is asked
// once for its "--version"; callers that need only the instances'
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
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/scan_types.h"

namespace tarnix::adapters {

// Whether detection asks each detected tool's executable for its
// "--version" (Run) or leaves every version null (Skip).
enum class VersionProbe { Skip, Run };

}  // namespace tarnix::adapters

namespace tarnix::adapters::detector {

// The order of two paths: component by component (a root before ".",
// "." before "..", those before names; names compared as bytes), empty
// components and a trailing separator ignored. path_less is `< 0`.
std::strong_ordering path_order(const std::filesystem::path& a, const std::filesystem::path& b);
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// One piece of evidence: where the executable was found, and how.
struct Evidence {
  std::string path;  // path text of the executable
  records::DetectionSource source;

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
