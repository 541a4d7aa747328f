/*
 * Carries out file operations behind the FileSystem interface: RealFs makes the system calls, and
 * real_fs() hands out its single instance. RealFs keeps no state between calls; a descriptor lives
 * only as long as the operation that opened it. System errors are turned by fail() into an Error
 * that names the operation and its paths. The FileSystem bodies near the end serve implementations
 * that do not override them: some are composed of other virtual calls, while hard_link and
 * stream_new_file go straight to the real file system.
 */
#include "util/fs_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/fs_read.h"
#include "util/os_error.h"
#include "util/sys_path.h"

namespace tarnix::fs_seam {
namespace {

// The mode new directories get before the umask: no group or other write.
constexpr mode_t kDirMode = 0755;

// Passes the system's reason twice, once inside the full message and once bare. `err` is taken by
// value, so callers can hand in errno directly before building the text disturbs it.
tl::unexpected<Error> fail(std::string_view op, const Path& path, int err) {
  std::string reason = os_error::text(err);
  return IoErr(err, fmt::format("{} {}: {}", op, path.string(), reason), reason);
}

tl::unexpected<Error> fail(std::string_view op, const Path& from, const Path& to, int err) {
  std::string reason = os_error::text(err);
  return IoErr(err, fmt::format("{} {} -> {}: {}", op, from.string(), to.string(), reason), reason);
}

// True when a path holds a NUL byte, which the system would read as its
// end: the seam refuses such a path with EINVAL and touches nothing.
bool refused(const Path& path) {
  // Several callers test this in one condition with a system call and then report errno, so they
  // depend on refuse_nul leaving the error number in errno when it refuses.
  return sys_path::refuse_nul(path.native());
}

// Sockets, pipes and devices all come out as Other. Symlink can only result when the mode was read
// without following links.
FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.type = type_of_mode(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Drops the file-type bits and keeps permissions with setuid, setgid and sticky: 0100644 becomes
  // 0644.
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return status;
}

// Owns one descriptor and closes it on every early return. It may hold -1 from a failed open, so
// callers test get() before use.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close(2)'s error number (0 when fine).
  int close() {
    // The member becomes -1 before closing, so the destructor cannot close the number a second
    // time, when another thread may already have been given it for a different file.
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or an error number. write(2) may accept only part of the bytes: if it takes 4 of 10,
// the next round offers the remaining 6. An interrupted write is repeated, and empty input makes
// no call at all.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Reads the names of an open directory (without "." and ".."), each with its
// d_type. Returns an error number, 0 when fine.
int read_names(DIR* dir, std::vector<std::pair<std::string, unsigned char>>& names) {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(std::string(name), entry->d_type);
  }
}

// Empties the directory open as `dir_fd` (which it takes over), never
// following links. `dir_path` names it in error texts.
Result<void> remove_contents(int dir_fd, const Path& dir_path) {
  DirHandle dir(::fdopendir(dir_fd));
  if (!dir) {
    const int err = errno;
    ::close(dir_fd);
    // A failed fdopendir leaves the descriptor with the caller, hence the explicit close above;
    // once it succeeds, DirHandle closes it. The error number is saved first because close may
    // change it.
    return fail("remove_all", dir_path, err);
  }
  // The names are collected before anything is deleted, so removals cannot disturb the directory
  // stream while it is being read.
  std::vector<std::pair<std::string, unsigned char>> names;
  if (const int err = read_names(dir.get(), names); err != 0) {
    return fail("remove_all", dir_path, err);
  }
  // This descriptor still belongs to `dir` and must not be closed separately.
  const int fd = ::dirfd(dir.get());
  for (const auto& [name, d_type] : names) {
    const Path child = dir_path / name;
    bool is_dir = d_type == DT_DIR;
    // Some file systems do not report a type in the listing, so the entry itself is queried,
    // without following a link. One that has vanished by then needs no removal.
    if (d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return fail("remove_all", child, errno);
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      // If the entry was replaced by a link after the listing, O_NOFOLLOW makes the open fail
      // instead of emptying the link's target. Each level of recursion keeps its own directory
      // open, so the depth of the tree determines how many descriptors are held.
      const int child_fd =
          ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) return fail("remove_all", child, errno);
      TARNIX_CHECK(remove_contents(child_fd, child));
    }
    // The directory is empty by now, as AT_REMOVEDIR requires. ENOENT is accepted because the
    // entry being gone is the wanted result.
    if (::unlinkat(fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      return fail("remove_all", child, errno);
    }
  }
  return Ok();
}

Result<FileStatus> status(const Path& path, bool follow) {
  if (refused(path)) return fail(follow ? "stat" : "lstat", path, EINVAL);
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    // A missing path is an answer, not an error: it yields a default FileStatus. When following
    // links, a link whose target is missing gives the same result. Other errors, such as a denied
    // search permission, do fail.
    if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
    return fail(follow ? "stat" : "lstat", path, errno);
  }
  return status_of(st);
}

class RealFs final : public FileSystem {
 public:
  Result<FileStatus> lstat(const Path& path) override { return status(path, false); }

  Result<FileStatus> stat(const Path& path) override { return status(path, true); }

  Result<Path> read_link(const Path& path) override {
    if (refused(path)) return fail("readlink", path, EINVAL);
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
      if (n < 0) return fail("readlink", path, errno);
      // readlink cuts a long target without saying so, so a completely filled buffer is ambiguous.
      // A target of exactly 256 bytes is therefore read again with 512, and accepted because space
      // is left over.
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return Path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  // With flags 0, linkat does not follow `existing` when it is a symbolic link: the new name
  // refers to the link itself. An existing `link` is not replaced; the call fails with EEXIST.
  Result<void> hard_link(const Path& existing, const Path& link) override {
    if (refused(existing) || refused(link) ||
        ::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), 0) != 0) {
      return fail("link", existing, link, errno);
    }
    return Ok();
  }

  Result<void> symlink(const Path& target, const Path& link) override {
    if (refused(target) || refused(link) || ::symlink(target.c_str(), link.c_str()) != 0) {
      // The new link comes first and its target second, so the message's arrow points the way the
      // link does.
      return fail("symlink", link, target, errno);
    }
    return Ok();
  }

  Result<void> rename(const Path& from, const Path& to) override {
    if (refused(from) || refused(to) || ::rename(from.c_str(), to.c_str()) != 0) {
      return fail("rename", from, to, errno);
    }
    return Ok();
  }

  Result<void> remove(const Path& path) override {
    if (refused(path)) return fail("remove", path, EINVAL);
    if (::unlink(path.c_str()) == 0) return Ok();
    // These are the two errors unlink gives for a directory (EISDIR on Linux, EPERM in POSIX), so
    // only they lead to the rmdir attempt.
    if (errno != EISDIR && errno != EPERM) return fail("remove", path, errno);
    const int unlink_err = errno;
    if (::rmdir(path.c_str()) == 0) return Ok();
    // ENOTDIR from rmdir shows that the path was no directory and that EPERM from unlink was the
    // real refusal, so that one is reported. Otherwise rmdir's own error counts, such as ENOTEMPTY
    // for a directory with contents.
    return fail("remove", path, errno == ENOTDIR ? unlink_err : errno);
  }

  // A missing path fails with ENOENT here, although entries that vanish inside the tree are
  // tolerated. A link is unlinked and its target left alone, because lstat does not report it as a
  // directory.
  Result<void> remove_all(const Path& path) override {
    struct stat st {};
    if (refused(path) || ::lstat(path.c_str(), &st) != 0) return fail("remove_all", path, errno);
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail("remove_all", path, errno);
      TARNIX_CHECK(remove_contents(fd, path));
      if (::rmdir(path.c_str()) != 0) return fail("remove_all", path, errno);
      return Ok();
    }
    if (::unlink(path.c_str()) != 0) return fail("remove_all", path, errno);
    return Ok();
  }

  // Works relative to an open descriptor of `dir`, so renaming or replacing that directory during
  // the call cannot redirect the deletion. `name` must be a single component: "a/b" or ".." would
  // reach outside the directory held open.
  Result<void> remove_all_at(const Path& dir, const std::string& name) override {
    const Path path = dir / name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      return fail("remove_all", path, EINVAL);
    }
    Fd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0) return fail("remove_all", dir, errno);
    struct stat st {};
    if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail("remove_all", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      const int fd =
          ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return fail("remove_all", path, errno);
      TARNIX_CHECK(remove_contents(fd, path));
      if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
        return fail("remove_all", path, errno);
      }
      return Ok();
    }
    if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return fail("remove_all", path, errno);
    return Ok();
  }

  Result<void> create_dir(const Path& path) override {
    if (refused(path) || ::mkdir(path.c_str(), kDirMode) != 0)
      return fail("create_dir", path, errno);
    return Ok();
  }

  Result<void> create_dirs(const Path& path) override {
    if (path.empty()) return Ok();
    if (refused(path)) return fail("create_dirs", path, EINVAL);
    if (::mkdir(path.c_str(), kDirMode) == 0) return Ok();
    int err = errno;
    // Only a missing parent is worth creating. For "a/b/c" with just "a" present, the first mkdir
    // fails, the recursion makes "a/b", and the retry makes "a/b/c". The parent check ends the
    // recursion at the root, and an empty parent succeeds at once.
    if (err == ENOENT && path.has_relative_path() && path.parent_path() != path) {
      TARNIX_CHECK(create_dirs(path.parent_path()));
      if (::mkdir(path.c_str(), kDirMode) == 0) return Ok();
      err = errno;
    }
    // The directory may have existed before or been made by another process meanwhile; either is
    // success. stat follows links, so a link to a directory is accepted too.
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    }
    return fail("create_dirs", path, err);
  }

  // Ensures that `dir` is a real directory and leaves nothing open afterwards. Links among the
  // parents are followed; only the last component may not be one.
  Result<void> open_working_dir(const Path& dir) override {
    if (refused(dir)) return fail("create_dir", dir, EINVAL);
    const Path name = dir.filename();
    if (name.empty() || name == "." || name == "..") return fail("create_dir", dir, EINVAL);
    const Path parent = dir.parent_path().empty() ? Path(".") : dir.parent_path();
    TARNIX_CHECK(create_dirs(parent));
    Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd.get() < 0) return fail("create_dir", dir, errno);
    // EEXIST is accepted here because the open below decides whether what exists is usable. An
    // existing directory keeps its mode; 0700 applies only to a new one.
    if (::mkdirat(parent_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("create_dir", dir, errno);
    }
    Fd opened(
        ::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) {
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) return tl::unexpected(working_dir_is_link(dir));
      return fail("create_dir", dir, err);
    }
    return Ok();
  }

  Result<void> write_file(const Path& path, std::string_view bytes) override {
    if (refused(path)) return fail("write", path, EINVAL);
    // O_TRUNC discards the old content before the first write, so a later failure leaves a partial
    // file. Links are followed, and 0666 less the umask applies only when the file is created.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail("write", path, errno);
    if (const int err = write_all(fd.get(), bytes); err != 0) return fail("write", path, err);
    // Closing explicitly matters because some file systems report a failed write only at close,
    // and the destructor would drop that error.
    if (const int err = fd.close(); err != 0) return fail("write", path, err);
    return Ok();
  }

  Result<void> write_file_as(const Path& path, std::string_view bytes,
                             std::uint32_t mode) override {
    if (refused(path)) return fail("write", path, EINVAL);
    const auto bits = static_cast<mode_t>(mode & 07777);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, bits));
    if (fd.get() < 0) return fail("write", path, errno);
    // The mode given to open is reduced by the umask and ignored for an existing file, so it is
    // set again here: 0775 under umask 022 opens as 0755 and becomes 0775. This precedes the
    // writing, so new bytes are not stored under an old mode.
    if (::fchmod(fd.get(), bits) != 0) return fail("write", path, errno);
    if (const int err = write_all(fd.get(), bytes); err != 0) return fail("write", path, err);
    if (const int err = fd.close(); err != 0) return fail("write", path, err);
    return Ok();
  }

  Result<void> create_new_file(const Path& path, std::string_view bytes) override {
    if (refused(path)) return fail("create", path, EINVAL);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fail("create", path, errno);
    int err = write_all(fd.get(), bytes);
    // The file is closed whatever happened, but an earlier write error takes precedence. The
    // unlink below can only concern a file this call created, since O_EXCL failures have already
    // returned.
    if (const int closed = fd.close(); err == 0) err = closed;
    if (err != 0) {
      (void)::unlink(path.c_str());
      return fail("create", path, err);
    }
    return Ok();
  }

  Result<void> stream_new_file(const Path& path, std::uint32_t mode, const ContentSource& source,
                               bool sync) override {
    if (refused(path)) return fail("create", path, EINVAL);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode & 07777)));
    if (fd.get() < 0) return fail("create", path, errno);
    int err = 0;
    // `source` pushes its content through this callback piece by piece. A write error is also kept
    // in `err`, so the call still fails if the source ignores the callback's result and reports
    // success.
    auto filled = source([&](std::string_view piece) -> Result<void> {
      if (const int written = write_all(fd.get(), piece); written != 0) {
        err = written;
        return fail("create", path, written);
      }
      return Ok();
    });
    // The sync must come before the close, while the descriptor is still valid, and is skipped
    // when the source failed.
    if (filled && sync && ::fsync(fd.get()) != 0) err = errno;
    if (const int closed = fd.close(); filled && err == 0) err = closed;
    if (!filled || err != 0) {
      (void)::unlink(path.c_str());
      // The source's own error is passed on unchanged; only failures of the writing side get a
      // "create" message here.
      if (!filled) return tl::unexpected(std::move(filled).error());
      return fail("create", path, err);
    }
    return Ok();
  }

  Result<std::string> read_file(const Path& path) override {
    auto content = fs_read::read_whole(path);
    if (!content) return fail("read", path, content.error());
    return std::move(*content);
  }

  Result<void> copy_file(const Path& from, const Path& to) override {
    if (refused(from) || refused(to)) return fail("copy", from, to, EINVAL);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail("copy", from, to, errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail("copy", from, to, errno);
    // Opening a directory for reading succeeds, so it is refused here, before the destination is
    // opened and truncated.
    if (S_ISDIR(st.st_mode)) return fail("copy", from, to, EISDIR);
    const auto mode = static_cast<mode_t>(kept_file_mode(st.st_mode & 07777));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (out.get() < 0) return fail("copy", from, to, errno);
    std::string buffer(262144, '\0');
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("copy", from, to, errno);
      }
      if (n == 0) break;
      if (const int err = write_all(out.get(), std::string_view(buffer.data(), n)); err != 0) {
        return fail("copy", from, to, err);
      }
    }
    // Gives an overwritten destination the kept mode too, and restores bits the umask removed when
    // the file was created.
    if (::fchmod(out.get(), mode) != 0) return fail("copy", from, to, errno);
    if (const int err = out.close(); err != 0) return fail("copy", from, to, err);
    return Ok();
  }

  Result<void> chmod(const Path& path, std::uint32_t mode) override {
    if (refused(path) || ::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
      return fail("chmod", path, errno);
    }
    return Ok();
  }

  Result<Path> canonicalize(const Path& path) override {
    auto resolved = fs_read::resolve(path);
    if (!resolved) return fail("canonicalize", path, resolved.error());
    return std::move(*resolved);
  }

  Result<std::vector<DirEntry>> list_dir(const Path& path) override {
    if (refused(path)) return fail("list_dir", path, EINVAL);
    DirHandle dir(::opendir(path.c_str()));
    if (!dir) return fail("list_dir", path, errno);
    std::vector<std::pair<std::string, unsigned char>> names;
    if (const int err = read_names(dir.get(), names); err != 0) {
      return fail("list_dir", path, err);
    }
    // Directory order is arbitrary; sorting by name bytes makes the result repeatable. It must
    // happen before the loop below moves the names out.
    std::sort(names.begin(), names.end());
    std::vector<DirEntry> entries;
    entries.reserve(names.size());
    for (auto& [name, d_type] : names) {
      FileType type;
      switch (d_type) {
        case DT_REG:
          type = FileType::Regular;
          break;
        case DT_DIR:
          type = FileType::Directory;
          break;
        case DT_LNK:
          type = FileType::Symlink;
          break;
        // Costs a query only where the listing gave no type. Links are not followed, so the result
        // agrees with DT_LNK entries, which are listed as Symlink whatever they point to.
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(::dirfd(dir.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed since it was listed
            return fail("list_dir", path / name, errno);
          }
          type = type_of_mode(st.st_mode);
          break;
        }
        default:
          type = FileType::Other;
          break;
      }
      Path entry_path = path / name;
      entries.push_back(DirEntry{std::move(name), std::move(entry_path), type});
    }
    return entries;
  }
};

}  // namespace

// Goes by path through the virtual remove_all, so an implementation's own override handles the
// removal.
Result<void> FileSystem::remove_all_at(const Path& dir, const std::string& name) {
  return remove_all(dir / name);
}

// Bypasses the object it is called on: an implementation that does not override this links real
// files. RealFs must override it, or the call would come back here without end. The same holds for
// stream_new_file below.
Result<void> FileSystem::hard_link(const Path& existing, const Path& link) {
  return real_fs().hard_link(existing, link);
}

Error working_dir_is_link(const Path& dir) {
  const std::string shown = dir.string();
  return Error(ErrorCode::WorkingDirIsLink, {{"path", shown}},
               "工作目录 " + shown + " 是符号链接，已拒绝使用");
}

Result<void> FileSystem::stream_new_file(const Path& path, std::uint32_t mode,
                                         const ContentSource& source, bool sync) {
  return real_fs().stream_new_file(path, mode, source, sync);
}

// The first lstat sees even a dangling link as existing, so nothing is created through it. The
// second judges what is there after creation, and anything but a directory is refused.
Result<void> FileSystem::open_working_dir(const Path& dir) {
  TARNIX_TRY(const FileStatus before, lstat(dir));
  if (!before.exists()) TARNIX_CHECK(create_dirs(dir));
  TARNIX_TRY(const FileStatus after, lstat(dir));
  if (!after.is_directory()) return tl::unexpected(working_dir_is_link(dir));
  return Ok();
}

// Two separate virtual calls: if chmod fails, the bytes have been written and stay there.
Result<void> FileSystem::write_file_as(const Path& path, std::string_view bytes,
                                       std::uint32_t mode) {
  TARNIX_CHECK(write_file(path, bytes));
  return chmod(path, mode);
}

// Removes group and other write and the setuid, setgid and sticky bits: 0664 becomes 0644, and
// 04777 becomes 0755.
std::uint32_t kept_file_mode(std::uint32_t source_mode) {
  return source_mode & 0755;
}

// The owner always keeps full access, so that entries can still be created inside a copy of a
// read-only directory: 0555 becomes 0755.
std::uint32_t kept_dir_mode(std::uint32_t source_mode) {
  return (source_mode & 0755) | 0700;
}

// Under umask 077 a plain file gets 0600; under 027 an executable one gets 0750.
std::uint32_t new_file_mode(bool executable) {
  return (executable ? 0755u : 0644u) & ~current_umask();
}

// Read from /proc because umask(2) reports the mask only by setting a new one, which would briefly
// affect files created by other threads. An unreadable file, a missing line or an unexpected
// character gives 022.
std::uint32_t current_umask() {
  constexpr std::uint32_t kUsualUmask = 022;
  auto status = fs_read::read_whole("/proc/self/status");
  if (!status) return kUsualUmask;
  const std::string_view text(*status);
  // The leading newline ties the match to the start of a line, so the same text inside another
  // field's value is not taken.
  constexpr std::string_view kKey = "\nUmask:";
  const auto at = text.find(kKey);
  if (at == std::string_view::npos) return kUsualUmask;
  std::uint32_t mask = 0;
  bool digits = false;
  for (std::size_t i = at + kKey.size(); i < text.size() && text[i] != '\n'; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (digits) break;
      continue;
    }
    if (c < '0' || c > '7') return kUsualUmask;
    // Octal digits accumulate: "0022" gives 0, 0, 2, then 2 * 8 + 2 = 18, which is 022.
    mask = mask * 8 + static_cast<std::uint32_t>(c - '0');
    digits = true;
  }
  return digits ? (mask & 0777) : kUsualUmask;
}

Result<void> FileSystem::create_new_file(const Path& path, std::string_view bytes) {
  // lstat makes a link count as existing even when its target is missing, so write_file is not led
  // through it.
  TARNIX_TRY(const FileStatus status, lstat(path));
  if (status.exists()) return fail("create", path, EEXIST);
  TARNIX_CHECK(write_file(path, bytes));
  if (auto restricted = chmod(path, 0600); !restricted) {
    (void)remove(path);  // best effort: the chmod's failure is the answer
    return restricted;
  }
  return Ok();
}

FileSystem& real_fs() {
  // Created on first use, which the language makes thread-safe, and never deleted, so the
  // reference stays valid even during static destruction.
  static RealFs* const instance = new RealFs();
  return *instance;
}

}  // namespace tarnix::fs_seam
