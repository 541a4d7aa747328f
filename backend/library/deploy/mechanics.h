// Directory mechanics of the library engine: two-phase replace with backup
// and rollback, staging writes from a manifest, staged removal with discard
// and restore, recursive copy and move, installing and overwriting library
// entities, and the start-up clean-up of the library staging directory.
//
// The protocol (library/placement.h wraps it; code outside the engine's low
// level moves entries aside and back only through placement): check the
// target (library/guard.h), move the old content aside (two_phase_replace,
// or stage_removal), write the new, commit, then discard what was moved aside
// (discard_staged_path); on failure restore_staged_paths moves all back.
//
// Every change goes through the given FileSystem (util/fs_seam.h). Each
// operation removes its own working entries before it reports a failure;
// clean-ups after a success or a failure ignore their own failures unless the
// returned text names them. No locks are taken here.
//
// Error texts name paths in display form and end with ": " and the system
// error text (the seam error's reason()); fixed refusals carry no path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/manifest.h"
#include "records/manifest_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::deploy {

// Whether anything stands at `path`; a link counts as itself and is not
// followed.
bool entry_exists(const std::filesystem::path& path, fs_seam::FileSystem& fs);

// ---- Hidden working names ----------------------------------------------
// "Beside the library root" means in the root's parent directory (in the
// root itself when it has no parent). {uuid} is a fresh version-4 UUID in
// lowercase hyphenated form; a staged entry is named prefix, {uuid}, "-" and
// the moved entry's final name.

// Directory beside the library root: one entry per install_into_library (a
// {uuid} directory), the staging parent of overwrite_library_entity, and the
// import fetches ("import-" + id). Emptied at start-up by
// cleanup_orphaned_staging.
inline constexpr std::string_view kStagingDir = ".tarnix-staging";
// Directory beside the library root: backup parent of
// overwrite_library_entity; whole entities staged with stage_removal_into
// under kLibraryRemovePrefix.
inline constexpr std::string_view kBackupsDir = ".tarnix-backups";
// Directory inside the library root holding the identity index (data).
inline constexpr std::string_view kIndexDir = ".tarnix-index";
// Staging directory of a two-phase replace, in the staging parent.
inline constexpr std::string_view kCopyPrefix = ".tarnix-copy-";
// The old target during a two-phase replace, in the backup parent (same
// {uuid} as the staging directory).
inline constexpr std::string_view kCopyBackupPrefix = ".tarnix-copy-backup-";
// Hidden-name families of the deployment commands (placement takes one).
inline constexpr std::string_view kUninstallPrefix = ".tarnix-uninstall-";
inline constexpr std::string_view kSwitchPrefix = ".tarnix-switch-";
inline constexpr std::string_view kLinkReplacedPrefix = ".tarnix-link-replaced-";
inline constexpr std::string_view kLinkRepairPrefix = ".tarnix-link-repair-";
// The old target moved aside by replace_link_with (library/deploy/deploy.h).
inline constexpr std::string_view kRehomePrefix = ".tarnix-rehome-";
// The new deployment built beside the target by replace_link_with, no name part.
inline constexpr std::string_view kRehomeNewPrefix = ".tarnix-rehome-new-";
// A whole library entity moved into kBackupsDir ({slug} as name part).
inline constexpr std::string_view kLibraryRemovePrefix = ".tarnix-library-remove-";
// A leftover space entity moved aside beside itself (stage_removal) while
// another entity takes its place; put back when that fails, discarded once
// it has committed.
inline constexpr std::string_view kRetirePrefix = ".tarnix-retire-";
// The old target moved aside by deploy_link_detailed (library/deploy/deploy.h)
// while the new link or copy is made; put back on failure, discarded after.
inline constexpr std::string_view kDeployOldPrefix = ".tarnix-deploy-old-";
// The source of a move_directory across volumes, moved aside in its own
// parent once the copy is complete, then deleted.
inline constexpr std::string_view kMoveSourcePrefix = ".tarnix-move-";
// The copy of a move_directory across volumes while it is made, beside the
// destination; renamed onto the destination once complete.
inline constexpr std::string_view kMoveCopyPrefix = ".tarnix-move-copy-";
// A plain copy while it is made (copy_dir_into_place), beside its
// destination; renamed onto the destination once complete, removed on failure.
inline constexpr std::string_view kPlainCopyPrefix = ".tarnix-plain-copy-";
// Snapshot names inside ".tarnix-snapshots" (library::snapshot_path).
inline constexpr std::string_view kProjectSnapshotPrefix = ".tarnix-project-snapshot-";
inline constexpr std::string_view kDivergenceSnapshotPrefix = ".tarnix-divergence-snapshot-";
inline constexpr std::string_view kLibSnapshotPrefix = ".tarnix-lib-snapshot-";

// A file operation that failed on `path`: "{message} {path}: {reason}"
// coded `code` (details path and reason), keeping the seam error's number
// and reason for callers that test or reword it.
Error coded_path_error(ErrorCode code, std::string_view message, const std::filesystem::path& path,
                       const Error& seam_error);

// `name` beside the library root: the root's parent joined with `name`, or
// the root joined with it when the root has no parent. Trailing separators
// of `root` are ignored. Touches no file.
std::filesystem::path library_private_dir(const std::filesystem::path& root, std::string_view name);

// The refusal of a working folder (".tarnix-staging" and its kin) that is a
// symbolic link, which is never followed: code WorkingDirIsLink,
// "工作目录 {dir} 是符号链接，已拒绝使用".
Error working_dir_is_link(const std::filesystem::path& dir);

// Whether `dir` names one of the app's own working folders by its final
// component: kStagingDir, kBackupsDir, kIndexDir or library::kSnapshotsDir.
bool is_working_dir(const std::filesystem::path& dir);

// The one way to make and open an app-owned working folder before using it
// (FileSystem::open_working_dir): a link or non-folder there answers
// working_dir_is_link and nothing is created through it; any other failure
// answers `code` with "{message} {dir}: {reason}" and details path, reason.
Result<void> open_working_dir(const std::filesystem::path& dir, ErrorCode code,
                              std::string_view message, fs_seam::FileSystem& fs);

// ---- Types -------------------------------------------------------------

// A file whose bytes wait on disk rather than in memory: `file`, a file of
// this process's own staging (a download written as it arrived), `size`
// bytes long, for the manifest path `path`.
struct StagedFileSource {
  std::string path;
  std::filesystem::path file;
  std::uint64_t size = 0;

  bool operator==(const StagedFileSource&) const = default;
};

// File contents: (relative "/"-separated path, bytes) pairs. Writers take a
// file's bytes from the first pair with exactly its path, else from the
// first of `staged` with that path; entries whose path no manifest entry
// names are ignored. A staged file is moved into place (rename) by the
// first writer that takes it, so contents with staged files are written
// once; `keep` holds their staging for as long as the contents live.
struct FileContents : std::vector<std::pair<std::string, std::string>> {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  using Pairs::Pairs;
  FileContents() = default;
  FileContents(Pairs pairs) : Pairs(std::move(pairs)) {}

  std::vector<StagedFileSource> staged;
  std::vector<std::shared_ptr<const void>> keep;
  // The permission bits of the files the contents were read from, by
  // manifest path; a file written without one comes from elsewhere (a
  // download) and gets fs_seam::new_file_mode of its executable mark.
  std::map<std::string, std::uint32_t> file_modes;
  // The permission bits of the folders they were read from: the folder
  // itself under "" and every folder holding a file under its manifest
  // path. When set, the written folders take them (fs_seam::kept_dir_mode).
  std::map<std::string, std::uint32_t> dir_modes;
  // When set, write_staging notes the status of the files it wrote
  // (content::note_written_files) in `written`, so that the caller can
  // tell the manifest cache once the directory stands in place.
  bool note_written = false;
  mutable std::shared_ptr<const content::WrittenFiles> written;
};

// An entry moved aside: where it was, and where it is now.
struct StagedPath {
  std::filesystem::path original;
  std::filesystem::path staged;

  bool operator==(const StagedPath&) const = default;
};

// ---- Operations --------------------------------------------------------

// Replaces the directory (or whatever entry) at `target` with the listed
// files: writes them into "<staging_parent>/.tarnix-copy-{uuid}", renames an
// existing target (a dangling link counts) to
// "<backup_parent>/.tarnix-copy-backup-{uuid}", renames the staging
// directory onto the target, then deletes the backup (failure ignored).
// When the old target is a real directory, what its manifest leaves out
// (entries_outside_manifest, found before anything moves) is not content of
// the copy and is never lost: once the new content stands at the target,
// those entries are moved from the backup to the same places in it
// (carry_entries) before the backup is deleted.
// Failures, each with the old target back in place and the staging removed:
//   "覆盖暂存失败，已清理临时目录: {error}" (writing the staging),
//   "保留清单外内容失败，已清理临时目录: {error}" (examining the old target),
//   "无法创建覆盖前快照: {error}" (moving the old target aside),
//   "覆盖替换失败，已恢复原目录: {error}" (moving the new content in),
//   "保留清单外内容失败，已恢复原目录: {error}" (carrying entries over; the
//   carried entries are back in the old directory first).
// Should the old directory itself not come back whole after a failed carry,
// nothing more is moved or deleted and the text is
// "保留清单外内容失败，原目录保留在 {backup}: {error}".
// With `library_hashes`, the old target is the library's to delete only as
// dispose judges it: otherwise the backup (what is left once the carried
// entries are out) goes to the Trash as coming from the target, and when no
// trash could take it the replace refuses before anything moves
// (ensure_disposable's text, the staging removed). A backup that cannot be
// disposed of stays under its hidden name, logged as a warning.
Result<void> two_phase_replace(const std::filesystem::path& target,
                               const std::filesystem::path& staging_parent,
                               const std::filesystem::path& backup_parent,
                               const std::vector<records::ManifestFile>& files,
                               const FileContents& contents,
                               fs_seam::FileSystem& fs = fs_seam::real_fs(),
                               const std::vector<std::string>* library_hashes = nullptr);

// two_phase_replace with the target's parent as staging and backup parent.
// "目标缺少父目录" when the target has no parent.
Result<void> two_phase_overwrite(const std::filesystem::path& target,
                                 const records::SkillManifest& manifest,
                                 const FileContents& contents,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs());

// The working names of one two-phase replace: the staging directory and the
// backup of the old target.
struct ReplaceNames {
  std::filesystem::path staging;
  std::filesystem::path backup;

  bool operator==(const ReplaceNames&) const = default;
};

// The names two_phase_overwrite would use for `target`, drawn ahead so that a
// caller can record them: "<parent>/.tarnix-copy-{uuid}" and
// "<parent>/.tarnix-copy-backup-{uuid}", one UUID for both. "目标缺少父目录"
// when the target has no parent. Touches no file.
Result<ReplaceNames> draw_overwrite_names(const std::filesystem::path& target);

// two_phase_replace with the given working names, texts and steps unchanged.
Result<void> two_phase_replace_named(const std::filesystem::path& target, const ReplaceNames& names,
                                     const std::vector<records::ManifestFile>& files,
                                     const FileContents& contents,
                                     fs_seam::FileSystem& fs = fs_seam::real_fs(),
                                     const std::vector<std::string>* library_hashes = nullptr);

// two_phase_replace_named, except that the old target is kept: once the new
// content stands (with what the old directory held outside its manifest
// carried into it), the old target stays whole at names.backup, which may be
// a visible name, and belongs to the caller. Failures as two_phase_replace,
// each with the old target back at `target`.
Result<void> two_phase_replace_keeping_old(const std::filesystem::path& target,
                                           const ReplaceNames& names,
                                           const std::vector<records::ManifestFile>& files,
                                           const FileContents& contents,
                                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// The entries below the directory `dir` that its manifest
// (content::build_manifest) leaves out, as paths relative to `dir`, outermost
// only (nothing below a listed directory is listed), in listing order:
// operating-system artifacts (any kind), ignored content and agent metadata
// directories (content/ignore.h), empty directories, links that do not stand
// for a regular file inside the tree (a link to a directory, one that
// leaves the tree, one whose target has an ignored directory name, a
// dangling link), and entries that are neither regular files, directories
// nor links. Links are never followed into. Reads only; failures:
// "无法解析目录 {dir}: {error}", "无法读取目录 {dir}: {error}".
Result<std::vector<std::filesystem::path>> entries_outside_manifest(
    const std::filesystem::path& dir, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Moves each of `entries` (relative paths) from under `from` to the same
// place under `to`, creating missing parent directories, and appends each
// move made to `moved` (original: under `from`; staged: under `to`). A
// directory whose place under `to` holds a directory is merged entry by
// entry; any other occupied place fails with "{place} 已被新内容占用".
// Other failures: "无法创建目录 {dir}: {error}", "无法移动 {entry}: {error}",
// "无法读取 {path}: {error}". The first failure stops it; nothing is undone
// (restore_staged_paths with `moved` takes the entries back).
Result<void> carry_entries(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::vector<std::filesystem::path>& entries,
                           std::vector<StagedPath>& moved,
                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// Creates `staging` with missing parents ("无法创建暂存目录: {error}") and
// writes every listed file under it, in order: the path is checked by
// validate_relative_path, parents are created, the bytes come from the first
// contents pair with that path, else the first staged file with that path is
// moved there (renamed; copied when it cannot be, as across file systems)
// ("内容缺少文件: {path}" when neither, or when the staged file is gone or is
// no regular file of its size). A file holds from its creation on the bits
// of its source (fs_seam::kept_file_mode of contents.file_modes) or, without
// one, fs_seam::new_file_mode of its executable mark, whatever the umask.
// With contents.dir_modes the staging stays 0700 while it is filled and
// every folder then takes its source's bits (fs_seam::kept_dir_mode); other
// folders are made as create_dirs makes them. Then, for contents with
// note_written, the files' status is noted in contents.written. Other failures
// return the system error text alone. Leaves what it wrote on failure (the
// caller removes the staging directory).
Result<void> write_staging(const std::filesystem::path& staging,
                           const std::vector<records::ManifestFile>& files,
                           const FileContents& contents,
                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// Success, or "Manifest 包含不安全路径: {path}" when the path starts with
// "\\", starts with a drive ("C:\" or "C:/"), is absolute, has a ".."
// segment (split at "/" and "\"), or holds a NUL or a line break ("\n",
// "\r"). "." segments and the empty path pass.
Result<void> validate_relative_path(std::string_view path);

// Every manifest file of `dir`, read whole, as (manifest path, bytes) in
// manifest order, with the permission bits of each file and of `dir` and
// each folder holding one (file_modes, dir_modes), so that what is written
// from them is no more open than they are. Paths are checked by
// validate_relative_path; a read failure is "无法读取文件 {joined path}:
// {error}". The first error ends it.
Result<FileContents> read_directory_files(const std::filesystem::path& dir,
                                          const records::SkillManifest& manifest,
                                          fs_seam::FileSystem& fs = fs_seam::real_fs());

// Copies the directories and regular files (with their permission bits as
// fs_seam::kept_file_mode and kept_dir_mode give them) of
// `src` into `dst`, created with missing parents ("无法创建目录 {dst}:
// {error}"); links, FIFOs, sockets and devices are skipped silently. A file
// that cannot be copied is "无法复制 {source file}: {error}"; a listing
// failure the system error text. The first error stops the copy; what was
// copied stays.
Result<void> copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst,
                                fs_seam::FileSystem& fs = fs_seam::real_fs());

// Copies `src` to the new directory `dst` (whose parent must exist) as
// copy_dir_recursive does, but under the hidden name
// "<parent of dst>/.tarnix-plain-copy-{uuid}-{name of dst}", renamed onto
// `dst` only once complete, so that `dst` never shows half a copy. On any
// failure the hidden copy is removed again (that removal's own failure
// ignored) and the text returned: copy_dir_recursive's texts, "无法放置复制结果
// {dst}: {error}" when the rename fails, "目标缺少目录名: {dst}" when `dst`
// has no parent or final name. Does not look whether `dst` exists: the
// caller refuses an occupied one first.
Result<void> copy_dir_into_place(const std::filesystem::path& src, const std::filesystem::path& dst,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs());

// The hidden name copy_dir_into_place would copy `dst` under, drawn now
// ("目标缺少目录名: {dst}"), so that a caller can record it first. Touches
// no file.
Result<std::filesystem::path> draw_plain_copy_name(const std::filesystem::path& dst);

// copy_dir_into_place under the hidden name `incoming` drawn beforehand
// (draw_plain_copy_name); texts and steps unchanged.
Result<void> copy_dir_into_place_as(const std::filesystem::path& src,
                                    const std::filesystem::path& dst,
                                    const std::filesystem::path& incoming,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Moves the directory `from` to `to`, creating the parent of `to`
// ("无法创建目录 {parent}: {error}"). A rename that fails for another reason
// than a cross-volume move is "无法移动目录 {from}: {error}". Across volumes
// the directory is copied as it stands (links made again as links with the
// same target text, the permission bits of every file and directory kept
// less group and other write, fs_seam::kept_file_mode)
// and the source deleted, never into an existing destination
// ("目标已存在，拒绝合并: {to}"). What cannot be carried to another volume
// (a FIFO, a socket, a device anywhere in the tree) refuses the move with
// "无法跨卷移动特殊文件（管道、套接字或设备）: {path}", the source untouched. The copy is made
// under a hidden name beside the destination (kMoveCopyPrefix) and renamed onto it only once
// complete, so an interrupted move never leaves half a copy at `to`; a
// failed copy is removed again and its error returned ("无法移动目录 {from}:
// {error}" when the finished copy cannot be renamed into place). Once the
// copy stands the source is moved aside in its own parent
// (kMoveSourcePrefix) and then deleted (the move has succeeded then; a
// failed deletion leaves that hidden entry behind); when it cannot be moved
// aside the copy is hidden again and removed, and "复制完成但源目录删除失败
// {from}: {error}" returned with the source intact. Every failure leaves the
// source where and as it was. "目标缺少目录名: {path}" when `from` or `to`
// has no parent or final name.
Result<void> move_directory(const std::filesystem::path& from, const std::filesystem::path& to,
                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// The hidden working names of one move_directory across volumes, drawn
// before it starts so that a caller can record them and settle a move that
// was interrupted.
struct MoveNames {
  std::filesystem::path incoming;      // the copy while it is made, beside `to`
  std::filesystem::path source_aside;  // the source once the copy stands, beside `from`

  bool operator==(const MoveNames&) const = default;
};

// Fresh working names for moving `from` to `to`, one UUID for both:
// "<parent of to>/.tarnix-move-copy-{uuid}-{name of to}" and
// "<parent of from>/.tarnix-move-{uuid}-{name of from}". "目标缺少目录名:
// {path}" when either path has no parent or final name. Touches no file.
Result<MoveNames> draw_move_names(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// move_directory with the given working names, except that across volumes
// the source is not deleted: it stays whole at names.source_aside and the
// answer is true (false when a rename made the move). The caller deletes it
// once the move is settled, or renames it back and removes the copy to undo
// the move. Same failures as move_directory, each leaving the source in
// place.
Result<bool> move_directory_keeping_source(const std::filesystem::path& from,
                                           const std::filesystem::path& to, const MoveNames& names,
                                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// stage_removal_into(path, parent of path, prefix); "目标缺少父目录: {path}"
// when the path has no parent.
Result<std::optional<std::filesystem::path>> stage_removal(
    const std::filesystem::path& path, std::string_view prefix,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Moves `path` (its own entry; a link is moved, never followed) into `dir`
// under prefix + {uuid} + "-" + final name, and returns that path; returns
// nothing when nothing exists at `path`. `dir` is created with missing
// parents. Failures, with nothing moved:
//   "无法读取待删除对象 {path}: {error}", "目标缺少目录名: {path}",
//   "无法创建备份目录 {dir}: {error}", "无法暂存待删除对象 {path}: {error}".
Result<std::optional<std::filesystem::path>> stage_removal_into(
    const std::filesystem::path& path, const std::filesystem::path& dir, std::string_view prefix,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// The hidden name stage_removal_into would give `path` in `dir`, drawn now:
// `dir` / (prefix + {uuid} + "-" + final name). A caller that records where
// its moves will go before making them (library/recovery/journal.h) draws the names
// first and moves with stage_removal_as. "目标缺少目录名: {path}" when the
// path has no final name. Touches no file.
Result<std::filesystem::path> draw_removal_name(const std::filesystem::path& path,
                                                const std::filesystem::path& dir,
                                                std::string_view prefix);

// stage_removal_into with the hidden name `staged` drawn beforehand: moves
// `path` (its own entry, a link never followed) to `staged`, creating the
// parent of `staged` with missing parents, and returns `staged`; returns
// nothing when nothing exists at `path`. Failures, with nothing moved:
//   "无法读取待删除对象 {path}: {error}", "目标缺少目录名: {staged}",
//   "无法创建备份目录 {dir}: {error}", "无法暂存待删除对象 {path}: {error}".
Result<std::optional<std::filesystem::path>> stage_removal_as(
    const std::filesystem::path& path, const std::filesystem::path& staged,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Deletes a staged entry: a file or link is unlinked, a directory removed
// with its contents. "无法读取临时快照 {path}: {error}" when its metadata
// cannot be read (also when it no longer exists), "无法清理临时快照 {path}:
// {error}" when the removal fails.
Result<void> discard_staged_path(const std::filesystem::path& staged,
                                 fs_seam::FileSystem& fs = fs_seam::real_fs());

// ---- What is not the library's --------------------------------------------
// The library deletes only what it can write again: nothing, a link, or a
// directory whose manifest hash (content::build_manifest) is one of
// `library_hashes` and which holds nothing outside its manifest
// (entries_outside_manifest). A copy with edits, a .git,
// node_modules or empty directory beside a skill's files, and the user's own
// file or directory are not the library's: they go to the Trash, recorded as
// coming from their original place, so that a file manager can restore them.
// So does a link the library did not make (a user's own link at a tool's
// slot, which a forced placement replaces), when the caller says so with
// `links_are_users`.

// Whether the entry at `path` is the library's to delete, as above. Reads
// only; an entry that cannot be read counts as not the library's.
bool is_library_content(const std::filesystem::path& path,
                        const std::vector<std::string>& library_hashes, fs_seam::FileSystem& fs,
                        bool links_are_users = false);

// Before the commit: when the entry at `path` (standing at, or moved aside
// from, `original`) is not the library's, makes sure that a trash takes it
// now (platform::trash::writable_trash_for, which creates a missing trash
// and finds one that cannot be written or has no space left). Refuses with
// "无法移到废纸篓，拒绝删除 {original}: {error}" when none can; changes
// nothing else.
Result<void> ensure_disposable(const std::filesystem::path& path,
                               const std::filesystem::path& original,
                               const std::vector<std::string>& library_hashes,
                               fs_seam::FileSystem& fs, bool links_are_users = false);

// After the commit: deletes the entry moved aside (discard_staged_path)
// when it is the library's; otherwise moves it to the Trash as coming from
// `entry.original` and logs "已移到废纸篓: {original} -> {trash path}" (info).
// Answers the entry's path in the Trash, or none when it was deleted. A
// failure (discard_staged_path's or platform::trash::move_to_trash's texts)
// leaves the entry where it is.
Result<std::optional<std::filesystem::path>> dispose(const StagedPath& entry,
                                                     const std::vector<std::string>& library_hashes,
                                                     fs_seam::FileSystem& fs,
                                                     bool links_are_users = false);

// Moves every staged entry that still exists back to its original path by
// rename, from the last pair to the first. Never fails; errors are ignored.
void restore_staged_paths(const std::vector<StagedPath>& staged,
                          fs_seam::FileSystem& fs = fs_seam::real_fs());

// Writes a new library entity at `rel_path` under the canonical `root`
// (created when missing) and returns its path. Refuses when anything exists
// there ("库目录已存在: {entity}") before staging. The files are written
// into "<beside root>/.tarnix-staging/{uuid}" and renamed onto the entity.
// Failures: "无法创建库目录 {root}: {error}", "无法解析库目录: {error}",
// library::entity_path's texts, "无法创建落位目录 {parent}: {error}",
// "无法创建暂存目录 {dir}: {error}", "落库暂存失败，已清理: {error}",
// "落库替换失败: {error}" (the staging removed in the last two).
Result<std::filesystem::path> install_into_library(const std::filesystem::path& root,
                                                   std::string_view rel_path,
                                                   const records::SkillManifest& manifest,
                                                   const FileContents& contents,
                                                   fs_seam::FileSystem& fs = fs_seam::real_fs());

// Replaces the content of the library entity at `rel_path` (root used as
// given) by two_phase_replace with ".tarnix-staging" as staging parent and
// ".tarnix-backups" as backup parent, both beside the root
// ("无法创建库私有目录 {dir}: {error}" when one cannot be created).
Result<void> overwrite_library_entity(const std::filesystem::path& root, std::string_view rel_path,
                                      const records::SkillManifest& manifest,
                                      const FileContents& contents,
                                      fs_seam::FileSystem& fs = fs_seam::real_fs());

// Empties ".tarnix-staging" beside the root of what no live process owns,
// whatever the entries' names: directories removed with their contents,
// anything else (links included, never followed) unlinked. A directory whose
// owner lock (util/owned_dir.h) a live process holds is its work in
// progress and stays; the callers hold the library lock, so no process
// stages library work of its own meanwhile. No link is ever followed: a staging path that
// is itself a link is skipped with a warning (0 returned), and each entry
// is removed relative to the staging directory opened without following
// links (FileSystem::remove_all_at), so a link put in its place meanwhile
// makes the removal fail instead. Returns the number of entries removed; 0
// when the directory does not exist. Stops at the first failure:
// "无法扫描暂存目录 {dir}: {error}", "无法读取暂存目录 {entry}: {error}",
// "无法清理暂存目录 {entry}: {error}"; entries after it stay.
Result<std::size_t> cleanup_orphaned_staging(const std::filesystem::path& root,
                                             fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::deploy
