// The scanner: detects the agent-tool instances on this machine and finds
// the skills in their skill directories and in project sources.
//
// Nothing here fails, takes the database lock or keeps state between calls
// (the manifest cache aside). Every call blocks its thread on the file system
// and, when it probes versions, on each detected tool's one "--version" probe
// (at most 3 s each; the tools are probed concurrently, so a hanging tool
// holds a call for one probe limit, not one per tool). Probing calls belong
// on a worker thread, before the database lock is taken. Safe on any thread,
// several calls at once.
//
// Orders: texts compare as bytes (a text sorts before every longer text that
// begins with it) and every sort is stable. Agents sort by `instanceId`;
// skills by `name`, then `agentToolType`, then `path`.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <unordered_set>
#include <vector>

#include "adapters/registry.h"
#include "adapters/skill_reader.h"
#include "records/scan_types.h"

namespace tarnix::scanner {

using adapters::VersionProbe;

// Every agent-tool instance on this machine: the detections of each row of
// the agent-tool table, in table order, sorted by `instanceId`. Possibly
// empty. The one way the backend learns the agent instances. With
// VersionProbe::Skip (for callers that use only the instances' identities
// and directories) no process is started and every `version` is null; with
// Run each detected tool is probed once.
std::vector<records::AgentDetection> detect_agents(VersionProbe probe);

// The skills and issues of the project sources: each source's `path`,
// unchanged and in the given order, walked in project mode (no tool type, no
// library root); skills sorted by the skill order, issues in source order and
// within a source in the order the walk met them. `agents` is always empty.
// Nothing is merged: a source listed twice gives its skills and issues twice.
records::ScanResult scan_project_sources(const std::vector<records::ScanSource>& sources);

// The same for plain root path texts, each scanned as a project source.
records::ScanResult scan_project_sources(const std::vector<std::string>& roots);

// Agents (their versions probed, as detect_agents(VersionProbe::Run)), their
// skills and the project sources' skills. For each detection of each table
// row (in table order) the detection's skill directories are walked in agent
// mode with the row's id and `library_root`; those walks' issues are dropped.
// Then the project sources are scanned as above. Skills are sorted by the
// skill order (of two equal entries the agent-tool one comes first) and
// agents by `instanceId`; issues are the project sources'.
//
// With LinkedManifests::Later the skills an agent's link leads to (entries
// with `libraryLink` or `foreignStore`) are left without `directoryHash`,
// `createdAt` and `modifiedAt`; complete_linked_skills fills them for the
// entries the caller keeps.
//
// With `placements`, the links at `placements->paths` (the library's own
// placements, which the caller drops from its answer; the set is taken, and
// left empty) are left unread where
// they lead to a skill of the library and added to `placements->left`
// instead of giving entries (adapters::skill_reader::ScanSession::
// leave_library_links); walk_left_link gives what such a link would have.
enum class LinkedManifests { Now, Later };
struct LibraryPlacements {
  std::unordered_set<std::string> paths;
  // When valid, the paths still being loaded, taken in place of `paths`:
  // the walks of the project sources go first meanwhile.
  std::future<std::unordered_set<std::string>> loading;
  std::vector<adapters::skill_reader::ScanSession::LeftLink> left;
};
records::ScanResult scan_all(const std::vector<records::ScanSource>& sources,
                             const std::filesystem::path& library_root,
                             LinkedManifests linked = LinkedManifests::Now,
                             LibraryPlacements* placements = nullptr);

// Fills what scan_all with LinkedManifests::Later left out of the linked
// entries of `skills` (those with `libraryLink` or `foreignStore` and no
// `directoryHash`), as scan_all with LinkedManifests::Now would have set
// them.
void complete_linked_skills(std::vector<records::SkillEntry>& skills);

// Sorts stably by `name`, then `agentToolType`, then `path`, as bytes.
void sort_by_skill_order(std::vector<records::SkillEntry>& skills);

// Sorts stably by `instanceId`, as bytes.
void sort_by_instance_id(std::vector<records::AgentDetection>& agents);

}  // namespace tarnix::scanner
