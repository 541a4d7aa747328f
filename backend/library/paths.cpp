/*
 * Builds and checks paths from library-relative names. validate_rel_segment is the base rule:
 * entity_path, validate_workspace_id and space_rel_path apply it and replace its error with one
 * naming their own input. The two link checks share absolute_link_target and differ in what
 * follows: link_points_to_entity compares path components as written, while space_link_back_target
 * resolves the target on disk first.
 */
#include "library/paths.h"

#include <optional>

#include "records/path_parts.h"
#include "util/fs_seam.h"

namespace tarnix::library {
namespace {

namespace fs = std::filesystem;

// The link's stored target, a relative one joined to the link's parent.
std::optional<fs::path> absolute_link_target(const fs::path& link) {
  auto target = fs_seam::real_fs().read_link(link);
  if (!target) return std::nullopt;
  if (target->is_absolute()) return *target;
  auto parent = records::path_parts::parent_of(link);
  if (!parent) return std::nullopt;
  // The join is not normalized: link "/a/b/x" with target "../s/y" gives "/a/b/../s/y".
  return *parent / *target;
}

}  // namespace

Result<void> validate_rel_segment(std::string_view segment) {
  // The explicit length 4 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it.
  if (segment.empty() || segment == "." || segment == ".." ||
      segment.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return Err(ErrorCode::InvalidPathSegment, {{"segment", std::string(segment)}},
               "非法路径段: " + std::string(segment));
  }
  return Ok();
}

Result<fs::path> entity_path(const fs::path& root, std::string_view rel_path) {
  if (rel_path.empty()) return Err("rel_path 为空");
  fs::path out = root;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rel_path.find('/', start);
    const std::string_view piece = rel_path.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!validate_rel_segment(piece)) return Err("非法 rel_path: " + std::string(rel_path));
    out /= std::string(piece);
    if (end == std::string_view::npos) break;
    // For "a/" the next start is 2, equal to the size, so substr gives an empty piece and the path
    // is refused instead of losing its trailing slash.
    start = end + 1;
  }
  return out;
}

Result<void> validate_workspace_id(std::string_view workspace_id) {
  if (workspace_id.starts_with('.') || !validate_rel_segment(workspace_id)) {
    return Err(ErrorCode::InvalidWorkspaceId, {{"id", std::string(workspace_id)}},
               "非法 workspace_id: " + std::string(workspace_id));
  }
  return Ok();
}

Result<std::string> space_rel_path(std::string_view workspace_id, std::string_view slug) {
  TARNIX_CHECK(validate_workspace_id(workspace_id));
  if (!validate_rel_segment(slug)) {
    return Err(ErrorCode::InvalidSlug, {{"slug", std::string(slug)}},
               "非法 slug: " + std::string(slug));
  }
  std::string out(kSpacesDir);
  out += '/';
  out += workspace_id;
  out += '/';
  out += slug;
  return out;
}

fs::path snapshots_dir(const fs::path& root) {
  return records::path_parts::parent_of(root).value_or(root) / std::string(kSnapshotsDir);
}

Result<fs::path> snapshot_path(const fs::path& root, std::string_view name) {
  const fs::path dir = snapshots_dir(root);
  if (auto made = fs_seam::real_fs().open_working_dir(dir); !made) {
    // A refused link is passed on unchanged so that its error code survives; other failures are
    // wrapped in text naming the directory.
    if (made.error().code() == ErrorCode::WorkingDirIsLink) return Err(std::move(made).error());
    return Err("无法创建快照目录 " + dir.string() + ": " + made.error().reason());
  }
  return dir / std::string(name);
}

Result<void> refuse_linked_spaces_dir(const fs::path& entity, fs_seam::FileSystem& fs) {
  // The shape is judged from the path alone: "/r/.spaces/w/s" climbs to "/r/.spaces" and is
  // checked, while for "/r/skills/s" the second parent is "/r", so it passes without a status
  // read.
  const auto workspace_dir = records::path_parts::parent_of(entity);
  if (!workspace_dir) return Ok();
  const auto spaces_dir = records::path_parts::parent_of(*workspace_dir);
  if (!spaces_dir || records::path_parts::name_of(*spaces_dir) != std::string(kSpacesDir)) {
    return Ok();
  }
  auto status = fs.lstat(*spaces_dir);
  if (!status) return Err(std::move(status).error());
  if (status->exists() && !status->is_directory()) {
    return Err(fs_seam::working_dir_is_link(*spaces_dir));
  }
  return Ok();
}

bool link_points_to_entity(const fs::path& link, const fs::path& entity_dir) {
  const auto target = absolute_link_target(link);
  if (!target) return false;
  // The target itself is not looked up, so a link still matches after its entity directory is
  // gone.
  return records::path_parts::same_components(*target, entity_dir);
}

bool space_link_back_target(const fs::path& root, const fs::path& link) {
  const auto target = absolute_link_target(link);
  if (!target) return false;
  const auto resolved = fs_seam::real_fs().canonicalize(*target);
  if (!resolved) return false;
  return records::path_parts::starts_with_components(*resolved, root / std::string(kSpacesDir));
}

}  // namespace tarnix::library
