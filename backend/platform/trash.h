// The freedesktop Trash: where content that the application must not delete
// outright goes, so that the user's file manager can list and restore it.
//
// A trash directory holds "files/" (the trashed entries, by name) and
// "info/" (one "{name}.trashinfo" per entry):
//
//   [Trash Info]
//   Path=/home/me/project/.agents/skills/my%20skill
//   DeletionDate=2026-12-14T09:30:00
//
// Path is the entry's original place, percent-encoded as RFC 2396 escapes a
// URI path (letters, digits, "-_.!~*'()" and "/" stay; every other byte
// becomes %XX); DeletionDate is the local time of the process clock
// (util/clock.h), to the second.
//
// Which trash takes an entry depends on its file system, since entries only
// ever move by rename:
//  - the home trash, $XDG_DATA_HOME/Trash (default ~/.local/share/Trash),
//    when the entry is on the same file system; its Path is absolute;
//  - otherwise the trash of the entry's volume, at the volume's top
//    directory (the mount point): "$top/.Trash/$uid" when "$top/.Trash" is
//    a real directory (not a link) with the sticky bit, else
//    "$top/.Trash-$uid"; its Path is relative to $top.
// Trash directories that are missing are created 0700, with files/ and
// info/. No entry is ever copied across file systems or deleted here.
//
// Every change goes through the given FileSystem (util/fs_seam.h); device
// numbers are read with lstat(2). No lock is taken: two processes trashing
// at once get distinct names, because a name is taken by creating its
// .trashinfo exclusively.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::platform::trash {

// A trash directory that can take entries of one file system.
struct TrashDir {
  std::filesystem::path dir;  // holds files/ and info/
  // The volume's top directory for a volume trash (Paths are relative to
  // it); empty for the home trash (Paths are absolute).
  std::filesystem::path top;

  bool operator==(const TrashDir&) const = default;
};

// The home trash directory: $XDG_DATA_HOME/Trash when XDG_DATA_HOME is set
// to an absolute path, else $HOME/.local/share/Trash. "无法确定主目录" when
// neither gives an absolute path. Touches no file.
Result<std::filesystem::path> home_trash_dir();

// The trash that takes the entry at `path` (which must exist; a link is
// judged by itself, not by its target), created when missing. Failures:
//   "无法读取 {path}: {error}" (the entry or a directory above it),
//   "无法确定主目录",
//   "无法创建废纸篓 {dir}: {error}",
//   "废纸篓不可用 {dir}: {why}" (a link, not a directory, or on another
//   file system than the entry).
Result<TrashDir> trash_for(const std::filesystem::path& path,
                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// Whether `trash` can take an entry now, judged without changing anything:
// its files/ and info/ directories must be writable and searchable by this
// process (faccessat with the effective ids, so a read-only mount, another
// owner's directory without write permission and an immutable directory
// all fail), and their file system must have a free block and a free inode
// left for the entry's .trashinfo (statvfs; the blocks reserved for root
// count when running as root). Failures: "废纸篓不可写 {dir}: {error}",
// "废纸篓空间不足 {dir}".
Result<void> check_writable(const TrashDir& trash);

// trash_for, then check_writable: the trash that takes the entry at `path`
// now, with the texts of both.
Result<TrashDir> writable_trash_for(const std::filesystem::path& path,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The Path= value for `original` in `trash`: `original` (absolute)
// relative to trash.top when that is set, percent-encoded as above.
std::string encoded_path(const TrashDir& trash, const std::filesystem::path& original);

// Moves the entry at `entry` (moved as it is, a link never followed) into
// the trash that takes it, under the final name of `original` (the place it
// is recorded as coming from, absolute; `entry` may stand under a working
// name meanwhile). The record is first written whole under a hidden claim
// name in info/ (".tarnix-claim-" and 32 hex digits of the SHA-256 of the
// entry's absolute path), then the name is taken by hard-linking it as
// "info/{name}.trashinfo" (exclusive; on a file system without hard links
// the record is created there exclusively instead), then the entry is
// renamed to "files/{name}" and the claim removed; a taken name (in files/
// or info/) is tried again as "{name}.2", "{name}.3", and so on. A claim
// of the same entry left by an earlier move cut short is settled first
// (settle_interrupted_move). Returns the entry's new path. On failure
// nothing has moved and no .trashinfo stays: trash_for's texts,
// "目标缺少目录名: {original}", "无法清理废纸篓记录 {path}: {error}",
// "无法写入废纸篓记录 {info}: {error}", "无法移到废纸篓 {entry}: {error}".
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& entry,
                                            const std::filesystem::path& original,
                                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// Settles what a move_to_trash of `entry` cut short (a killed process) left
// in the trash for `entry`'s file system: the .trashinfo its claim leads to
// is removed unless its entry stands in files/ (then the move happened and
// the record stays), and the claim goes. Only that record is ever touched:
// other programs' entries, even without their file, stay. Nothing when no
// claim of `entry` is there, the trash does not exist, or neither `entry`
// nor its folder exists. "无法清理废纸篓记录 {path}: {error}" when a
// removal fails.
Result<void> settle_interrupted_move(const std::filesystem::path& entry,
                                     fs_seam::FileSystem& fs = fs_seam::real_fs());

// Removes the claims in the home trash whose move finished (their record's
// entry stands in files/) but which stayed because the process ended before
// removing them; claims of moves that did not finish stay for
// settle_interrupted_move. Nothing when the home trash does not exist.
// Answers how many went; "无法清理废纸篓记录 {path}: {error}".
Result<std::size_t> drop_finished_claims(fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::platform::trash
