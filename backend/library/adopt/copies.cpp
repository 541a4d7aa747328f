#include "library/adopt/copies.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "db/audit.h"
#include "db/local_management.h"
#include "library/adopt/adopt.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/timefmt.h"
#include "util/uuid.h"

namespace tarnix::library::adopt {

namespace {

namespace fs = std::filesystem;
using records::LibrarySkillRecord;

// (agent deployed ? 0 : 1, personal attribution ? 0 : 1); created_at and id
// follow from the record itself.
using OwnerFlags = std::pair<int, int>;
using OwnerFlagsOf = std::function<OwnerFlags(const LibrarySkillRecord&)>;

std::optional<LibrarySkillRecord> pick_owner(const std::vector<LibrarySkillRecord>& candidates,
                                             const OwnerFlagsOf& flags_of) {
  if (candidates.empty()) return std::nullopt;
  // A single candidate is the owner whatever its key: its deployments and
  // attributions are not read.
  if (candidates.size() == 1) return candidates.front();
  using Key = std::tuple<int, int, std::string, std::string>;
  std::vector<std::pair<Key, const LibrarySkillRecord*>> keyed;
  keyed.reserve(candidates.size());
  for (const LibrarySkillRecord& record : candidates) {
    const auto [deployed, personal] = flags_of(record);
    keyed.push_back({Key(deployed, personal, record.created_at, record.id), &record});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return *keyed.front().second;
}

bool any_agent_global(const std::vector<records::DeploymentRecord>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const records::DeploymentRecord& row) {
    return row.scope == records::DeploymentScope::AgentGlobal;
  });
}

int personal_flag(db::Connection& conn, std::string_view id) {
  auto attributions = db::local_management::list_library_attributions_for_skill(conn, id);
  if (!attributions) return 1;
  const bool personal = std::any_of(
      attributions->begin(), attributions->end(), [](const records::LibrarySkillAttribution& a) {
        return a.workspace_type == records::CloudWorkspaceType::Personal;
      });
  return personal ? 0 : 1;
}

// Every deployment row read in one query, answering "is a row recorded at
// this target" as db::local_management::load_deployment_by_path does (the
// exact text, else the same place reached through a linked directory), and
// whether an entity is deployed to an agent tool.
class KnownDeployments {
 public:
  explicit KnownDeployments(db::Connection& conn) : conn_(conn) {
    auto all = db::local_management::load_deployments_of_every_library_skill(conn);
    if (!all) {
      load_error_ = all.error().display();
      return;
    }
    for (auto& [id, rows] : *all) {
      if (!rows) {
        // A row that cannot be read hides its target: ask the database
        // target by target, which reports the row's error where it matters.
        per_target_ = true;
        continue;
      }
      if (any_agent_global(*rows)) agent_deployed_.insert(id);
      for (const records::DeploymentRecord& row : *rows) add_target(row.target_path);
    }
  }

  // Whether a row is recorded at `target`, or the database error text.
  Result<bool> recorded_at(const std::string& target) {
    if (load_error_) return Err(*load_error_);
    if (per_target_) {
      auto row = db::local_management::load_deployment_by_path(conn_, target);
      if (!row) return Err(row.error().to_error());
      return row->has_value();
    }
    if (exact_.contains(target)) return true;
    // Only a row with the same final name can be at the same place: the
    // place is resolved only when there is one.
    auto named = by_name_.find(fs::path(target).filename().native());
    if (named == by_name_.end()) return false;
    const auto place = records::canonical_target_place(target);
    if (!place) return false;
    return std::any_of(named->second.begin(), named->second.end(), [&](const std::string& text) {
      return records::canonical_target_place(text) == place;
    });
  }

  bool agent_deployed(const std::string& id) const { return agent_deployed_.contains(id); }

  void add_agent_row(const std::string& id, const std::string& target) {
    agent_deployed_.insert(id);
    add_target(target);
  }

 private:
  void add_target(const std::string& target) {
    exact_.insert(target);
    by_name_[fs::path(target).filename().native()].push_back(target);
  }

  db::Connection& conn_;
  std::optional<std::string> load_error_;
  bool per_target_ = false;
  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::vector<std::string>> by_name_;
  std::unordered_set<std::string> agent_deployed_;
};

bool is_candidate(const records::SkillEntry& skill) {
  return skill.source == records::SkillSource::ToolInstalled && !skill.project_root &&
         !skill.foreign_store && !skill.library_link && skill.directory_hash;
}

}  // namespace

std::optional<LibrarySkillRecord> pick_content_copy_owner(
    db::Connection& conn, const std::vector<LibrarySkillRecord>& candidates) {
  return pick_owner(candidates, [&](const LibrarySkillRecord& record) {
    auto rows = db::local_management::load_deployments_by_library(conn, record.id);
    const int deployed = rows && any_agent_global(*rows) ? 0 : 1;
    return OwnerFlags(deployed, personal_flag(conn, record.id));
  });
}

std::vector<records::ScanIssue> adopt_content_copy_skills(
    db::Connection& conn, const fs::path& library_root,
    const std::vector<records::SkillEntry>& skills,
    const std::vector<records::AgentDetection>& agents) {
  std::vector<records::ScanIssue> issues;
  auto root = fs_read::resolve(library_root);
  if (!root) return issues;
  // Only an entity of a space takes a copy in: a library without one looks
  // at no skill (the common case, and thousands of plain skills).
  if (std::none_of(skills.begin(), skills.end(), is_candidate)) return issues;
  if (auto spaces = db::local_management::load_space_entity_rel_paths(conn);
      spaces && spaces->empty()) {
    return issues;
  }

  // Read at the first candidate that needs them, then kept for the call.
  std::optional<KnownDeployments> deployments;
  std::optional<std::optional<std::multimap<std::string, LibrarySkillRecord>>> spaces_by_hash;
  std::optional<AgentSkillDirs> agent_dirs;
  std::unordered_map<std::string, int> personal;

  std::size_t adopted = 0;
  for (const records::SkillEntry& skill : skills) {
    if (adopted >= kMaxContentCopyAdoptionsPerCall) break;
    if (!is_candidate(skill)) continue;
    auto canonical = fs_read::resolve(skill.path);
    if (!canonical || records::path_parts::starts_with_components(*canonical, *root)) continue;
    const std::string target = records::portable_path_string(*canonical);

    if (!deployments) deployments.emplace(conn);
    auto recorded = deployments->recorded_at(target);
    if (!recorded) {
      issues.push_back(
          {skill.path, "content_copy_adopt_failed", recorded.error().text(), recorded.error()});
      continue;
    }
    if (*recorded) continue;

    if (!spaces_by_hash) {
      auto records = db::local_management::load_all_library_skills(conn);
      spaces_by_hash.emplace();
      if (records) {
        auto& index = spaces_by_hash->emplace();
        for (LibrarySkillRecord& record : *records) {
          if (!record.rel_path.starts_with(".spaces/")) continue;
          std::string hash = record.content_hash;
          index.emplace(std::move(hash), std::move(record));
        }
      }
    }
    if (!*spaces_by_hash) continue;
    const auto [first, last] = (*spaces_by_hash)->equal_range(*skill.directory_hash);
    std::vector<LibrarySkillRecord> candidates;
    for (auto it = first; it != last; ++it) candidates.push_back(it->second);
    auto owner = pick_owner(candidates, [&](const LibrarySkillRecord& record) {
      auto [cached, fresh] = personal.try_emplace(record.id, 1);
      if (fresh) cached->second = personal_flag(conn, record.id);
      return OwnerFlags(deployments->agent_deployed(record.id) ? 0 : 1, cached->second);
    });
    if (!owner) continue;

    if (!agent_dirs) agent_dirs.emplace(agents);
    const auto agent = agent_dirs->find(canonical->parent_path());
    records::DeploymentRecord row;
    row.id = uuid::uuid_v4();
    row.library_skill_id = owner->id;
    row.target_path = target;
    row.scope = records::DeploymentScope::AgentGlobal;
    if (agent) row.agent_instance_id = agent->first;
    row.tool_type = agent ? agent->second : skill.agent_tool_type;
    row.mode = records::DeploymentMode::Copy;
    row.deployed_hash = owner->content_hash;
    row.health_status = records::DeploymentStatus::Ok;
    const std::string now = timefmt::rfc3339_now();
    row.last_checked_at = now;
    row.created_at = now;
    row.updated_at = now;
    if (auto inserted = db::local_management::insert_deployment(conn, row); !inserted) {
      issues.push_back({skill.path, "content_copy_adopt_failed", inserted.error().display(),
                        inserted.error().to_error()});
      continue;
    }
    deployments->add_agent_row(owner->id, target);

    json::Json metadata = json::Json::object();
    metadata["slug"] = owner->slug;
    metadata["targetPath"] = target;
    metadata["toolType"] = *row.tool_type;
    // The deployment row stands without its audit row.
    (void)db::audit::record_event(conn, "library_content_copy_adopted", "library_skill", owner->id,
                                  "success", std::nullopt, metadata);
    ++adopted;
  }
  return issues;
}

}  // namespace tarnix::library::adopt
