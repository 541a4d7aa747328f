#include "scanner/scanner.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "adapters/registry.h"
#include "adapters/skill_reader.h"

namespace tarnix::scanner {

namespace {

namespace fs = std::filesystem;

// Runs `work(i)` for every i below `count`, each on a thread of its own, and
// waits for all of them. The rows of the agent-tool table are independent,
// and each may wait up to a probe limit for a tool's "--version"; running
// them side by side keeps one hanging tool from adding up with the others.
// The first exception thrown by any `work` is rethrown here after all ended.
void run_each_concurrently(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> failures(count);
  auto guarded = [&](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      guarded(i);  // no thread to be had: do it here
    }
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

void sort_by_skill_order(std::vector<SkillEntry>& skills) {
  std::stable_sort(skills.begin(), skills.end(), [](const SkillEntry& a, const SkillEntry& b) {
    if (int c = a.name.compare(b.name); c != 0) return c < 0;
    if (int c = a.agent_tool_type.compare(b.agent_tool_type); c != 0) return c < 0;
    return a.path.compare(b.path) < 0;
  });
}

void sort_by_instance_id(std::vector<AgentDetection>& agents) {
  std::stable_sort(agents.begin(), agents.end(),
                   [](const AgentDetection& a, const AgentDetection& b) {
                     return a.instance_id.compare(b.instance_id) < 0;
                   });
}

std::vector<AgentDetection> detect_agents(VersionProbe probe) {
  const auto& table = adapters::registry::agent_table();
  std::vector<std::vector<AgentDetection>> per_row(table.size());
  run_each_concurrently(table.size(), [&](std::size_t i) {
    per_row[i] = adapters::registry::detect_agent(table[i], probe);
  });
  std::vector<AgentDetection> agents;
  for (auto& row : per_row) std::move(row.begin(), row.end(), std::back_inserter(agents));
  sort_by_instance_id(agents);
  return agents;
}

ScanResult scan_project_sources(const std::vector<ScanSource>& sources) {
  ScanResult result;
  for (const auto& source : sources) {
    auto scan =
        adapters::skill_reader::scan_directory(fs::path(source.path), std::nullopt, std::nullopt);
    std::move(scan.skills.begin(), scan.skills.end(), std::back_inserter(result.skills));
    std::move(scan.issues.begin(), scan.issues.end(), std::back_inserter(result.issues));
  }
  sort_by_skill_order(result.skills);
  return result;
}

ScanResult scan_project_sources(const std::vector<std::string>& roots) {
  std::vector<ScanSource> sources;
  sources.reserve(roots.size());
  for (const auto& root : roots) sources.push_back({adapters::ScanSourceKind::Project, root});
  return scan_project_sources(sources);
}

ScanResult scan_all(const std::vector<ScanSource>& sources, const fs::path& library_root) {
  const auto& table = adapters::registry::agent_table();
  struct RowScan {
    std::vector<AgentDetection> agents;
    std::vector<SkillEntry> skills;
  };
  std::vector<RowScan> per_row(table.size());
  const std::optional<fs::path> library(library_root);
  run_each_concurrently(table.size(), [&](std::size_t i) {
    RowScan& out = per_row[i];
    out.agents = adapters::registry::detect_agent(table[i], VersionProbe::Run);
    for (const auto& detection : out.agents) {
      auto skills = adapters::skill_reader::scan_skill_directories(detection.skill_dirs,
                                                                   table[i].id, library);
      std::move(skills.begin(), skills.end(), std::back_inserter(out.skills));
    }
  });

  ScanResult result;
  for (auto& row : per_row) {
    std::move(row.agents.begin(), row.agents.end(), std::back_inserter(result.agents));
    std::move(row.skills.begin(), row.skills.end(), std::back_inserter(result.skills));
  }
  ScanResult projects = scan_project_sources(sources);
  std::move(projects.skills.begin(), projects.skills.end(), std::back_inserter(result.skills));
  result.issues = std::move(projects.issues);

  sort_by_skill_order(result.skills);
  sort_by_instance_id(result.agents);
  return result;
}

}  // namespace tarnix::scanner
