// Where library entities live under the library root, and the few checks on
// entity directories and on links that point into the library.
//
// Relative paths of entities always use "/" as separator: a flat entity's is
// its slug, a space entity's is ".spaces/<workspaceId>/<slug>". Snapshots go
// to ".tarnix-snapshots" beside the root.
//
// Only refuse_linked_spaces_dir, link_points_to_entity, space_link_back_target
// and snapshot_path touch the file system; nothing here touches the
// database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "content/availability.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library {

// Name of the directory, inside the root, that holds the space entities.
inline constexpr std::string_view kSpacesDir = ".spaces";
// Name of the snapshot directory beside the root.
inline constexpr std::string_view kSnapshotsDir = ".tarnix-snapshots";

// One segment of a relative path. Refused (code InvalidPathSegment) when
// empty, "." or "..", or holding "/", "\", ":" or a NUL byte anywhere, so a
// segment can never add or climb path levels. Names beginning with "." and
// names holding ".." (such as "a..b") pass.
Result<void> validate_rel_segment(std::string_view segment);

// The entity directory: `root` joined with every "/"-separated piece of
// `rel_path` (empty pieces kept, so a leading, trailing or doubled "/" is
// refused). Fails with "rel_path 为空" for an empty path and with
// "非法 rel_path: {rel_path}" when any piece fails validate_rel_segment.
// Touches no file.
Result<std::filesystem::path> entity_path(const std::filesystem::path& root,
                                          std::string_view rel_path);

// A workspace id that may name a space directory: refused with
// "非法 workspace_id: {id}" (code InvalidWorkspaceId) when it begins with
// "." or fails validate_rel_segment.
Result<void> validate_workspace_id(std::string_view workspace_id);

// ".spaces/<workspace_id>/<slug>". Fails as validate_workspace_id does, then with
// "非法 slug: {slug}" (code InvalidSlug) when the slug fails it (a slug may
// begin with ".").
Result<std::string> space_rel_path(std::string_view workspace_id, std::string_view slug);

// The directory of the spaces is the app's own, never followed: when
// `entity` is "{dir}/.spaces/{workspaceId}/{slug}", "{dir}/.spaces" must be
// a real directory or absent. A symbolic link there, whatever it leads to,
// or anything else but a directory is refused with
// fs_seam::working_dir_is_link (code WorkingDirIsLink, detail "path",
// "工作目录 {dir} 是符号链接，已拒绝使用"), so that nothing is moved into,
// written to or linked at a place outside the library through it. (A
// workspace's own directory below it may be a link the user made, to keep
// that space on another volume.) A status that cannot be read fails with
// the seam's error. Any other entity passes. Reads one status (links not
// followed).
Result<void> refuse_linked_spaces_dir(const std::filesystem::path& entity, fs_seam::FileSystem& fs);

// The snapshot directory: the root's parent joined with ".tarnix-snapshots"
// (the root itself stands in for a parent it lacks). Touches no file.
std::filesystem::path snapshots_dir(const std::filesystem::path& root);

// Creates snapshots_dir(root) with missing parents, and returns it joined
// with `name` (not created). Fails with
// "无法创建快照目录 {dir}: {system error}".
Result<std::filesystem::path> snapshot_path(const std::filesystem::path& root,
                                            std::string_view name);

// What stands at an entity's directory (content/availability.h).
using content::entity_availability;
using content::EntityAvailability;

// True when `link` is a symbolic link whose stored target (a relative target
// joined to the link's parent) equals `entity_dir` component by component:
// repeated and trailing separators and inner "." components do not count;
// ".." and further links are not resolved. False when `link` is no link,
// cannot be read or has no parent.
bool link_points_to_entity(const std::filesystem::path& link,
                           const std::filesystem::path& entity_dir);

// True when `link` is a symbolic link whose target (made absolute as in
// link_points_to_entity) resolves fully (links, "." and "..") to a path
// inside `root`/.spaces, compared component by component; `root` is used as
// given. False on any failure, e.g. a target that does not exist.
bool space_link_back_target(const std::filesystem::path& root, const std::filesystem::path& link);

}  // namespace tarnix::library
