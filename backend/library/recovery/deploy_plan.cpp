#include "library/recovery/deploy_plan.h"

#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/uuid.h"

namespace tarnix::library::recovery {

template <>
struct plan_json::Stored<PlacementPlan> {
  static Result<PlacementPlan> read(const json::Json& value) {
    return json::read_record<PlacementPlan>(
        value, "PlacementPlan",
        {
            required<&PlacementPlan::target>("target"),
            required<&PlacementPlan::existed>("existed"),
            required<&PlacementPlan::made_dirs>("madeDirs"),
            flag<&PlacementPlan::links_are_users>("linksAreUsers"),
        });
  }
};

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// Whether the skill's row for `target` is committed, by the target as
// planned or with its parent resolved (copies are recorded at the resolved
// path).
db::DbResult<bool> has_row(db::Connection& conn, const std::string& skill_id,
                           const fs::path& target, fs_seam::FileSystem& fs) {
  std::vector<std::string> texts = {records::portable_path_string(target)};
  const auto parent = records::path_parts::parent_of(target);
  const auto name = records::path_parts::name_of(target);
  if (parent && name) {
    if (auto resolved = fs.canonicalize(*parent)) {
      texts.push_back(records::portable_path_string(*resolved / *name));
    }
  }
  for (const auto& text : texts) {
    TARNIX_TRY(auto row, lm::load_deployment_by_path(conn, text));
    if (row && row->library_skill_id == skill_id) return true;
  }
  return false;
}

// The real files a copy fallback moved aside beside `target`
// (".tarnix-copy-backup-{uuid}"): under Force a user's file at the target
// is kept aside as a copy first, then replaced by two-phase replace, whose
// backup is that file again. Directories of that name belong to the
// overwrites of copy deployments, which settle them by their own plans.
std::vector<fs::path> copy_fallback_backups(const fs::path& target, Settling& s) {
  std::vector<fs::path> out;
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return out;
  auto entries = s.fs.list_dir(*parent);
  if (!entries) return out;
  for (const auto& entry : *entries) {
    const std::string_view name = entry.name;
    if (name.starts_with(deploy::kCopyBackupPrefix) &&
        uuid::is_uuid(name.substr(deploy::kCopyBackupPrefix.size())) &&
        s.steps.type(entry.path) == fs_seam::FileType::Regular) {
      out.push_back(entry.path);
    }
  }
  return out;
}

db::DbResult<bool> settle(Settling& s, const DeployPlan& plan) {
  bool all_committed = true;
  // An old target holding just the entity's content is the library's;
  // anything else moved aside goes to the Trash.
  std::vector<std::string> library_hashes;
  TARNIX_TRY(const auto record, lm::load_library_skill(s.conn, plan.library_skill_id));
  if (record) library_hashes.push_back(record->content_hash);
  for (const auto& placement : plan.placements) {
    const fs::path& target = placement.target;
    s.steps.remove_copy_stagings_beside(target);
    TARNIX_TRY(const bool committed, has_row(s.conn, plan.library_skill_id, target, s.fs));
    const auto aside = s.steps.moved_aside(target);
    // A user's file is moved aside like any entry. A plan of an earlier
    // version copied it aside (copy_aside) while it stood at the target:
    // once it stands there still, or moved aside by the copy fallback, a
    // file aside is then just a copy of it, perhaps cut short.
    const auto backups = copy_fallback_backups(target, s);
    const bool file_stands = s.steps.type(target) == fs_seam::FileType::Regular;
    const auto drop_file_copies = [&] {
      for (const auto& entry : aside) {
        if (s.steps.type(entry) == fs_seam::FileType::Regular) s.steps.remove_all(entry);
      }
    };
    if (committed) {
      if (!backups.empty()) drop_file_copies();
      // The user's own file is never deleted: it goes to the Trash.
      for (const auto& backup : backups) s.steps.dispose(backup, target);
      for (const auto& entry : aside) {
        s.steps.dispose(entry, target, library_hashes, placement.links_are_users);
      }
      continue;
    }
    all_committed = false;
    if (file_stands) {
      drop_file_copies();
    } else if (!backups.empty()) {
      // The file itself goes back in place of what the fallback placed.
      s.steps.withdraw(target);
      if (!s.steps.exists(target)) s.steps.rename(backups.front(), target);
      drop_file_copies();
    } else if (!aside.empty()) {
      s.steps.put_back(target, aside);
    } else if (!placement.existed) {
      s.steps.withdraw(target);
    }
    for (auto it = placement.made_dirs.rbegin(); it != placement.made_dirs.rend(); ++it) {
      s.steps.remove_if_empty(*it);
    }
  }
  return s.close(all_committed);
}

}  // namespace

std::string to_json_text(const DeployPlan& plan) {
  StoredJson json = object_of_kind(kDeployPlanKind.name);
  json["librarySkillId"] = plan.library_skill_id;
  StoredJson placements = StoredJson::array();
  for (const auto& placement : plan.placements) {
    StoredJson item = StoredJson::object();
    item["target"] = path_value(placement.target);
    item["existed"] = placement.existed;
    item["madeDirs"] = paths_value(placement.made_dirs);
    // Written only when set: a plan without the user's link reads as before.
    if (placement.links_are_users) item["linksAreUsers"] = true;
    placements.push_back(std::move(item));
  }
  json["placements"] = std::move(placements);
  return dump(json);
}

Result<DeployPlan> read_deploy_plan(const json::Json& plan) {
  return json::read_record<DeployPlan>(
      plan, "DeployPlan",
      {
          required<&DeployPlan::library_skill_id>("librarySkillId"),
          required<&DeployPlan::placements>("placements"),
      });
}

constinit const PlanKind kDeployPlanKind{"deploy", settle_as<DeployPlan, read_deploy_plan, settle>};

}  // namespace tarnix::library::recovery
