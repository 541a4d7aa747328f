// The file-system seam: library code inspects and changes files only through
// a FileSystem, so that a test can put a FailingFs (tests/support/failing_fs.h) in
// place of real_fs() and make the Nth change fail.
//
// Errors are of kind Io with the system's error number (Error::sys_errno)
// and English developer texts of the form
//   "{op} {path}: {system error}"   or   "{op} {from} -> {to}: {system error}"
// where the system error is the platform's description followed by the
// error number, e.g. "No such file or directory (os error 2)": the error's
// reason(), for callers that write their own message around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/os_error.h"

#include "util/result.h"

namespace tarnix::fs_seam {

using Path = std::filesystem::path;

enum class FileType { Missing, Regular, Directory, Symlink, Other };

struct FileStatus {
  FileType type = FileType::Missing;
  std::uint64_t size = 0;  // bytes; for a link (lstat) the length of its target text
  std::uint32_t mode = 0;  // permission bits with setuid/setgid/sticky (st_mode & 07777)
  std::chrono::system_clock::time_point mtime{};

  bool exists() const { return type != FileType::Missing; }
  bool is_regular() const { return type == FileType::Regular; }
  bool is_directory() const { return type == FileType::Directory; }
  bool is_symlink() const { return type == FileType::Symlink; }
};

// What a streamed write hands its content to, piece by piece; an error it
// answers (the write's own) ends the write.
using ChunkSink = std::function<Result<void>(std::string_view)>;
// Produces a streamed file's content by handing each piece to the sink; its
// error ends the write and is answered unchanged.
using ContentSource = std::function<Result<void>(const ChunkSink&)>;

struct DirEntry {
  std::string name;  // file name alone, as its bytes
  Path path;         // the listed directory joined with name
  FileType type;     // of the entry itself: a link is Symlink, never followed
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Status of `path` itself (a link is reported as Symlink). A path that
  // does not exist (ENOENT, or ENOTDIR for a file used as a directory) is
  // not an error: type Missing.
  virtual Result<FileStatus> lstat(const Path& path) = 0;
  // Status following links; a dangling link is Missing.
  virtual Result<FileStatus> stat(const Path& path) = 0;
  // The target text of the link at `path`.
  virtual Result<Path> read_link(const Path& path) = 0;
  // Creates the link `link` pointing at `target` (stored as given, not
  // resolved). Fails when `link` exists.
  virtual Result<void> symlink(const Path& target, const Path& link) = 0;
  // link(2): gives the file `existing` the second name `link`, which must
  // not exist yet (so that of two callers only one gets it); `existing` is
  // never followed when it is a link. The base version forwards to
  // real_fs(), for decorators that do not forward it.
  virtual Result<void> hard_link(const Path& existing, const Path& link);
  // rename(2): atomically replaces a file or empty directory at `to`.
  virtual Result<void> rename(const Path& from, const Path& to) = 0;
  // Removes a file, a link (never its target) or an empty directory. Fails
  // for a missing path.
  virtual Result<void> remove(const Path& path) = 0;
  // Removes whatever is at `path`: a file, a link (never its target) or a
  // directory with all its contents. Links inside are removed as links and
  // never followed out of the tree. Fails for a missing path; stops at the
  // first entry that cannot be removed.
  virtual Result<void> remove_all(const Path& path) = 0;
  // Removes the entry `name` (one path component) of the directory `dir` and,
  // for a directory, everything in it, following no link anywhere: `dir`
  // itself is opened with O_NOFOLLOW, so a link there fails ("Not a
  // directory"), and every removal is an unlinkat relative to an opened
  // directory. Fails for a missing entry. The base version is
  // remove_all(dir / name), for decorators that do not forward it.
  virtual Result<void> remove_all_at(const Path& dir, const std::string& name);
  // Creates one directory (mode 0755 before umask: whatever the umask,
  // nobody but its owner may change what the library keeps in it). Fails
  // when anything exists at `path` or the parent is missing.
  virtual Result<void> create_dir(const Path& path) = 0;
  // Creates `path` and missing parents, each as create_dir does. An
  // existing directory (or link to one) is no error and keeps its mode; an
  // existing non-directory is an error.
  virtual Result<void> create_dirs(const Path& path) = 0;
  // Opens the app's own working folder `dir` (a staging, backup or snapshot
  // folder), creating it with mode 0700 when missing and its parents as
  // create_dirs does. `dir` itself is never followed: it is made (mkdirat)
  // and opened (openat with O_NOFOLLOW | O_DIRECTORY) relative to its
  // opened parent, so nothing can be put in its place between the creation
  // and the check. A link or anything but a directory there is refused with
  // working_dir_is_link, whatever it leads to. The base version creates with
  // create_dirs and checks with lstat, for decorators that do not forward it.
  virtual Result<void> open_working_dir(const Path& dir);
  // Creates or truncates the file and writes `bytes` (mode 0666 before
  // umask for a new file). Not atomic: write to a sibling and rename() for
  // that. A missing parent directory is an error.
  virtual Result<void> write_file(const Path& path, std::string_view bytes) = 0;
  // Creates or truncates the file `path` (a link there is not followed: the
  // call fails) and writes `bytes`, the file holding exactly the permission
  // bits `mode` from its creation on: it is created with them (the umask
  // only narrows them) and set to them before any byte is written, so it is
  // never wider than `mode` meanwhile. The base version writes with
  // write_file and sets the bits with chmod, for decorators that do not
  // forward it.
  virtual Result<void> write_file_as(const Path& path, std::string_view bytes, std::uint32_t mode);
  // Creates the new file `path` (mode 0600) holding `bytes`; fails with
  // EEXIST when anything, a dangling link included, is already there, so
  // that of two callers only one gets the name (O_CREAT|O_EXCL). A failed
  // write removes the file again. The base version checks with lstat, then
  // writes with write_file and sets 0600 with chmod (not atomic), for
  // decorators that do not forward it.
  virtual Result<void> create_new_file(const Path& path, std::string_view bytes);
  // As create_new_file, for content too large to hold at once: creates the
  // new file `path` (O_CREAT|O_EXCL|O_NOFOLLOW, `mode` before umask) and
  // writes what `source` hands its sink, piece by piece; with `sync` the
  // content reaches the disk (fsync) before the call returns. When anything
  // fails, the source's error included, the file is removed again; the
  // source's error is answered unchanged, a write's as "create {path}: ...".
  // The base version forwards to real_fs(), for decorators that do not
  // forward it.
  virtual Result<void> stream_new_file(const Path& path, std::uint32_t mode,
                                       const ContentSource& source, bool sync = false);
  // The whole content of the file (links followed).
  virtual Result<std::string> read_file(const Path& path) = 0;
  // Copies the content of the file `from` (links followed) to `to`,
  // creating or truncating it, with the permission bits kept_file_mode gives
  // for `from`'s.
  virtual Result<void> copy_file(const Path& from, const Path& to) = 0;
  // Sets the permission bits of `path` (links followed).
  virtual Result<void> chmod(const Path& path, std::uint32_t mode) = 0;
  // The absolute path with every link, "." and ".." resolved; the path must
  // exist.
  virtual Result<Path> canonicalize(const Path& path) = 0;
  // The entries of a directory, without "." and "..", sorted by name bytes.
  virtual Result<std::vector<DirEntry>> list_dir(const Path& path) = 0;
};

// ---- The modes of what the app writes for the user ----------------------
// A skill's files are instructions and scripts that agents run: whatever the
// umask, nobody but their owner may change what the app writes of them
// (never group or other write, no set-id bits), and a copy is never more
// open than what it was copied from.

// The bits of a file copied from one with `source_mode`: the source's, less
// group and other write and the set-id and sticky bits (0600 stays 0600,
// 0666 becomes 0644, 04755 becomes 0755).
std::uint32_t kept_file_mode(std::uint32_t source_mode);
// The bits of a folder copied from one with `source_mode`: kept_file_mode's,
// with read, write and search for the owner, who fills it and may later
// replace what it holds.
std::uint32_t kept_dir_mode(std::uint32_t source_mode);
// The bits of a new file that comes without a source mode (a download):
// 0755 when `executable`, 0644 otherwise, less the process's umask.
std::uint32_t new_file_mode(bool executable);
// The process's file-creation mask, read without changing it (the "Umask"
// line of /proc/self/status; 022 when the system does not tell).
std::uint32_t current_umask();

// The refusal of an app-owned working folder that is a link or no
// directory: code WorkingDirIsLink with detail "path",
// "工作目录 {dir} 是符号链接，已拒绝使用".
Error working_dir_is_link(const Path& dir);

// The process-wide implementation on POSIX calls. Thread-safe. A path
// holding a NUL byte, which the system would read as its end, fails any
// call with EINVAL ("Invalid argument (os error 22)") and touches nothing.
FileSystem& real_fs();

// The system error part of a seam error text: what follows its last ": "
// (the whole text when there is none).
using os_error::system_error_of;

}  // namespace tarnix::fs_seam
