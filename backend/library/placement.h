// The placement protocol: how the library engine puts a new entry where an
// old one may stand so that a failure before the database commit leaves the
// machine as it was. Ingest, the deployment commands and the link
// deployment follow it; the start-up recovery finishes it from the journal
// after a crash.
//
// The steps, in order:
//  1. make the missing directories the placement needs (make_missing_dirs),
//     remembering each one made; when the writing step makes them itself,
//     note what missing_dirs answers in PlacementWork::made_dirs first;
//  2. move the old entry aside beside itself (move_aside), under
//     ".tarnix-deploy-old-{uuid}-{name}" (library::deploy::stage_removal
//     with kDeployOldPrefix);
//  3. write the new entry and note it in PlacementWork::placed;
//  4. commit the database change;
//  5. discard what was moved aside (finish_placement).
// Discarding deletes only what the library can write again (see
// deploy::is_library_content); anything else that was moved aside goes to
// the freedesktop Trash (platform/trash.h), and move_aside refuses up front
// when no trash could take it.
// A failure anywhere before the commit calls undo_placement, which promises:
// every new entry noted is removed, everything moved aside returns to its
// place (newest first), and the directories the placement made are removed
// again when empty (deepest first); directories that stood before are never
// removed. Undo and discard ignore their own failures, so an entry that
// cannot be put back stays under its hidden name, never lost.
//
// Every change goes through the given FileSystem. No lock is taken here.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library/deploy/mechanics.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::placement {

// What one placement has changed so far.
struct PlacementWork {
  // Directories made for the placement, outermost first.
  std::vector<std::filesystem::path> made_dirs;
  // Old entries moved aside, in the order they were moved.
  std::vector<deploy::StagedPath> aside;
  // New entries written at their targets.
  std::vector<std::filesystem::path> placed;
  // Content hashes the library can write again at these targets (the
  // entity's, what a recorded deployment there holds): an old directory
  // holding exactly one of them is deleted when discarded, not trashed
  // (deploy::is_library_content). Set before move_aside.
  std::vector<std::string> library_hashes;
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
// (library::deploy::stage_removal) and appends it to `work.aside`; nothing
// when the target is empty. The error of stage_removal is returned
// unchanged, with nothing moved; so is deploy::ensure_disposable's refusal (judged
// with `work.library_hashes`), after the entry is moved back.
Result<void> move_aside(const std::filesystem::path& target, PlacementWork& work,
                        fs_seam::FileSystem& fs);

// The entries move_aside left beside `target` (named ".tarnix-deploy-old-",
// a UUID, "-" and the target's name as stage_removal writes it), in name
// order; none when the directory cannot be listed. Changes nothing.
std::vector<std::filesystem::path> moved_aside_entries(const std::filesystem::path& target,
                                                       fs_seam::FileSystem& fs);

// Undoes a placement that failed before its commit: removes each entry in
// `work.placed` that is still there (a link or file unlinked, a directory
// with its contents), runs `put_back_own` when given (the caller's own step,
// such as moving content it took from elsewhere back), moves everything in
// `work.aside` back (newest first) and removes the directories made (deepest
// first, only when empty). Every error is ignored.
void undo_placement(const PlacementWork& work, fs_seam::FileSystem& fs,
                    const std::function<void()>& put_back_own = {});

// After the commit: disposes of everything moved aside (deploy::dispose, with
// `work.library_hashes`) and answers where entries went in the Trash; an
// entry that cannot be disposed of is left behind and only logged as a
// warning.
std::vector<std::filesystem::path> finish_placement(const PlacementWork& work,
                                                    fs_seam::FileSystem& fs);

}  // namespace tarnix::library::placement
