// The placement protocol: how the library engine moves an entry aside and
// back, and puts a new entry where an old one may stand, so that a failure
// before the database commit leaves the machine as it was. Every command and
// engine step that moves an entry aside goes through here; the start-up
// recovery finishes it from the journal after a crash.
//
// The steps, in order:
//  1. make the missing directories the placement needs (make_missing_dirs),
//     remembering each one made; when the writing step makes them itself,
//     note what missing_dirs answers in PlacementWork::made_dirs first;
//  2. move the old entry aside beside itself (move_aside), under a hidden
//     name of one family: prefix, {uuid}, "-" and the entry's name
//     (".tarnix-deploy-old-{uuid}-{name}" unless the caller names another
//     of deploy's prefixes). A journaled operation draws the hidden names
//     first (draw_aside), records them in its plan, and then moves to
//     exactly those names (move_aside_as), so that a crash between the
//     journal write and the move leaves nothing the start-up cannot find;
//  3. write the new entry and note it in PlacementWork::placed;
//  4. commit the database change;
//  5. discard what was moved aside (finish_placement, or dispose_aside /
//     discard_aside when the caller reports failures in its own words).
// Discarding deletes only what the library can write again (see
// deploy::is_library_content); anything else that was moved aside goes to
// the freedesktop Trash (platform/trash.h), and move_aside refuses up front
// when no trash could take it. discard_aside deletes outright and is only
// for entries that are the library's by construction (its links, its own
// entity directory).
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
#include <optional>
#include <string>
#include <string_view>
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
  // A link moved aside is not the library's either (a user's own link at a
  // tool's slot that a forced placement replaces): it goes to the Trash like
  // a file. Set before move_aside.
  bool links_are_users = false;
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

// ---- Hidden names ----------------------------------------------------------
// An entry moved aside is named prefix + {uuid} + "-" + its final name, where
// prefix is one of the families in library/deploy/mechanics.h
// (kDeployOldPrefix, kUninstallPrefix, kLibraryRemovePrefix, ...) and {uuid} a
// fresh version-4 UUID; the start-up recovery and reconcile find stranded
// entries by these names, so they never change.

// The hidden name for moving `target` aside beside itself under `prefix`,
// drawn now: "<parent>/{prefix}{uuid}-{name}". "目标缺少父目录: {target}"
// when the target has no parent, "目标缺少目录名: {target}" when it has no
// final name. Touches no file.
Result<deploy::StagedPath> draw_aside(const std::filesystem::path& target, std::string_view prefix);

// As draw_aside, but into `dir` rather than beside the target (a whole
// entity moved into the backups directory beside the library root).
Result<deploy::StagedPath> draw_aside_in(const std::filesystem::path& target,
                                         const std::filesystem::path& dir, std::string_view prefix);

// A hidden working name with no name part, "<dir>/{prefix}{uuid}", drawn now
// (a staging, or a directory hidden just before it is deleted). Touches no
// file.
std::filesystem::path draw_working_name(const std::filesystem::path& dir, std::string_view prefix);

// ---- Moving aside and back -------------------------------------------------

// Moves whatever is at `target` aside beside it under `prefix`
// (library::deploy::stage_removal) and appends it to `work.aside`; nothing
// when the target is empty. deploy::ensure_disposable's refusal (judged
// with `work.library_hashes` before anything moves) and the error of
// stage_removal are returned unchanged, with nothing moved.
Result<void> move_aside(const std::filesystem::path& target, PlacementWork& work,
                        fs_seam::FileSystem& fs,
                        std::string_view prefix = deploy::kDeployOldPrefix);

// Keeps a copy of the real file at `target` beside it under `prefix`, in
// `work.aside` as the old target, while the file itself stays: undo puts the
// copy back in its place, finish disposes of it. "部署目标缺少目录名" when the
// target has no parent or name, deploy::ensure_disposable's refusal (before
// anything is written), "无法暂存待删除对象 {target}: {system error}" when the
// copy fails (the copy removed again).
Result<void> copy_aside(const std::filesystem::path& target, PlacementWork& work,
                        fs_seam::FileSystem& fs,
                        std::string_view prefix = deploy::kDeployOldPrefix);

// Moves the entry at `target` (a link moved, never followed) aside beside it
// under `prefix` without judging who owns it: for what the caller has judged
// already or deletes as the library's own. Answers the move, or nothing when
// nothing is at the target. stage_removal's texts, with nothing moved.
Result<std::optional<deploy::StagedPath>> set_aside(const std::filesystem::path& target,
                                                    std::string_view prefix,
                                                    fs_seam::FileSystem& fs);

// As set_aside, into `dir` (created with missing parents) rather than beside
// the target: stage_removal_into's texts.
Result<std::optional<deploy::StagedPath>> set_aside_in(const std::filesystem::path& target,
                                                       const std::filesystem::path& dir,
                                                       std::string_view prefix,
                                                       fs_seam::FileSystem& fs);

// Moves `planned.original` to the name drawn for it beforehand
// (`planned.staged`, from draw_aside or draw_aside_in), creating that name's
// directory when missing. True when it moved, false when nothing was there.
// stage_removal_as's texts, with nothing moved. Judges nothing: a caller
// that disposes afterwards checks deploy::ensure_disposable first.
Result<bool> move_aside_as(const deploy::StagedPath& planned, fs_seam::FileSystem& fs);

// Moves the entry at `planned.original` to the name drawn for it
// (`planned.staged`, in a directory that stands already): the rename alone,
// for a caller that has judged the entry, journaled the name, and reports a
// failure in its own words. The rename's error unchanged, nothing moved.
Result<void> rename_aside(const deploy::StagedPath& planned, fs_seam::FileSystem& fs);

// Moves the entry back from its `staged` name to its `original` place: the
// rename alone, failing (with the rename's error, nothing moved) also when
// nothing stands under the staged name, for a caller whose next step counts
// on the entry being back.
Result<void> rename_back(const deploy::StagedPath& entry, fs_seam::FileSystem& fs);

// Step 3 for an entry written complete under a hidden working name: renames
// `staged` to `target`, where nothing stands (or an empty directory, which
// the rename replaces). The rename's error unchanged, nothing moved; the
// caller withdraws the working copy.
Result<void> put_in_place(const std::filesystem::path& staged, const std::filesystem::path& target,
                          fs_seam::FileSystem& fs);

// Moves every entry of `moved` that still stands at its `staged` name back
// to its `original`, newest first; an entry that cannot go back stays where
// it is. Never fails.
void put_back(const std::vector<deploy::StagedPath>& moved, fs_seam::FileSystem& fs);

// Moves the one entry `entry` back from its `staged` name to its `original`
// place (a snapshot taken by renaming an entity, on a failure before the
// commit): put_back for a single entry, answering the rename's failure, with
// the entry left under its staged name. Nothing when nothing stands there.
Result<void> move_back(const deploy::StagedPath& entry, fs_seam::FileSystem& fs);

// Takes away an entry the library itself wrote at `path` and can write again
// (a directory it has just placed, a copy it made), never showing half of
// it: a directory is renamed to `hidden` (a name the caller drew and
// journaled) or else to a fresh working name beside it (kCopyPrefix + {uuid},
// which the start-up clears should the deletion be cut short) and deleted
// there; should it not move, it is deleted where it stands. Anything else is
// deleted as it is. Nothing when nothing is at `path`. Deletes outright, so
// never for what the user made; answers the deletion's failure.
Result<void> withdraw(const std::filesystem::path& path, fs_seam::FileSystem& fs,
                      const std::optional<std::filesystem::path>& hidden = std::nullopt);

// The name part of a hidden name of the `prefix` family: what follows prefix,
// a UUID and "-" in `hidden_name`, or nothing when `hidden_name` is no such
// name (or the part is empty). Pure text.
std::optional<std::string_view> aside_name_part(std::string_view hidden_name,
                                                std::string_view prefix);

// The entries move_aside left beside `target` under `prefix` (prefix, a
// UUID, "-" and the target's name as stage_removal writes it), in name
// order; none when the directory cannot be listed. Changes nothing.
std::vector<std::filesystem::path> moved_aside_entries(
    const std::filesystem::path& target, fs_seam::FileSystem& fs,
    std::string_view prefix = deploy::kDeployOldPrefix);

// ---- Undo and finish -------------------------------------------------------

// Undoes a placement that failed before its commit: removes each entry in
// `work.placed` that is still there (a link or file unlinked, a directory
// with its contents), runs `put_back_own` when given (the caller's own step,
// such as moving content it took from elsewhere back), moves everything in
// `work.aside` back (newest first) and removes the directories made (deepest
// first, only when empty). Every error is ignored.
void undo_placement(const PlacementWork& work, fs_seam::FileSystem& fs,
                    const std::function<void()>& put_back_own = {});

// What disposing of the entries moved aside did.
struct Disposal {
  // Where entries went in the Trash, in order.
  std::vector<std::filesystem::path> trashed;
  // The texts of the disposals that failed (deploy::dispose's), in order;
  // each such entry stays under its hidden name.
  std::vector<std::string> failures;
};

// Disposes of one entry moved aside from `entry.original`: deleted when it is
// the library's (judged with `library_hashes`, deploy::is_library_content),
// else moved to the Trash as coming from its original place. Answers where
// it went in the Trash, or none when it was deleted; deploy::dispose's texts
// on failure, with the entry left where it is.
Result<std::optional<std::filesystem::path>> dispose(const deploy::StagedPath& entry,
                                                     const std::vector<std::string>& library_hashes,
                                                     fs_seam::FileSystem& fs,
                                                     bool links_are_users = false);

// After the commit: disposes of everything in `work.aside` (deploy::dispose,
// with `work.library_hashes` and `work.links_are_users`): deleted when the library's, else moved to
// the Trash. Logs nothing; the caller reports the failures.
Disposal dispose_aside(const PlacementWork& work, fs_seam::FileSystem& fs);

// After the commit, for entries that are the library's by construction:
// deletes everything in `work.aside` outright (deploy::discard_staged_path)
// and answers the texts of the deletions that failed, in order.
std::vector<std::string> discard_aside(const PlacementWork& work, fs_seam::FileSystem& fs);

// Deletes one hidden entry outright (a file or link unlinked, a directory
// with its contents): deploy::discard_staged_path, with its texts.
Result<void> discard(const std::filesystem::path& hidden, fs_seam::FileSystem& fs);

// After the commit: dispose_aside, answering where entries went in the
// Trash; an entry that cannot be disposed of is left behind and only logged
// as a warning.
std::vector<std::filesystem::path> finish_placement(const PlacementWork& work,
                                                    fs_seam::FileSystem& fs);

}  // namespace tarnix::library::placement
