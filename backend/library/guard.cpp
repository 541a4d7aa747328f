/*
 * Reads what lies at a deployment path as a TargetState, and lets that state settle the
 * deployment's health, whether an operation may replace the target, and how the target is removed.
 * classify_target does the reading through the FileSystem seam; preflight_replace and
 * link_deployment_status then decide from the state alone, without touching the disk.
 * symlink_points_to and classify_target share link_points_to, so both judge a link by the same
 * rule. ensure_dst_not_inside_src uses no state and examines its two paths itself, so it has to be
 * called besides the others.
 */
#include "library/guard.h"

#include <ostream>
#include <string>

#include "records/path_parts.h"
#include "records/portable_path.h"

namespace tarnix::library::guard {

namespace fs = std::filesystem;
using fs_seam::FileType;

namespace {

// The link's stored target, a relative one joined (unnormalised) to the
// link's parent directory; none when the link cannot be read.
std::optional<fs::path> resolved_link_target(const fs::path& link, fs_seam::FileSystem& fs) {
  auto target = fs.read_link(link);
  if (!target) return std::nullopt;
  if (target->is_absolute()) return *target;
  // The ".." parts stay in the result: link /a/b/x with stored target "../lib/x" gives
  // /a/b/../lib/x. That differs in components from /a/lib/x, so link_points_to then needs its
  // canonical comparison to see them as one place.
  return records::path_parts::parent_of(link).value_or(fs::path()) / *target;
}

// symlink_points_to for a path already known to be a link.
bool link_points_to(const fs::path& link, const fs::path& expected, fs_seam::FileSystem& fs) {
  const auto target = resolved_link_target(link, fs);
  if (!target) return false;
  if (records::path_parts::same_components(*target, expected)) return true;
  auto canonical_target = fs.canonicalize(*target);
  if (!canonical_target) return false;
  auto canonical_expected = fs.canonicalize(expected);
  if (!canonical_expected) return false;
  return records::path_parts::same_components(*canonical_target, *canonical_expected);
}

}  // namespace

std::string_view debug_name(TargetState state) {
  switch (state) {
    case TargetState::Absent:
      return "Absent";
    case TargetState::LinkToSource:
      return "LinkToSource";
    case TargetState::ForeignLink:
      return "ForeignLink";
    case TargetState::RealDir:
      return "RealDir";
    case TargetState::RealFile:
      return "RealFile";
  }
  // Each enumerator returns inside the switch, so only a value cast from outside the enum gets
  // here. With no default label, a compiler that warns about unhandled enumerators can point at
  // this switch when a state is added.
  return "RealFile";
}

records::DeploymentStatus link_deployment_status(TargetState state, ForeignLinkReach reach) {
  switch (state) {
    case TargetState::Absent:
      return records::DeploymentStatus::TargetMissing;
    case TargetState::LinkToSource:
      return records::DeploymentStatus::Ok;
    case TargetState::ForeignLink:
      switch (reach) {
        case ForeignLinkReach::LibraryContent:
          return records::DeploymentStatus::Ok;
        case ForeignLinkReach::SkillFolder:
          return records::DeploymentStatus::LinkReplaced;
        case ForeignLinkReach::Nowhere:
          // Leaves the inner switch only, so control lands on LinkBroken just below. The break for
          // RealDir and RealFile leaves the outer switch and lands on LinkReplaced.
          break;
      }
      return records::DeploymentStatus::LinkBroken;
    case TargetState::RealDir:
    case TargetState::RealFile:
      break;
  }
  return records::DeploymentStatus::LinkReplaced;
}

std::ostream& operator<<(std::ostream& out, TargetState state) {
  return out << debug_name(state);
}

std::ostream& operator<<(std::ostream& out, const ReplacePolicy& policy) {
  switch (policy.kind) {
    case ReplacePolicy::Strict:
      return out << "Strict";
    case ReplacePolicy::Recorded:
      return out << "Recorded(" << policy.mode.debug_name() << ")";
    case ReplacePolicy::Adopt:
      return out << "Adopt";
    case ReplacePolicy::Force:
      return out << "Force";
  }
  return out;
}

Result<TargetState> classify_target(const fs::path& path, const std::optional<fs::path>& expected,
                                    fs_seam::FileSystem& fs) {
  auto status = fs.lstat(path);
  // Absence comes as a successful status of type Missing, so an error here means the state is
  // unknown. Reporting it as Absent would let preflight_replace pass a target nobody has seen.
  if (!status) {
    return Err("无法读取目标 " + path.string() + ": " + status.error().reason());
  }
  switch (status->type) {
    case FileType::Missing:
      return TargetState::Absent;
    case FileType::Directory:
      return TargetState::RealDir;
    case FileType::Symlink:
      // `expected` is tested before it is dereferenced. link_points_to reports its own errors as
      // false, so a link whose stored target cannot be read becomes ForeignLink, not a failure.
      return expected && link_points_to(path, *expected, fs) ? TargetState::LinkToSource
                                                             : TargetState::ForeignLink;
    case FileType::Regular:
    case FileType::Other:
      return TargetState::RealFile;
  }
  return TargetState::RealFile;
}

Result<void> preflight_replace(TargetState state, ReplacePolicy policy) {
  // The kind must be tested along with the mode, because strict(), adopt() and force() carry Copy
  // as a filler. By mode alone, Strict would count as a recorded copy and be allowed to replace a
  // real directory.
  const bool recorded_copy =
      policy.kind == ReplacePolicy::Recorded && policy.mode == records::DeploymentMode::Copy;
  const bool recorded_link =
      policy.kind == ReplacePolicy::Recorded && policy.mode == records::DeploymentMode::Symlink;
  const bool adopt_or_force =
      policy.kind == ReplacePolicy::Adopt || policy.kind == ReplacePolicy::Force;
  switch (state) {
    case TargetState::Absent:
    case TargetState::LinkToSource:
      return Ok();
    case TargetState::ForeignLink:
      // A recorded mode covers only its own kind of leftover: Recorded(Symlink) passes here but is
      // refused for RealDir, and Recorded(Copy) the other way round.
      if (recorded_link || adopt_or_force) return Ok();
      return Err(ErrorCode::TargetForeignLink, {}, "目标是外部链接，部署记录未授权替换");
    case TargetState::RealDir:
      if (recorded_copy || adopt_or_force) return Ok();
      return Err(ErrorCode::TargetRealDir, {}, "目标是真实目录，无法证明属于本应用，拒绝覆盖");
    case TargetState::RealFile:
      // Adopt is left out on purpose of the states it may take. Even after Force passes here,
      // remove_classified_target refuses a real file, so the caller needs another way to clear it.
      if (policy.kind == ReplacePolicy::Force) return Ok();
      return Err(ErrorCode::TargetRealFile, {}, "目标是真实文件，本应用从不部署裸文件，拒绝操作");
  }
  return Err(ErrorCode::TargetRealFile, {}, "目标是真实文件，本应用从不部署裸文件，拒绝操作");
}

bool symlink_points_to(const fs::path& link, const fs::path& expected, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(link);
  if (!status || !status->is_symlink()) return false;
  return link_points_to(link, expected, fs);
}

// Acts on `state` without reading the path again, so it must be the fresh result of
// classify_target for this same path. The state picks between removing a single entry and removing
// a whole tree.
Result<void> remove_classified_target(const fs::path& path, TargetState state,
                                      fs_seam::FileSystem& fs) {
  switch (state) {
    case TargetState::Absent:
      return Ok();
    case TargetState::LinkToSource:
    case TargetState::ForeignLink:
      if (auto removed = fs.remove(path); !removed) {
        return Err("无法移除链接 " + path.string() + ": " + removed.error().reason());
      }
      return Ok();
    case TargetState::RealDir:
      if (auto removed = fs.remove_all(path); !removed) {
        return Err("无法移除目录 " + path.string() + ": " + removed.error().reason());
      }
      return Ok();
    case TargetState::RealFile:
      return Err("拒绝移除真实文件 " + path.string());
  }
  return Err("拒绝移除真实文件 " + path.string());
}

Result<void> ensure_dst_not_inside_src(const fs::path& src, const fs::path& dst,
                                       fs_seam::FileSystem& fs) {
  // Runs before any disk access, so a pair naming one path gets this message even when that path
  // does not exist.
  if (records::path_parts::same_components(src, dst)) {
    return Err("源与目标为同一路径 " + src.string() + "，拒绝操作");
  }
  auto canonical_src = fs.canonicalize(src);
  if (!canonical_src) {
    return Err("源 " + src.string() + " 不存在或不可访问: " + canonical_src.error().reason());
  }

  // A failed lstat counts as "not a link": canonicalize is still tried, and the parent route below
  // remains if that fails too.
  std::optional<fs::path> resolved;
  auto own = fs.lstat(dst);
  const bool is_link = own && own->is_symlink();
  if (!is_link) {
    if (auto canonical = fs.canonicalize(dst)) resolved = std::move(*canonical);
  }
  // Serves links and targets not created yet. If /p is a link to /q, dst /p/skills/new resolves to
  // /q/skills/new, which can be compared with the canonical source although nothing exists there.
  if (!resolved) {
    const auto parent = records::path_parts::parent_of(dst);
    const auto name = records::path_parts::name_of(dst);
    if (!parent || !name) return Ok();
    auto canonical_parent = fs.canonicalize(*parent);
    if (!canonical_parent) return Ok();
    resolved = *canonical_parent / *name;
  }

  // By directory identity as well as by path: a bind mount reaches the same
  // directory under another resolved path. A link at `dst` is never
  // followed: its parent is what holds it.
  const fs::path dst_holder = is_link ? resolved->parent_path() : *resolved;
  if (records::path_parts::starts_with_components(*resolved, *canonical_src) ||
      records::lies_within_by_identity(dst_holder, *canonical_src)) {
    return Err("目标 " + dst.string() + " 位于源 " + src.string() +
               " 内部，拒绝操作以避免无限递归");
  }
  // The reverse nesting: with src /p/skills/a and dst /p/skills, clearing dst would delete the
  // source with it. The identity test is limited to a real directory at dst, since removing a link
  // leaves what it points to alone, and an absent dst holds nothing. `own` is checked before use
  // because the lstat may have failed.
  if (records::path_parts::starts_with_components(*canonical_src, *resolved) ||
      (!is_link && own && own->is_directory() &&
       records::lies_within_by_identity(*canonical_src, *resolved))) {
    return Err("源 " + src.string() + " 位于目标 " + dst.string() + " 内部，拒绝操作以避免误删源");
  }
  return Ok();
}

}  // namespace tarnix::library::guard
