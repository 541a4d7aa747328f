#include "scanner/scanner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "adapters/registry.h"
#include "adapters/skill_reader.h"
#include "content/manifest_store.h"
#include "util/sort_moves.h"
#include "util/thread_pool.h"

namespace tarnix::scanner {

namespace {

namespace fs = std::filesystem;

}  // namespace

void sort_by_skill_order(std::vector<records::SkillEntry>& skills) {
  sort_moves::stable_sort(skills, [](const records::SkillEntry& a, const records::SkillEntry& b) {
    if (int c = a.name.compare(b.name); c != 0) return c < 0;
    if (int c = a.agent_tool_type.compare(b.agent_tool_type); c != 0) return c < 0;
    return a.path.compare(b.path) < 0;
  });
}

void sort_by_instance_id(std::vector<records::AgentDetection>& agents) {
  std::stable_sort(agents.begin(), agents.end(),
                   [](const records::AgentDetection& a, const records::AgentDetection& b) {
                     return a.instance_id.compare(b.instance_id) < 0;
                   });
}

std::vector<records::AgentDetection> detect_agents(VersionProbe probe) {
  const auto& table = adapters::registry::agent_table();
  std::vector<std::vector<records::AgentDetection>> per_row(table.size());
  const auto detect = [&](std::size_t i) {
    per_row[i] = adapters::registry::detect_agent(table[i], probe);
  };
  // Without probes a row costs a few status queries, less than a thread.
  if (probe == VersionProbe::Skip) {
    for (std::size_t i = 0; i < table.size(); ++i) detect(i);
  } else {
    // Each row may wait up to a probe limit for a tool's "--version": side
    // by side, one hanging tool does not add up with the others.
    thread_pool::run_each_concurrently(table.size(), detect);
  }
  std::vector<records::AgentDetection> agents;
  for (auto& row : per_row) std::move(row.begin(), row.end(), std::back_inserter(agents));
  sort_by_instance_id(agents);
  return agents;
}

records::ScanResult scan_project_sources(const std::vector<records::ScanSource>& sources) {
  records::ScanResult result;
  std::vector<std::vector<records::SkillEntry>> parts;
  for (const auto& source : sources) {
    auto scan =
        adapters::skill_reader::scan_directory(fs::path(source.path), std::nullopt, std::nullopt);
    parts.push_back(std::move(scan.skills));
    sort_moves::append(result.issues, std::move(scan.issues));
  }
  result.skills = sort_moves::concatenate(std::move(parts));
  sort_by_skill_order(result.skills);
  return result;
}

records::ScanResult scan_project_sources(const std::vector<std::string>& roots) {
  std::vector<records::ScanSource> sources;
  sources.reserve(roots.size());
  for (const auto& root : roots) sources.push_back({records::ScanSourceKind::Project, root});
  return scan_project_sources(sources);
}

records::ScanResult scan_all(const std::vector<records::ScanSource>& sources,
                             const fs::path& library_root, LinkedManifests linked,
                             LibraryPlacements* placements) {
  const auto& table = adapters::registry::agent_table();
  std::vector<std::vector<records::AgentDetection>> agents(table.size());
  // Detection first. Without its probe a row costs a few status queries,
  // less than a thread; the rows whose tool was found are detected again
  // with the probe, each on a thread of its own (a probe may wait on its
  // tool), and a row without a tool is what it is without one.
  std::vector<std::size_t> probed;
  for (std::size_t i = 0; i < table.size(); ++i) {
    agents[i] = adapters::registry::detect_agent(table[i], VersionProbe::Skip);
    if (std::any_of(agents[i].begin(), agents[i].end(), [](const records::AgentDetection& found) {
          return found.binary_path.has_value();
        })) {
      probed.push_back(i);
    }
  }
  thread_pool::run_each_concurrently(probed.size(), [&](std::size_t k) {
    agents[probed[k]] = adapters::registry::detect_agent(table[probed[k]], VersionProbe::Run);
  });

  // Then the walks, the rows' and the project sources', share a few
  // threads, one per processor (more would only spread the same work over
  // more allocator arenas). Each walk keeps its own part, so that the parts
  // join in row order, then source order, whichever ended first.
  const std::size_t jobs = table.size() + sources.size();
  std::vector<std::vector<records::SkillEntry>> parts(jobs);
  std::vector<std::vector<records::ScanIssue>> source_issues(sources.size());
  std::vector<std::vector<records::ScanIssue>> agent_issues(table.size());
  const std::optional<fs::path> library(library_root);
  adapters::skill_reader::ScanSession session(linked == LinkedManifests::Later);
  if (placements != nullptr) {
    if (placements->loading.valid()) {
      session.leave_library_links(std::move(placements->loading));
    } else {
      session.leave_library_links(std::move(placements->paths));
    }
  }
  std::atomic<std::size_t> next{0};
  const std::size_t walkers =
      std::min<std::size_t>(jobs, std::max(2U, thread_pool::usable_processors()));
  // The project sources go first: their walks need nothing the caller
  // may still be loading. The walkers give way to what the interface waits
  // for meanwhile.
  thread_pool::run_each_in_background(walkers, [&](std::size_t) {
    for (std::size_t taken = next++; taken < jobs; taken = next++) {
      const std::size_t job =
          taken < sources.size() ? table.size() + taken : taken - sources.size();
      if (job < table.size()) {
        for (const auto& detection : agents[job]) {
          sort_moves::append(parts[job], adapters::skill_reader::scan_skill_directories(
                                             detection.skill_dirs, table[job].id, library, &session,
                                             &agent_issues[job]));
        }
        continue;
      }
      const std::size_t source = job - table.size();
      auto scan = adapters::skill_reader::scan_directory(fs::path(sources[source].path),
                                                         std::nullopt, std::nullopt);
      parts[job] = std::move(scan.skills);
      source_issues[source] = std::move(scan.issues);
    }
  });
  content::manifest_store::forget_prefetched();
  if (placements != nullptr) placements->left = session.take_left_links();

  records::ScanResult result;
  for (auto& row : agents) sort_moves::append(result.agents, std::move(row));
  result.skills = sort_moves::concatenate(std::move(parts));
  // A folder several tools share is walked once per tool: its issue is
  // told once.
  std::unordered_set<std::string> told;
  for (auto& issues : agent_issues) {
    for (auto& issue : issues) {
      if (told.insert(issue.path).second) result.issues.push_back(std::move(issue));
    }
  }
  for (auto& issues : source_issues) sort_moves::append(result.issues, std::move(issues));
  sort_by_skill_order(result.skills);
  sort_by_instance_id(result.agents);
  return result;
}

void complete_linked_skills(std::vector<records::SkillEntry>& skills) {
  for (auto& skill : skills) {
    if ((skill.library_link || skill.foreign_store) && !skill.directory_hash) {
      adapters::skill_reader::complete_linked_entry(skill);
    }
  }
}

}  // namespace tarnix::scanner
