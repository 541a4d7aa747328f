// Working steps shared by the deployment commands around one placement:
// making the directories a placement needs so that a failed placement can
// take them away again, and putting an old target back or discarding it
// once the placement is committed.
//
// The protocol: check the target, make missing directories, move the old
// target aside (library::deploy::stage_removal), write the new placement,
// commit the database change, then discard what was moved aside
// (finish_placement); on any failure before the commit undo_placement
// removes the new placement, moves the old target back and removes the
// directories made. Every change goes through the given FileSystem.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::commands::library::placement {

// What one placement changed besides writing its new entry.
struct PlacementWork {
  // Directories created for the placement, outermost first.
  std::vector<std::filesystem::path> made_dirs;
  // The old target and where it was moved aside, when there was one.
  std::optional<std::filesystem::path> target;
  std::optional<std::filesystem::path> staged;
};

// The directories missing at and above `dir`, outermost first: what
// make_missing_dirs would create. A status that cannot be read ends the
// walk. Changes nothing.
std::vector<std::filesystem::path> missing_dirs(const std::filesystem::path& dir,
                                                fs_seam::FileSystem& fs);

// Creates `dir` and its missing parents one level at a time, and appends
// each directory it created to `work.made_dirs`. An existing directory (or
// link to one) needs nothing. On failure the directories it made are removed
// again and the error is "无法创建目标目录 {dir}: {system error}".
Result<void> make_missing_dirs(const std::filesystem::path& dir, PlacementWork& work,
                               fs_seam::FileSystem& fs);

// Moves whatever is at `target` aside beside it under ".tarnix-deploy-old-"
// (library::deploy::stage_removal) and remembers it in `work`; nothing when
// the target is empty. The error of stage_removal is returned unchanged.
Result<void> move_aside(const std::filesystem::path& target, PlacementWork& work,
                        fs_seam::FileSystem& fs);

// Undoes a placement that failed before its commit: removes the entry at
// `placed` when one is given and something is there, moves the old target
// back and removes the directories made (deepest first, only when empty).
// Every error is ignored.
void undo_placement(const std::optional<std::filesystem::path>& placed, const PlacementWork& work,
                    fs_seam::FileSystem& fs);

// After the commit: discards the old target moved aside; a failure leaves it
// behind and is only logged as a warning.
void finish_placement(const PlacementWork& work, fs_seam::FileSystem& fs);

}  // namespace tarnix::commands::library::placement
