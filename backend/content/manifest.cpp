#include "content/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "content/availability.h"
#include "content/ignore.h"
#include "content/manifest_store.h"
#include "content/streamed_file.h"
#include "platform/sha256.h"
#include "records/frontmatter.h"
#include "util/clock.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/poison_lock.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::content {

Error skill_dir_error(ErrorCode code, std::string path) {
  switch (code) {
    case ErrorCode::SkillDirMissing:
      return Error(code, {{"path", std::move(path)}}, "技能目录已不存在，可能已被删除或移动。");
    case ErrorCode::SkillNotDirectory:
      return Error(code, {{"path", std::move(path)}}, "技能路径不是目录，无法读取。");
    case ErrorCode::SkillLinkBroken:
      return Error(code, {{"path", std::move(path)}}, "技能链接已失效，它指向的目录不存在。");
    default:
      return Error(ErrorCode::SkillDirUnreadable, {},
                   "技能目录暂时无法读取，请检查权限或磁盘连接。");
  }
}

namespace {

constexpr std::string_view kTarget = "tarnix_lib::sync";

// Files are hashed through one buffer of this size.
constexpr std::size_t kReadBufferSize = 262144;

// A directory listing is kept for the next build only when the directory
// had not changed for this long: longer than the granularity of any file
// system's change times, so that a change after the listing always leaves
// a different time.
constexpr std::chrono::seconds kListingSettleTime{2};

std::string text_of(std::string_view path_bytes) {
  return utf8::lossy(path_bytes);
}

// A modification time at or after the Unix epoch, to the nanosecond. Two
// times are equal exactly when their nanosecond counts are.
struct Mtime {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  bool operator==(const Mtime&) const = default;
};

// The modification time of a status, or none before the epoch.
std::optional<Mtime> system_time_nanos(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return Mtime{static_cast<std::uint64_t>(st.st_mtim.tv_sec),
               static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// One file found by the walk.
struct WalkedFile {
  std::optional<Mtime> modified;
  // Device, inode and the modification and change times to the nanosecond.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_seconds = 0;
    std::uint32_t ctime_nanos = 0;
  } identity;
  std::string absolute_path;  // canonical; for a link, of the file it resolves to
  std::string relative_path;  // the manifest path
  std::uint64_t size = 0;
  bool executable = false;
};

// What the cache remembers of one walked file: its modification time, size
// and execute bits, which vouch for it within the process, and its identity
// (device and inode) and change time to the nanosecond, which a record kept
// on disk needs as well: writing a file, or setting its times back, sets
// its change time to the time of the change, which nothing can set back.
using CachedFileFingerprint = manifest_store::FileStatus;

// Whether `walked` still is the file `cached` remembers: by modification
// time, size and execute bits, and by identity and change time too when
// `whole` is set.
bool same_file(const CachedFileFingerprint& cached, const CachedFileFingerprint& walked,
               bool whole) {
  if (whole) return cached == walked;
  return cached.has_mtime == walked.has_mtime && cached.mtime_seconds == walked.mtime_seconds &&
         cached.mtime_nanos == walked.mtime_nanos && cached.size == walked.size &&
         cached.executable == walked.executable;
}

CachedFileFingerprint fingerprint_of(const WalkedFile& file) {
  CachedFileFingerprint out;
  out.device = file.identity.device;
  out.inode = file.identity.inode;
  out.size = file.size;
  out.has_mtime = file.modified.has_value();
  if (file.modified) {
    out.mtime_seconds = static_cast<std::int64_t>(file.modified->seconds);
    out.mtime_nanos = file.modified->nanos;
  }
  out.ctime_seconds = file.identity.ctime_seconds;
  out.ctime_nanos = file.identity.ctime_nanos;
  out.executable = file.executable;
  return out;
}

struct KeptListing;

// One cache entry; immutable once stored, so lookups share it. Besides the
// manifest and the fingerprints, it keeps the listings of the directories
// of the tree that had not changed lately when they were listed, by
// canonical path: the next walk lists such a directory again only when its
// stamp changed (the status of every entry is read afresh all the same).
struct CachedManifest {
  records::SkillManifest manifest;
  // Read from the store: a fingerprint vouches for a file only when all of
  // its values are unchanged.
  bool from_store = false;
  // When the oldest walk that read the fingerprints began, in seconds since
  // the epoch.
  std::int64_t walked_at_seconds = 0;
  std::unordered_map<std::string, CachedFileFingerprint> fingerprints;
  // The files whose fingerprint had not settled when the walk that read
  // the file began: a change right after that read may have left every
  // value as it was, so a record on disk does not vouch for them (this
  // process, which saw the read, does).
  std::unordered_set<std::string> unsettled;
  std::unordered_map<std::string, std::shared_ptr<const KeptListing>> listings;
};

using CacheMap = std::unordered_map<std::string, std::shared_ptr<const CachedManifest>>;
using CacheLock = poison_lock::PoisonLock<CacheMap>;

CacheLock& manifest_cache() {
  static CacheLock cache;
  return cache;
}

// True when `path` is `root` or lies below it, whole components compared.
// Both are canonical texts (absolute, no trailing separator but for "/").
bool lies_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  return root.back() == '/' || path[root.size()] == '/';
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string_view final_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Closes a file descriptor when it goes out of scope.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Identifies what a directory held when it was listed: the directory itself
// (device and inode) and its change and modification times. Adding,
// removing or renaming an entry changes both times, and nothing can set
// the change time back.
struct DirStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t ctime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::uint32_t ctime_nanos = 0;
  bool operator==(const DirStamp&) const = default;
};

DirStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_ctim.tv_sec),
          static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
          static_cast<std::uint32_t>(st.st_ctim.tv_nsec)};
}

// What the walk keeps of an entry's own status (links not followed).
struct EntryStatus {
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::optional<Mtime> modified;
  DirStamp stamp;  // meaningful for a directory
};

EntryStatus status_of(const struct stat& st) {
  return {st.st_mode, static_cast<std::uint64_t>(st.st_size), system_time_nanos(st), stamp_of(st)};
}

// One entry of a directory listing, with its own status (links not
// followed) read when the directory was listed; artifacts are not examined.
struct ListedEntry {
  std::string_view name;  // points into the listing's names
  bool artifact = false;
  int status_error = 0;  // errno of a failed status query
  std::optional<EntryStatus> status;
};

// The names a directory held when it was listed, in listing order, with
// the stamp the directory had just before.
struct KeptListing {
  DirStamp stamp;
  std::vector<std::string> names;
};

// The listing of one directory: its entries in the order the listing gave
// them, up to a failed entry if one failed.
struct Listing {
  int open_error = 0;   // errno when the directory could not be listed
  int entry_error = 0;  // errno of a failed entry, after `entries`
  std::shared_ptr<const KeptListing> names;
  std::vector<ListedEntry> entries;
};

// Size of the buffer directory entries are read into.
constexpr std::size_t kDirentBufferSize = 32768;

// Scratch space that is never read before it is written: left
// uninitialised, so that only the pages a read or a listing fills are ever
// touched (a zero fill would fault in the whole buffer in every process).
class Scratch {
 public:
  explicit Scratch(std::size_t size)
      : bytes_(std::make_unique_for_overwrite<char[]>(size)), size_(size) {}
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

// Directories listed and files hashed by builds so far, for tests and
// benchmarks.
std::atomic<std::size_t> g_directories_listed{0};
std::atomic<std::size_t> g_files_hashed{0};

// Where a directory of the walk is reached from: `base` (the open root, or
// AT_FDCWD) and the path from there, empty for the root itself, else ending
// in "/"; and its whole path.
struct DirPlace {
  int base = AT_FDCWD;
  std::string prefix;
  const std::string* path = nullptr;
};

// Fills in the entries of `listing` from its names: every entry but an
// artifact has its own status read (`prefix` + name relative to `base`), so
// that what cannot be inspected (everything inside a directory that can be
// listed but not entered) is left out, whatever the listing says it is.
void read_statuses(Listing& listing, int base, const std::string& prefix) {
  listing.entries.reserve(listing.names->names.size());
  std::string path;
  for (const std::string& name : listing.names->names) {
    ListedEntry& entry = listing.entries.emplace_back();
    entry.name = name;
    entry.artifact = is_ignored_artifact_name(name);
    if (entry.artifact) continue;
    path.assign(prefix);
    path += name;
    struct stat st {};
    if (::fstatat(base, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.status_error = errno;
    } else {
      entry.status = status_of(st);
    }
  }
}

// Lists the directory at `place` and reads the own status of each entry
// relative to the open directory. The listing is complete before the walk
// goes on, so at most one directory is open at a time. `buffer` is scratch
// space of kDirentBufferSize bytes.
Listing list_directory(const DirPlace& place, const DirStamp& stamp, Scratch& buffer) {
  Listing listing;
  g_directories_listed.fetch_add(1, std::memory_order_relaxed);
  // The root is opened by its whole path: "." below it would need the
  // right to enter it, which listing does not.
  const FdGuard fd(::openat(place.base,
                            place.prefix.empty() ? place.path->c_str() : place.prefix.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    listing.open_error = errno;
    return listing;
  }
  auto names = std::make_shared<KeptListing>();
  names->stamp = stamp;
  for (;;) {
    const ssize_t got = ::getdents64(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      listing.entry_error = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* raw = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += raw->d_reclen;
      const std::string_view name(raw->d_name);
      if (name == "." || name == "..") continue;
      names->names.emplace_back(name);
    }
  }
  listing.names = std::move(names);
  read_statuses(listing, fd.get(), std::string());
  return listing;
}

// True for a directory name the walk enters.
bool walkable_directory_name(std::string_view name_bytes) {
  const std::string name = text_of(name_bytes);
  return !ignore::is_ignored_content_directory(name) && !is_agent_metadata_directory(name);
}

// The creation time and newest modification time of the root as
// adapters::skill_reader::directory_timestamps counts them, gathered on the
// way; `exact` turns false at the first entry that walk would count
// otherwise than this one.
struct TimesOnTheWay {
  bool exact = true;
  std::optional<std::uint64_t> created_ms;
  std::optional<std::uint64_t> newest_ms;

  void count(const std::optional<Mtime>& modified) {
    if (!modified) return;
    const std::uint64_t ms = modified->seconds * 1000 + modified->nanos / 1000000;
    newest_ms = newest_ms ? std::max(*newest_ms, ms) : ms;
  }
};

struct Walk {
  const std::string& root;
  int root_fd = -1;  // the root, open for its path (O_PATH), when it is
  // The root's cache entry before this build, when there is one.
  const CachedManifest* cached = nullptr;
  // A listing is kept only when the directory's change time lies before
  // this (seconds since the epoch): a change made after the listing can
  // then never leave the same time behind.
  std::int64_t trusted_before = 0;
  std::unordered_set<std::string> visited;
  std::vector<WalkedFile> files;
  // The listings to keep for the next build of the root.
  std::unordered_map<std::string, std::shared_ptr<const KeptListing>> kept;
  TimesOnTheWay times;
  Scratch& dirent_buffer;
};

// The directory-entry buffer of the calling thread, allocated once.
Scratch& thread_dirent_buffer() {
  thread_local Scratch buffer(kDirentBufferSize);
  return buffer;
}

// The listing of the canonical directory `dir` whose status gave `stamp`:
// the names kept from the last build when the directory still has that
// stamp (statuses are read afresh), else a new listing, kept for the next
// build when the directory has not changed lately.
Listing listing_of(Walk& walk, const std::string& dir, const DirStamp& stamp) {
  // Reached from the open root by its path below it when the root is open
  // (every directory walked lies under the root), else by its whole path.
  DirPlace place;
  place.path = &dir;
  if (walk.root_fd >= 0) {
    place.base = walk.root_fd;
    std::string_view below(dir);
    below.remove_prefix(std::min(walk.root.size(), below.size()));
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    if (!below.empty()) place.prefix = std::string(below) + '/';
  } else {
    place.prefix = dir.back() == '/' ? dir : dir + '/';
  }
  if (walk.cached) {
    const auto found = walk.cached->listings.find(dir);
    if (found != walk.cached->listings.end() && found->second->stamp == stamp) {
      Listing listing;
      listing.names = found->second;
      read_statuses(listing, place.base, place.prefix);
      walk.kept.emplace(dir, found->second);
      return listing;
    }
  }
  Listing listing = list_directory(place, stamp, walk.dirent_buffer);
  if (listing.open_error == 0 && listing.entry_error == 0 &&
      stamp.ctime_seconds < walk.trusted_before && stamp.mtime_seconds < walk.trusted_before) {
    walk.kept.emplace(dir, listing.names);
  }
  return listing;
}

// The manifest path of the entry `path` (under the root) or, should it not
// lie there, of its target.
std::string relative_path_of(const Walk& walk, std::string_view path, std::string_view target) {
  std::string_view relative = path;
  if (lies_under(path, walk.root)) {
    relative.remove_prefix(walk.root.size());
  } else {
    relative = target;
    relative.remove_prefix(std::min(walk.root.size(), relative.size()));
  }
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::string out = text_of(relative);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

WalkedFile walked_file(std::string relative, std::string absolute, const EntryStatus& status) {
  WalkedFile file;
  file.relative_path = std::move(relative);
  file.absolute_path = std::move(absolute);
  file.size = status.size;
  file.modified = status.modified;
  file.identity = {status.stamp.device, status.stamp.inode, status.stamp.ctime_seconds,
                   status.stamp.ctime_nanos};
  file.executable = (status.mode & 0111) != 0;
  return file;
}

// Appends the files of the canonical directory `dir`, whose status gave
// `stamp`, and of the directories below it to walk.files.
//
// The type comes from the entry's own status; an entry whose status cannot
// be read is skipped. A plain entry of a canonical directory is its own
// canonical path, so only links are resolved.
Result<void> walk_directory(Walk& walk, const std::string& dir, const DirStamp& stamp) {
  // `dir` is always canonical here: the root was resolved by the caller,
  // a plain subdirectory of a canonical directory is canonical, and a
  // linked one was resolved when its link was met.
  if (!lies_under(dir, walk.root)) return Ok();
  if (!walk.visited.insert(dir).second) return Ok();

  const Listing listing = listing_of(walk, dir, stamp);
  if (listing.open_error != 0) {
    log::warn(kTarget, "cannot list {}: {}", text_of(dir), os_error::text(listing.open_error));
    return Err(skill_dir_error(ErrorCode::SkillDirUnreadable, {}));
  }

  for (const ListedEntry& entry : listing.entries) {
    if (entry.artifact) continue;
    const std::string path = join(dir, entry.name);
    if (!entry.status) {
      log::debug(kTarget, "manifest 跳过无法识别的条目 {}: {}", text_of(path),
                 os_error::text(entry.status_error));
      walk.times.exact = false;
      continue;
    }
    const mode_t mode = entry.status->mode;
    const unsigned char type = S_ISLNK(mode)   ? DT_LNK
                               : S_ISDIR(mode) ? DT_DIR
                               : S_ISREG(mode) ? DT_REG
                                               : DT_FIFO;

    if (type == DT_REG) {
      walk.times.count(entry.status->modified);
      walk.files.push_back(walked_file(relative_path_of(walk, path, path), path, *entry.status));
    } else if (type == DT_DIR) {
      if (!walkable_directory_name(entry.name)) {
        if (ignore::is_ignored_content_directory(text_of(entry.name))) {
          log::debug(kTarget, "manifest 跳过忽略目录: {}", text_of(path));
        } else {
          walk.times.exact = false;  // the times count what lies in it
        }
        continue;
      }
      if (auto walked = walk_directory(walk, path, entry.status->stamp); !walked) return walked;
    } else if (type == DT_LNK) {
      auto resolved = fs_read::resolve(path);
      if (!resolved) {
        const int err = resolved.error();
        // A link to nothing (or into a loop) holds no content: it is left
        // out, as a link leaving the tree is, and stays where it is.
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) {
          log::debug(kTarget, "manifest 跳过无法解析的链接 {}: {}", text_of(path),
                     os_error::text(err));
          walk.times.exact = false;
          continue;
        }
        return Err("无法解析路径 " + text_of(path) + ": " + os_error::text(err));
      }
      std::string target = resolved->native();
      if (!lies_under(target, walk.root)) {
        log::debug(kTarget, "manifest 跳过越界链接: {}", text_of(path));
        walk.times.exact = false;
        continue;
      }
      if (!walkable_directory_name(final_component(target))) {
        log::debug(kTarget, "manifest 跳过指向忽略目录的链接: {}", text_of(path));
        walk.times.exact = false;
        continue;
      }
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        const EntryStatus status = status_of(st);
        walk.times.count(status.modified);
        std::string relative = relative_path_of(walk, path, target);
        walk.files.push_back(walked_file(std::move(relative), std::move(target), status));
      } else if (S_ISDIR(st.st_mode)) {
        walk.times.exact = false;  // the times count the link, not what lies behind it
        if (!walkable_directory_name(entry.name)) {
          if (ignore::is_ignored_content_directory(text_of(entry.name))) {
            log::debug(kTarget, "manifest 跳过忽略目录: {}", text_of(path));
          }
          continue;
        }
        if (auto walked = walk_directory(walk, target, stamp_of(st)); !walked) return walked;
      } else {
        walk.times.exact = false;
      }
    } else {
      // Anything else (a socket, a pipe, a device) is left out unopened;
      // the times count it.
      walk.times.count(entry.status->modified);
    }
  }
  if (listing.entry_error != 0) return Err(os_error::text(listing.entry_error));
  return Ok();
}

struct HashedBlob {
  std::string blob_hash;
  std::uint64_t size = 0;
};

// Streams the file through `buffer` into SHA-256. Any failed read, an
// interrupted one included, fails the file.
Result<HashedBlob> hash_file(const std::string& path, Scratch& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err("无法读取文件 " + text_of(path) + ": " + os_error::text(errno));
  platform::sha256::Sha256 digest;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return Err("无法读取文件 " + text_of(path) + ": " + os_error::text(err));
    }
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return HashedBlob{digest.finish_hex(), total};
}

// The read buffer of the calling thread: made when the thread first hashes,
// and reused by every build on that thread after it.
Scratch& thread_read_buffer() {
  thread_local Scratch buffer(kReadBufferSize);
  return buffer;
}

// Hashes `files` in order through the thread's buffer, answering their
// blobs in the same order; the first file that cannot be read ends it.
Result<std::vector<HashedBlob>> hash_files(const std::vector<const WalkedFile*>& files) {
  Scratch& buffer = thread_read_buffer();
  std::vector<HashedBlob> out;
  out.reserve(files.size());
  for (const WalkedFile* file : files) {
    g_files_hashed.fetch_add(1, std::memory_order_relaxed);
    auto blob = hash_file(file->absolute_path, buffer);
    if (!blob) return Err(std::move(blob).error());
    out.push_back(std::move(*blob));
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The media type of a file name by its extension: the text after the last
// "." when that is not the name's first character.
std::optional<std::string> mime_for(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = name.substr(dot + 1);
  if (ext == "json") return "application/json";
  if (ext == "yaml" || ext == "yml") return "application/yaml";
  if (ext == "md") return "text/markdown";
  if (ext == "txt" || ext == "js" || ext == "ts" || ext == "jsx" || ext == "tsx" || ext == "rs" ||
      ext == "py" || ext == "sh") {
    return "text/plain";
  }
  return std::nullopt;
}

// The icon declared by the top-level SKILL.md (name compared ignoring ASCII
// case); absent when there is none or it cannot be read or decoded.
std::optional<std::string> declared_icon(const std::string& root,
                                         const std::vector<records::ManifestFile>& files) {
  const auto it = std::find_if(files.begin(), files.end(), [](const records::ManifestFile& file) {
    return ascii_iequals(file.path, "SKILL.md");
  });
  if (it == files.end()) return std::nullopt;
  auto read = stream_file(join(root, it->path), records::kFrontMatterReadLimit, false);
  if (!read || !read->utf8) return std::nullopt;
  auto icon = records::parse_frontmatter_head(read->head, read->whole).icon;
  if (!icon || utf8::trim(*icon).empty()) return std::nullopt;
  return icon;
}

std::shared_ptr<const CachedManifest> cache_lookup(const std::string& root) {
  auto guard = manifest_cache().lock();
  if (!guard) return nullptr;
  const auto it = (*guard)->find(root);
  return it == (*guard)->end() ? nullptr : it->second;
}

// Whether the status `print`, read by a walk that began at
// `walk_began_seconds`, vouches for the file's content from then on: its
// change time lies well before the walk began, so that a change after the
// walk read the file always shows another change time, however coarse the
// file system's times, while one changed within the same tick as the read
// might not (as git treats a "racily clean" entry).
bool settled_at(const CachedFileFingerprint& print, std::int64_t walk_began_seconds) {
  return print.ctime_seconds < walk_began_seconds - kListingSettleTime.count();
}

// The entry an earlier build (of this process or another) kept on disk for
// `root`, vouching only for the files whose status had settled when the
// walk that read each of them began (settled_at): each file once read is
// vouched for by its own read, however often the others change.
std::shared_ptr<CachedManifest> stored_entry(const std::string& root) {
  auto stored = manifest_store::load(root);
  if (!stored || stored->statuses.size() != stored->manifest.files.size() ||
      stored->settled.size() != stored->statuses.size()) {
    return nullptr;
  }
  auto entry = std::make_shared<CachedManifest>();
  entry->from_store = true;
  entry->walked_at_seconds = stored->walked_at_seconds;
  for (std::size_t i = 0; i < stored->statuses.size(); ++i) {
    if (stored->settled[i]) {
      entry->fingerprints.insert_or_assign(stored->manifest.files[i].path, stored->statuses[i]);
    }
  }
  // Listings were kept only for directories that had settled when listed,
  // and a change to one always leaves another stamp.
  for (manifest_store::StoredListing& l : stored->listings) {
    auto kept = std::make_shared<KeptListing>();
    kept->stamp = {l.device,        l.inode,       l.mtime_seconds,
                   l.ctime_seconds, l.mtime_nanos, l.ctime_nanos};
    kept->names = std::move(l.names);
    entry->listings.insert_or_assign(std::move(l.dir), std::move(kept));
  }
  entry->manifest = std::move(stored->manifest);
  return entry;
}

// The record of `entry` as the store keeps it, its files' statuses taken
// from `statuses` (manifest order), each vouching for its file unless the
// entry names the file unsettled.
manifest_store::StoredManifest stored_record(const CachedManifest& entry,
                                             std::vector<CachedFileFingerprint> statuses) {
  manifest_store::StoredManifest stored;
  stored.manifest = entry.manifest;
  stored.walked_at_seconds = entry.walked_at_seconds;
  stored.statuses = std::move(statuses);
  stored.settled.reserve(entry.manifest.files.size());
  for (const records::ManifestFile& file : entry.manifest.files) {
    stored.settled.push_back(!entry.unsettled.contains(file.path));
  }
  stored.listings.reserve(entry.listings.size());
  for (const auto& [dir, kept] : entry.listings) {
    manifest_store::StoredListing& l = stored.listings.emplace_back();
    l.dir = dir;
    l.device = kept->stamp.device;
    l.inode = kept->stamp.inode;
    l.mtime_seconds = kept->stamp.mtime_seconds;
    l.mtime_nanos = kept->stamp.mtime_nanos;
    l.ctime_seconds = kept->stamp.ctime_seconds;
    l.ctime_nanos = kept->stamp.ctime_nanos;
    l.names = kept->names;
  }
  return stored;
}

void cache_store(const std::string& root, std::shared_ptr<const CachedManifest> entry) {
  // The entries a full cache lets go are freed after the lock is released:
  // the other builds need not wait for thousands of frees.
  CacheMap evicted;
  std::shared_ptr<const CachedManifest> replaced;
  {
    auto guard = manifest_cache().lock();
    if (!guard) return;
    CacheMap& map = **guard;
    const auto found = map.find(root);
    if (found != map.end()) {
      replaced = std::exchange(found->second, std::move(entry));
      return;
    }
    if (map.size() >= kManifestCacheCapacity) evicted.swap(map);
    map.emplace(root, std::move(entry));
  }
}

}  // namespace

bool holds_skill_file(const records::SkillManifest& manifest) {
  return std::any_of(manifest.files.begin(), manifest.files.end(),
                     [](const records::ManifestFile& file) { return file.path == "SKILL.md"; });
}

std::string compute_content_hash(std::span<const records::ManifestFile> files) {
  platform::sha256::Sha256 digest;
  for (const records::ManifestFile& file : files) {
    digest.update(file.path);
    digest.update(std::string_view("\0", 1));
    digest.update(file.blob_hash);
    digest.update(std::string_view("\0", 1));
    char size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<char>((file.size >> (8 * i)) & 0xff);
    digest.update(std::string_view(size, 8));
  }
  return digest.finish_hex();
}

namespace {

// The canonical path of the root `given` and its status (links followed).
struct ResolvedRoot {
  std::string path;
  struct stat status {};
  std::optional<std::uint64_t> created_ms;  // its birth time, where recorded
  int fd = -1;  // the root open for its path (O_PATH) when it is; the caller closes it
};

// The status of `path` relative to `fd` (of `fd` itself for ""), links
// followed, with the birth time when the file system records one.
bool status_with_birth(int fd, const char* path, ResolvedRoot& out) {
  struct statx stx {};
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (::statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  struct stat& st = out.status;
  st.st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st.st_ino = stx.stx_ino;
  st.st_mode = stx.stx_mode;
  st.st_size = static_cast<off_t>(stx.stx_size);
  st.st_mtim = {static_cast<time_t>(stx.stx_mtime.tv_sec),
                static_cast<long>(stx.stx_mtime.tv_nsec)};
  st.st_ctim = {static_cast<time_t>(stx.stx_ctime.tv_sec),
                static_cast<long>(stx.stx_ctime.tv_nsec)};
  if ((stx.stx_mask & STATX_BTIME) != 0 && stx.stx_btime.tv_sec >= 0) {
    out.created_ms =
        static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1000000;
  }
  return true;
}

// The directory at `given` when the path is already canonical: plain names
// only, and no link on the way (the kernel refuses to follow one), so that
// it is available and is its own canonical path. Nothing otherwise.
std::optional<ResolvedRoot> open_canonical_directory(const std::string& given) {
  if (!fs_read::lexically_canonical(given)) return std::nullopt;
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  ResolvedRoot root;
  root.fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, given.c_str(), &how, sizeof how));
  if (root.fd < 0) return std::nullopt;
  if (!status_with_birth(root.fd, "", root) || !S_ISDIR(root.status.st_mode)) {
    ::close(root.fd);
    return std::nullopt;
  }
  root.path = given;
  return root;
}

// The root opened following links and resolved as realpath(3) would, by
// the kernel's name of the open file. Nothing when that cannot answer (no
// /proc, a name the kernel marks as deleted); the caller then asks
// realpath.
std::optional<ResolvedRoot> resolve_root_by_kernel(const std::string& given) {
  ResolvedRoot root;
  root.fd = ::open(given.c_str(), O_PATH | O_CLOEXEC);
  if (root.fd < 0) return std::nullopt;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", root.fd);
  std::string name(4096, '\0');
  const ssize_t got = ::readlink(link, name.data(), name.size());
  name.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (name.empty() || name.size() >= 4096 || name.front() != '/' || name.ends_with(" (deleted)") ||
      !status_with_birth(root.fd, "", root)) {
    ::close(root.fd);
    return std::nullopt;
  }
  root.path = std::move(name);
  return root;
}

// The refusal for the first limit the walked files break.
std::optional<Error> broken_limit(const std::vector<WalkedFile>& walked,
                                  const ManifestLimits& limits) {
  if (walked.size() > limits.max_files)
    return too_many_files_error(walked.size(), limits.max_files);
  std::uint64_t total = 0;
  for (const WalkedFile& file : walked) total += file.size;
  if (total > limits.max_total_size) return too_large_error(total, limits.max_total_size);
  const WalkedFile* first = nullptr;
  std::uint64_t oversized = 0;
  for (const WalkedFile& file : walked) {
    if (file.size <= limits.max_file_size) continue;
    if (first == nullptr) first = &file;
    ++oversized;
  }
  if (first != nullptr) {
    return file_too_large_error(text_of(first->relative_path), oversized, limits.max_file_size);
  }
  return std::nullopt;
}

Result<records::SkillManifest> build(const std::filesystem::path& path,
                                     std::optional<DirectoryTimes>& times,
                                     const ManifestLimits* limits,
                                     std::optional<std::uint64_t> unvouched_limit = std::nullopt) {
  times.reset();
  const std::string& given = path.native();
  // A text holding NUL would name another directory to every call below.
  if (sys_path::refuse_nul(given)) {
    return Err(skill_dir_error(ErrorCode::SkillDirUnreadable, {}));
  }

  // A canonical path to a directory settles steps 1 and 2 at once.
  std::optional<ResolvedRoot> resolved = open_canonical_directory(given);
  if (!resolved) {
    // 1. Availability of the path as given.
    switch (entity_availability(path)) {
      case EntityAvailability::Missing:
        return Err(skill_dir_error(ErrorCode::SkillDirMissing, text_of(given)));
      case EntityAvailability::NotDirectory:
        return Err(skill_dir_error(ErrorCode::SkillNotDirectory, text_of(given)));
      case EntityAvailability::DanglingLink:
        return Err(skill_dir_error(ErrorCode::SkillLinkBroken, text_of(given)));
      case EntityAvailability::Available:
        break;
    }
    // 2. The canonical root.
    resolved = resolve_root_by_kernel(given);
  }
  if (!resolved) {
    auto canonical = fs_read::canonicalize(given);
    if (!canonical) {
      log::warn(kTarget, "cannot resolve {}: {}", text_of(given), canonical.error());
      return Err(skill_dir_error(ErrorCode::SkillDirUnreadable, {}));
    }
    resolved.emplace();
    resolved->path = canonical->native();
    if (!status_with_birth(AT_FDCWD, resolved->path.c_str(), *resolved)) {
      return Err(skill_dir_error(ErrorCode::SkillNotDirectory, text_of(given)));
    }
  }
  const FdGuard root_fd(resolved->fd);
  const std::string& root = resolved->path;
  if (!S_ISDIR(resolved->status.st_mode)) return Err("not-a-dir: " + text_of(root));

  // 5. Look up (before the walk, which reuses the listings kept with the
  // entry): this process's entry, else the one kept on disk.
  std::shared_ptr<const CachedManifest> cached = cache_lookup(root);
  std::shared_ptr<CachedManifest> own;
  if (!cached) {
    own = stored_entry(root);
    cached = own;
  }

  // 3. Walk, 4. sort by the bytes of the relative path (stable).
  Walk walk{root, root_fd.get(), cached.get(), 0, {}, {}, {}, {}, thread_dirent_buffer()};
  const auto walk_began = clock::current()->system_now().time_since_epoch();
  const std::int64_t walk_began_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(walk_began).count();
  walk.trusted_before = walk_began_seconds - kListingSettleTime.count();
  // Small enough for the allocator's per-thread cache, which hands the same
  // block to the next build: a larger one would be carved from fresh memory
  // once the blocks around the last one were taken by longer-lived data.
  walk.files.reserve(4);
  walk.times.created_ms = resolved->created_ms;
  walk.times.count(system_time_nanos(resolved->status));
  if (auto walked = walk_directory(walk, root, stamp_of(resolved->status)); !walked) {
    return Err(std::move(walked).error());
  }
  if (walk.times.exact) times = DirectoryTimes{walk.times.created_ms, walk.times.newest_ms};
  std::vector<WalkedFile>& walked = walk.files;
  std::stable_sort(walked.begin(), walked.end(), [](const WalkedFile& a, const WalkedFile& b) {
    return a.relative_path < b.relative_path;
  });
  // The sizes the walk saw decide: no file is read for a tree that is
  // refused anyway.
  if (limits) {
    if (auto broken = broken_limit(walked, *limits)) return Err(std::move(*broken));
  }

  // 6. Whole reuse when nothing changed. The entry is stored again only
  // when the listings to keep differ from those it holds.
  auto unchanged = [&](const WalkedFile& file) {
    const auto it = cached->fingerprints.find(file.relative_path);
    return it != cached->fingerprints.end() &&
           same_file(it->second, fingerprint_of(file), cached->from_store);
  };
  if (cached && cached->manifest.files.size() == walked.size() &&
      std::all_of(walked.begin(), walked.end(), unchanged)) {
    if (walk.kept != cached->listings || cached->from_store) {
      // Directories that settled (or changed) since the record was kept:
      // the record learns their listings, so that the next process need
      // not list them.
      const bool learned = cached->from_store && walk.kept != cached->listings;
      records::SkillManifest out = cached->manifest;
      // An entry just read from the store is this build's alone: it
      // becomes the cached one instead of being copied.
      std::shared_ptr<CachedManifest> entry =
          own ? std::move(own) : std::make_shared<CachedManifest>(*cached);
      entry->from_store = false;
      entry->listings = std::move(walk.kept);
      if (learned) {
        std::vector<CachedFileFingerprint> statuses;
        statuses.reserve(entry->manifest.files.size());
        for (const records::ManifestFile& file : entry->manifest.files) {
          const auto found = entry->fingerprints.find(file.path);
          if (found == entry->fingerprints.end()) break;
          statuses.push_back(found->second);
        }
        if (statuses.size() == entry->manifest.files.size()) {
          manifest_store::save(root, stored_record(*entry, std::move(statuses)));
        }
      }
      cache_store(root, std::move(entry));
      return out;
    }
    return cached->manifest;
  }

  // 7. Blob hashes known from the last build.
  std::unordered_map<std::string_view, std::string_view> known_blobs;
  if (cached) {
    for (const records::ManifestFile& file : cached->manifest.files) {
      known_blobs[file.path] = file.blob_hash;
    }
  }

  // 8. One manifest file per walked file, hashing what the cache cannot vouch for.
  records::SkillManifest manifest;
  manifest.files.resize(walked.size());
  std::vector<const WalkedFile*> to_hash;
  std::vector<std::size_t> hashed_slots;
  // The fingerprint each file is kept under: for a file whose hash is
  // reused, the one that vouched for that hash (what a record on disk must
  // hold, should the file have changed in a way the process does not
  // judge); for a file read, what the walk saw.
  std::vector<CachedFileFingerprint> kept_fingerprints(walked.size());
  std::unordered_set<std::string> unsettled;
  bool reused_any = false;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const WalkedFile& file = walked[i];
    records::ManifestFile& out = manifest.files[i];
    out.path = file.relative_path;
    out.mime = mime_for(final_component(file.absolute_path));
    out.executable = file.executable;
    const auto known = cached ? known_blobs.find(file.relative_path) : known_blobs.end();
    if (cached && known != known_blobs.end() && unchanged(file)) {
      out.blob_hash = std::string(known->second);
      out.size = file.size;
      kept_fingerprints[i] = cached->fingerprints.at(file.relative_path);
      if (cached->unsettled.contains(file.relative_path)) unsettled.insert(file.relative_path);
      reused_any = true;
    } else {
      // For a list, a file too large to read in passing is not read at all.
      if (unvouched_limit && file.size > *unvouched_limit) {
        return Err(oversized_file_error(text_of(file.relative_path), *unvouched_limit));
      }
      kept_fingerprints[i] = fingerprint_of(file);
      if (!settled_at(kept_fingerprints[i], walk_began_seconds)) {
        unsettled.insert(file.relative_path);
      }
      to_hash.push_back(&file);
      hashed_slots.push_back(i);
    }
  }
  if (!to_hash.empty()) {
    auto hashed = hash_files(to_hash);
    if (!hashed) return Err(std::move(hashed).error());
    for (std::size_t k = 0; k < hashed_slots.size(); ++k) {
      records::ManifestFile& out = manifest.files[hashed_slots[k]];
      out.blob_hash = std::move((*hashed)[k].blob_hash);
      out.size = (*hashed)[k].size;
    }
  }

  // 9. to 12.
  for (const records::ManifestFile& file : manifest.files) manifest.total_size += file.size;
  manifest.declared_icon = declared_icon(root, manifest.files);
  manifest.root_path = text_of(root);
  manifest.content_hash = compute_content_hash(manifest.files);

  // 13. Store. The entry is as old as the oldest walk its fingerprints
  // come from.
  auto entry = std::make_shared<CachedManifest>();
  entry->manifest = manifest;
  entry->walked_at_seconds =
      reused_any ? std::min(cached->walked_at_seconds, walk_began_seconds) : walk_began_seconds;
  entry->fingerprints.reserve(walked.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    entry->fingerprints.insert_or_assign(walked[i].relative_path, kept_fingerprints[i]);
  }
  entry->unsettled = std::move(unsettled);
  entry->listings = std::move(walk.kept);
  manifest_store::save(root, stored_record(*entry, std::move(kept_fingerprints)));
  cache_store(root, std::move(entry));
  return manifest;
}

}  // namespace

WrittenFiles note_written_files(const std::filesystem::path& dir,
                                std::span<const records::ManifestFile> files) {
  WrittenFiles written;
  written.files.reserve(files.size());
  for (const records::ManifestFile& entry : files) {
    struct stat st {};
    if (::lstat((dir / entry.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.size) {
      continue;
    }
    written.files.push_back(
        {entry, fingerprint_of(walked_file(entry.path, std::string(), status_of(st)))});
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  written.noted_seconds = static_cast<std::int64_t>(now.tv_sec);
  written.noted_nanos = static_cast<std::uint32_t>(now.tv_nsec);
  return written;
}

void remember_written_files(const std::filesystem::path& placed, const WrittenFiles& written) {
  auto canonical = fs_read::canonicalize(placed);
  if (!canonical) return;
  const std::string root = canonical->native();
  auto entry = std::make_shared<CachedManifest>();
  // Every value of a fingerprint must match, as for a record read from disk.
  entry->from_store = true;
  entry->walked_at_seconds = written.noted_seconds;
  records::SkillManifest& manifest = entry->manifest;
  for (const WrittenFiles::File& file : written.files) {
    const CachedFileFingerprint& print = file.status;
    const bool settled =
        print.ctime_seconds < written.noted_seconds ||
        (print.ctime_seconds == written.noted_seconds && print.ctime_nanos < written.noted_nanos);
    if (!settled || !print.has_mtime) continue;
    entry->fingerprints.insert_or_assign(file.entry.path, print);
    records::ManifestFile& out = manifest.files.emplace_back();
    out.path = file.entry.path;
    out.blob_hash = file.entry.blob_hash;
    out.size = print.size;
    out.mime = mime_for(final_component(out.path));
    out.executable = print.executable;
  }
  // As a build lists them: by the bytes of the path.
  std::stable_sort(manifest.files.begin(), manifest.files.end(),
                   [](const records::ManifestFile& a, const records::ManifestFile& b) {
                     return a.path < b.path;
                   });
  for (const records::ManifestFile& file : manifest.files) manifest.total_size += file.size;
  manifest.declared_icon = declared_icon(root, manifest.files);
  manifest.root_path = text_of(root);
  manifest.content_hash = compute_content_hash(manifest.files);
  cache_store(root, std::move(entry));
}

Result<records::SkillManifest> build_manifest(const std::filesystem::path& path) {
  std::optional<DirectoryTimes> ignored;
  return build(path, ignored, nullptr);
}

Result<records::SkillManifest> build_manifest(const std::filesystem::path& path,
                                              std::optional<DirectoryTimes>& times) {
  return build(path, times, nullptr);
}

Result<records::SkillManifest> build_listing_manifest(const std::filesystem::path& path,
                                                      std::optional<DirectoryTimes>& times) {
  return build(path, times, nullptr, records::kMaxSkillFileSize);
}

Error oversized_file_error(std::string_view file, std::uint64_t limit) {
  return Error(ErrorCode::SkillHoldsOversizedFile,
               {{"file", std::string(file)}, {"limit", std::to_string(limit)}},
               "技能中的文件 " + std::string(file) + " 超过 " + std::to_string(limit) +
                   " 字节上限，列表中不计算其内容摘要");
}

Error skill_file_too_large_error(std::string_view path) {
  const std::string limit = std::to_string(records::kMaxSkillFileSize);
  return Error(ErrorCode::SkillFileTooLarge, {{"path", std::string(path)}, {"limit", limit}},
               "SKILL.md 超过 " + limit + " 字节上限，未读取：" + std::string(path));
}

Result<void> refuse_oversized_skill_file(const std::filesystem::path& dir) {
  const std::filesystem::path skill_file = dir / "SKILL.md";
  struct stat st {};
  if (::stat(skill_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > records::kMaxSkillFileSize) {
    return Err(skill_file_too_large_error(text_of(skill_file.native())));
  }
  return Ok();
}

Result<records::SkillManifest> build_manifest_within(const std::filesystem::path& path,
                                                     const ManifestLimits& limits) {
  std::optional<DirectoryTimes> ignored;
  return build(path, ignored, &limits);
}

Error too_many_files_error(std::uint64_t count, std::uint64_t limit) {
  return Error(ErrorCode::ManifestTooManyFiles,
               {{"count", std::to_string(count)}, {"limit", std::to_string(limit)}},
               "该技能包含 " + std::to_string(count) + " 个文件，超过 " + std::to_string(limit) +
                   " 个上限，请精简技能内容后重试");
}

Error too_large_error(std::uint64_t total, std::uint64_t limit) {
  return Error(ErrorCode::ManifestTooLarge,
               {{"total", std::to_string(total)}, {"limit", std::to_string(limit)}},
               "该技能内容大小为 " + std::to_string(total) + " 字节，超过 " +
                   std::to_string(limit) + " 字节上限，请精简技能内容后重试");
}

Error file_too_large_error(std::string_view first, std::uint64_t count, std::uint64_t limit) {
  return Error(ErrorCode::ManifestFileTooLarge,
               {{"file", std::string(first)},
                {"count", std::to_string(count)},
                {"limit", std::to_string(limit)}},
               "技能中有文件超过 " + std::to_string(limit) +
                   " 字节上限，上传后无法安装，请精简技能内容后重试（" + std::string(first) +
                   " 等 " + std::to_string(count) + " 个文件）");
}

std::size_t manifest_directories_listed() {
  return g_directories_listed.load(std::memory_order_relaxed);
}

std::size_t manifest_files_hashed() {
  return g_files_hashed.load(std::memory_order_relaxed);
}

std::size_t manifest_cache_size() {
  auto guard = manifest_cache().lock();
  return guard ? (*guard)->size() : 0;
}

void clear_manifest_cache() {
  auto guard = manifest_cache().lock();
  if (guard) (*guard)->clear();
}

}  // namespace tarnix::content
