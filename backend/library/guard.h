// The target guard: what lies at a deployment target, and whether the
// operation at hand may replace it.
//
// Every write into an agent skills directory, a project skills directory or
// the library asks the guard first, in this order: classify_target,
// preflight_replace with the operation's policy, ensure_dst_not_inside_src,
// then move the old target aside (or remove_classified_target), then write.
// The guard keeps no state; a classification holds only for the moment it is
// made. Only remove_classified_target changes anything, and it never removes
// a real file.
//
// Paths in error texts are the caller's paths in display form; a system
// error is the seam's system error text (the seam error's reason()).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::guard {

// What lies at a target path (its own metadata, a final link not followed).
enum class TargetState : std::uint8_t {
  Absent,        // nothing exists at the path
  LinkToSource,  // a symbolic link that points to the expected entity
  ForeignLink,   // any other link, dangling ones and every link without an expected entity
  RealDir,       // a real directory
  RealFile,      // anything else: a regular file, a FIFO, a socket, a device node
};

// "Absent", "LinkToSource", "ForeignLink", "RealDir", "RealFile": the form
// written into user-facing texts that name a state.
std::string_view debug_name(TargetState state);
std::ostream& operator<<(std::ostream& out, TargetState state);

// Where a ForeignLink at a link deployment's target leads.
enum class ForeignLinkReach : std::uint8_t {
  Nowhere,         // dangling, unreadable, or to something that is no skill folder
  LibraryContent,  // a library directory holding the entity's very content
  SkillFolder,     // a skill folder (a directory with a SKILL.md) outside the library
};

// The health of a link deployment whose target is in `state`: Absent gives
// TargetMissing, LinkToSource Ok, RealDir and RealFile LinkReplaced. A
// ForeignLink is judged by `reach`: to the library's own content Ok (the
// placement stands), to a skill folder outside the library LinkReplaced
// (another skills tool put its own folder in the slot: it works), otherwise
// LinkBroken.
records::DeploymentStatus link_deployment_status(
    TargetState state, ForeignLinkReach reach = ForeignLinkReach::Nowhere);

// Which target states an operation may replace.
struct ReplacePolicy {
  enum Kind : std::uint8_t {
    Strict,    // only an empty slot or a link already pointing to the entity
    Recorded,  // a recorded deployment owns the target: also what it left (see `mode`)
    Adopt,     // the target is taken into the library: also foreign links and real directories
    Force,     // the user confirmed: everything, a real file included
  };
  Kind kind = Strict;
  // The recorded deployment's mode; meaningful for Recorded only. Copy also
  // allows a real directory, Symlink also a foreign link.
  records::DeploymentMode mode = records::DeploymentMode::Copy;

  static constexpr ReplacePolicy strict() { return {Strict, records::DeploymentMode::Copy}; }
  static constexpr ReplacePolicy recorded(records::DeploymentMode m) { return {Recorded, m}; }
  static constexpr ReplacePolicy adopt() { return {Adopt, records::DeploymentMode::Copy}; }
  static constexpr ReplacePolicy force() { return {Force, records::DeploymentMode::Copy}; }

  // Policies compare by kind, and by mode for Recorded only.
  friend constexpr bool operator==(const ReplacePolicy& a, const ReplacePolicy& b) {
    return a.kind == b.kind && (a.kind != Recorded || a.mode == b.mode);
  }
};

// "Strict", "Recorded(Copy)", "Recorded(Symlink)", "Adopt", "Force".
std::ostream& operator<<(std::ostream& out, const ReplacePolicy& policy);

// Classifies `path` from its own metadata. A link is LinkToSource when
// `expected` is given and symlink_points_to(path, *expected) holds, else
// ForeignLink. Fails with "无法读取目标 {path}: {error}" when the metadata
// cannot be read for another reason than absence. Changes nothing.
Result<TargetState> classify_target(const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& expected,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Success when `policy` allows replacing `state`, else one of the fixed
// refusal texts (they name no path):
//   ForeignLink "目标是外部链接，部署记录未授权替换" (allowed by Recorded(symlink), Adopt, Force)
//   RealDir     "目标是真实目录，无法证明属于本应用，拒绝覆盖" (allowed by Recorded(copy), Adopt,
//   Force) RealFile    "目标是真实文件，本应用从不部署裸文件，拒绝操作" (allowed by Force only)
// Absent and LinkToSource always pass. Touches no file.
Result<void> preflight_replace(TargetState state, ReplacePolicy policy);

// True when `link` is a symbolic link whose target is `expected`: the stored
// target (a relative one joined, unnormalised, to the link's parent) equals
// `expected` component by component (repeated and trailing separators and
// inner "." do not count, ".." does), or else both canonicalise to the same
// path. So a dangling link whose text is exactly `expected` counts; one that
// reaches it by another route counts only while both exist. Never fails:
// every error is false.
bool symlink_points_to(const std::filesystem::path& link, const std::filesystem::path& expected,
                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// Removes what classify_target found at `path`: Absent nothing; a link
// itself, never its target ("无法移除链接 {path}: {error}"); a real directory
// with all its contents ("无法移除目录 {path}: {error}", what was removed
// before the failure stays removed). RealFile is always refused with
// "拒绝移除真实文件 {path}".
Result<void> remove_classified_target(const std::filesystem::path& path, TargetState state,
                                      fs_seam::FileSystem& fs = fs_seam::real_fs());

// Refuses a source/destination pair that is the same path or nested:
//   "源与目标为同一路径 {src}，拒绝操作" (equal component by component, checked first)
//   "源 {src} 不存在或不可访问: {error}" (src cannot be canonicalised)
//   "目标 {dst} 位于源 {src} 内部，拒绝操作以避免无限递归"
//   "源 {src} 位于目标 {dst} 内部，拒绝操作以避免误删源"
// `dst` is resolved without following a link at `dst` itself: a link, or a
// path that cannot be canonicalised, is judged by its canonical parent
// joined with its name; when even that is impossible the nesting test is
// skipped. Nesting is judged by path and by directory identity
// (records::lies_within_by_identity), so a place reached through a bind
// mount of the source is inside it too. Changes nothing.
Result<void> ensure_dst_not_inside_src(const std::filesystem::path& src,
                                       const std::filesystem::path& dst,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::guard
