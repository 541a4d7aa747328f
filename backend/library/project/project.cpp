#include "library/project/project.h"
#include "library/collision.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/store.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/os_error.h"
#include "util/sys_path.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::project {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace placement = library::placement;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentRecord;
using records::DeploymentStatus;
using records::LibrarySkillRecord;

namespace {

constexpr std::string_view kOccupiedText = "项目技能目标被真实文件或外部链接占用，拒绝覆盖";

// `path` with its links resolved as far as it exists: the canonical form of
// its longest existing ancestor joined with the rest as written.
fs::path resolved_as_far_as_exists(const fs::path& path, fs_seam::FileSystem& fs) {
  fs::path head = path;
  std::vector<fs::path> rest;
  while (true) {
    if (auto canonical = fs.canonicalize(head)) {
      fs::path out = *canonical;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
      return out;
    }
    if (!head.has_relative_path()) return path;
    rest.push_back(head.filename());
    head = head.parent_path();
  }
}

DeploymentRecord project_row(const LibrarySkillRecord& record, std::string target_path,
                             std::string_view project_root, std::string_view project_id,
                             DeploymentStatus status) {
  DeploymentRecord row;
  const std::string now = timefmt::rfc3339_now();
  row.id = uuid::uuid_v4();
  row.library_skill_id = record.id;
  row.target_path = std::move(target_path);
  row.scope = records::DeploymentScope::Project;
  row.project_id = std::string(project_id);
  row.project_root = std::string(project_root);
  row.mode = records::DeploymentMode::Copy;
  row.deployed_hash = record.content_hash;
  row.health_status = status;
  row.last_checked_at = now;
  row.created_at = now;
  row.updated_at = now;
  return row;
}

// Status of an existing project row from what is at its target now.
ProjectLinkResult existing_placement(const DeploymentRecord& row,
                                     const LibrarySkillRecord& record) {
  std::optional<std::string> current;
  if (auto manifest = content::build_manifest(fs::path(row.target_path))) {
    current = std::move(manifest->content_hash);
  }
  return ProjectLinkResult{row.id, row.target_path,
                           library::store::derive_copy_deployment_status(row.deployed_hash, current,
                                                                         record.content_hash)};
}

// Records the real directory at `target` as the project's copy, unchanged.
Result<ProjectLinkResult> tie_directory(db::Connection& conn, const LibrarySkillRecord& record,
                                        const fs::path& target, std::string_view project_root,
                                        std::string_view project_id) {
  auto manifest = content::build_manifest(target);
  if (!manifest) {
    return Err(
        std::move(manifest).error().with_context("无法读取项目技能 " + target.string() + ": "));
  }
  const DeploymentStatus status = library::store::derive_copy_deployment_status(
      record.content_hash, manifest->content_hash, record.content_hash);
  DeploymentRecord row =
      project_row(record, records::portable_path_string(target), project_root, project_id, status);
  TARNIX_CHECK(db::to_result(lm::insert_deployment(conn, row)));
  return ProjectLinkResult{row.id, row.target_path, status};
}

// Writes a fresh copy of the entity into the empty slot (or over a link to
// the entity) and records it; a failure leaves the slot as it was.
Result<ProjectLinkResult> copy_into_slot(db::Connection& conn, const LibrarySkillRecord& record,
                                         const fs::path& entity_dir, const fs::path& skills_dir,
                                         const fs::path& target, TargetState state,
                                         std::string_view project_root, std::string_view project_id,
                                         fs_seam::FileSystem& fs) {
  TARNIX_CHECK(library::guard::preflight_replace(state, ReplacePolicy::strict()));
  watcher::suppress_self_write_echo({target});

  placement::PlacementWork work;
  TARNIX_CHECK(placement::make_missing_dirs(skills_dir, work, fs));
  if (state != TargetState::Absent) {
    if (auto aside = placement::move_aside(target, work, fs); !aside) {
      placement::undo_placement(work, fs);
      return Err(std::move(aside).error());
    }
  }
  auto copied = library::deploy::deploy_copy_from_library(entity_dir, skills_dir, record.slug, fs);
  if (!copied) {
    placement::undo_placement(work, fs);
    return Err(std::move(copied).error());
  }
  DeploymentRecord row = project_row(record, records::portable_path_string(*copied), project_root,
                                     project_id, DeploymentStatus::Ok);
  if (auto inserted = lm::insert_deployment(conn, row); !inserted) {
    work.placed.push_back(*copied);
    placement::undo_placement(work, fs);
    return Err(inserted.error().to_error());
  }
  placement::finish_placement(work, fs);
  return ProjectLinkResult{row.id, row.target_path, DeploymentStatus::Ok};
}

}  // namespace

void to_json(json::Json& out, const ProjectLinkResult& result) {
  out = json::Json::object();
  out["deploymentId"] = result.deployment_id;
  out["targetPath"] = result.target_path;
  out["status"] = result.status.as_str();
}

Result<ProjectLinkResult> link_project_skill_to_library_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view project_root, std::string_view project_id, std::string_view project_skills_dir,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err(library::record_missing());
  const LibrarySkillRecord& record = *loaded;
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, record.rel_path));
  // The slug names one directory inside the skills directory, never a path.
  TARNIX_CHECK(library::validate_rel_segment(record.slug));
  const fs::path skills_dir{std::string(project_skills_dir)};
  const fs::path target = skills_dir / record.slug;

  TARNIX_TRY(auto existing,
             db::to_result(lm::find_project_deployment(conn, record.id, project_root)));
  if (existing) return existing_placement(*existing, record);
  // The same slot may already be recorded under another text: a skills
  // directory that links to another project's, or a root spelled "p/.".
  TARNIX_TRY(auto at_place, db::to_result(lm::load_deployment_by_path(
                                conn, records::portable_path_string(target))));
  if (at_place) {
    if (at_place->library_skill_id != record.id) {
      return Err(library::install_collision(at_place->library_skill_id));
    }
    return existing_placement(*at_place, record);
  }

  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity_dir, target, fs));
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity_dir, fs));
  switch (state) {
    case TargetState::ForeignLink:
    case TargetState::RealFile:
      return Err(ErrorCode::ProjectTargetOccupied, {}, std::string(kOccupiedText));
    case TargetState::RealDir:
      return tie_directory(conn, record, target, project_root, project_id);
    case TargetState::Absent:
    case TargetState::LinkToSource:
      break;
  }
  return copy_into_slot(conn, record, entity_dir, skills_dir, target, state, project_root,
                        project_id, fs);
}

Result<void> check_project_root(std::string_view root) {
  if (root.empty()) return Err("项目根不能为空");
  if (root.front() != '/') {
    // A value the page sent: the dispatcher cuts it where it is echoed.
    return Err(ErrorCode::ProjectRootNotAbsolute, {{"path", std::string(root)}},
               "项目根必须是绝对路径: " + std::string(root));
  }
  return Ok();
}

Result<void> check_project_root_reachable(std::string_view root) {
  const std::string text(root);
  int err = 0;
  struct stat st {};
  if (sys_path::refuse_nul(text)) {
    err = EINVAL;
  } else if (::stat(text.c_str(), &st) != 0) {
    // A plain path to a project not made yet is made with its skills
    // directory; one through "..", "." or a missing part cannot be.
    if (errno != ENOENT || !fs_read::lexically_canonical(text)) err = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    err = ENOTDIR;
  }
  if (err == 0) return Ok();
  const std::string shown = utf8::elide(root, json::kMaxEchoChars);
  const std::string reason = os_error::text(err);
  return Err(ErrorCode::ProjectRootUnavailable, {{"path", shown}, {"reason", reason}},
             "项目根目录不可用 " + shown + ": " + reason);
}

namespace {

// The identities (device, inode) of the library's own directories: the
// root, its entries, ".spaces", each space and each space's entries. A
// bind mount of any of them elsewhere is that directory all the same.
std::set<std::pair<dev_t, ino_t>> library_dir_identities(const fs::path& library_root) {
  std::set<std::pair<dev_t, ino_t>> ids;
  const auto add_dir = [&](const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.emplace(st.st_dev, st.st_ino);
  };
  const auto add_entries = [&](const fs::path& dir, auto&& each) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
      add_dir(it->path());
      each(it->path());
    }
  };
  if (sys_path::refuse_nul(library_root.native())) return ids;
  add_dir(library_root);
  add_entries(library_root, [](const fs::path&) {});
  add_entries(library_root / std::string(kSpacesDir),
              [&](const fs::path& space) { add_entries(space, [](const fs::path&) {}); });
  return ids;
}

// Whether `path`, or the part of it that exists, lies in one of the
// library's own directories judged by identity: each existing ancestor of
// the resolved path is compared with them.
bool lies_in_library_by_identity(const fs::path& path, const fs::path& library_root) {
  if (sys_path::refuse_nul(path.native())) return false;
  const auto ids = library_dir_identities(library_root);
  if (ids.empty()) return false;
  fs::path head = path;
  auto resolved = fs_read::resolve(head);
  while (!resolved) {
    if (!head.has_relative_path()) return false;
    head = head.parent_path();
    resolved = fs_read::resolve(head);
  }
  for (fs::path at = *resolved;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && ids.contains({st.st_dev, st.st_ino})) return true;
    if (at == at.parent_path() || at.empty()) return false;
  }
}

}  // namespace

Result<void> check_project_outside_library(std::string_view project_root,
                                           const fs::path& library_root, fs_seam::FileSystem& fs) {
  const fs::path skills_dir = fs::path(std::string(project_root)) / ".agents" / "skills";
  const fs::path resolved = resolved_as_far_as_exists(skills_dir, fs);
  const fs::path library = resolved_as_far_as_exists(library_root, fs);
  // By directory identity too: the library reached through a bind mount
  // resolves to another path and is the library all the same.
  if (records::path_parts::starts_with_components(resolved, library) ||
      records::lies_within_by_identity(skills_dir, library_root) ||
      lies_in_library_by_identity(skills_dir, library_root)) {
    return Err(ErrorCode::ProjectInsideLibrary, {{"path", skills_dir.string()}},
               "项目技能目录 " + skills_dir.string() + " 位于本地技能库内，不能作为项目部署目标");
  }
  return Ok();
}

}  // namespace tarnix::library::project
