#include "sync/manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapters/frontmatter.h"
#include "library/paths.h"
#include "sync/ignore.h"
#include "util/log.h"
#include "util/poison_lock.h"
#include "util/sha256.h"
#include "util/utf8.h"

namespace tarnix::sync {

namespace {

constexpr std::string_view kTarget = "tarnix_lib::sync";

// Files are hashed through one buffer of this size.
constexpr std::size_t kReadBufferSize = 262144;

// The platform's description of an error number, with the number.
std::string os_error(int err) {
  const char* text = strerrordesc_np(err);
  if (text == nullptr) return "Unknown error (os error " + std::to_string(err) + ")";
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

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
  std::string absolute_path;  // canonical; for a link, of the file it resolves to
  std::string relative_path;  // the manifest path
  std::uint64_t size = 0;
  bool executable = false;
};

// What the cache remembers of one walked file.
struct CachedFileFingerprint {
  std::optional<Mtime> modified;
  std::uint64_t size = 0;
  bool executable = false;
  bool operator==(const CachedFileFingerprint&) const = default;
};

CachedFileFingerprint fingerprint_of(const WalkedFile& file) {
  return {file.modified, file.size, file.executable};
}

// One cache entry; immutable once stored, so lookups share it.
struct CachedManifest {
  SkillManifest manifest;
  std::unordered_map<std::string, CachedFileFingerprint> fingerprints;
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

// realpath(3) as a result.
Result<std::string> canonicalize(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Err(os_error(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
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

// What the walk keeps of an entry's own status (links not followed).
struct EntryStatus {
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::optional<Mtime> modified;
};

EntryStatus status_of(const struct stat& st) {
  return {st.st_mode, static_cast<std::uint64_t>(st.st_size), system_time_nanos(st)};
}

// One entry of a directory listing, with its own status (links not
// followed) read when the directory was listed; artifacts are not examined.
struct ListedEntry {
  std::string name;
  bool artifact = false;
  int status_error = 0;  // errno of a failed status query
  std::optional<EntryStatus> status;
};

// The listing of one directory: its entries in the order the listing gave
// them, up to a failed entry if one failed.
struct Listing {
  int open_error = 0;   // errno when the directory could not be listed
  int entry_error = 0;  // errno of a failed entry, after `entries`
  std::vector<ListedEntry> entries;
};

// Every entry but an artifact has its status read: what cannot be inspected
// (a directory that can be listed but not entered hides everything in it)
// is left out, whatever the listing says it is.
bool needs_status(const ListedEntry& entry) {
  return !entry.artifact;
}

// Size of the buffer directory entries are read into.
constexpr std::size_t kDirentBufferSize = 32768;

// Lists `dir`, reading the own status of each entry that needs one
// relative to the open directory. The listing is complete before the walk
// goes on, so at most one directory is open at a time. `buffer` is scratch
// space of kDirentBufferSize bytes.
Listing list_directory(const std::string& dir, std::vector<char>& buffer) {
  Listing listing;
  const FdGuard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    listing.open_error = errno;
    return listing;
  }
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
      ListedEntry& entry = listing.entries.emplace_back();
      entry.name = name;
      entry.artifact = is_ignored_artifact_name(entry.name);
      if (!needs_status(entry)) continue;
      struct stat st {};
      if (::fstatat(fd.get(), raw->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry.status_error = errno;
      } else {
        entry.status = status_of(st);
      }
    }
  }
  return listing;
}

// True for a directory name the walk enters.
bool walkable_directory_name(std::string_view name_bytes) {
  const std::string name = text_of(name_bytes);
  return !ignore::is_ignored_content_directory(name) && !is_agent_metadata_directory(name);
}

struct Walk {
  const std::string& root;
  std::unordered_set<std::string> visited;
  std::vector<WalkedFile> files;
  std::vector<char>& dirent_buffer;
};

// The directory-entry buffer of the calling thread, allocated once.
std::vector<char>& thread_dirent_buffer() {
  thread_local std::vector<char> buffer(kDirentBufferSize);
  return buffer;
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
  file.executable = (status.mode & 0111) != 0;
  return file;
}

// Appends the files of the canonical directory `dir` (and of the
// directories below it) to walk.files.
//
// The type comes from the entry's own status; an entry whose status cannot
// be read is skipped. A plain entry of a canonical directory is its own
// canonical path, so only links are resolved.
Result<void> walk_directory(Walk& walk, const std::string& dir) {
  // `dir` is always canonical here: the root was resolved by the caller,
  // a plain subdirectory of a canonical directory is canonical, and a
  // linked one was resolved when its link was met.
  if (!lies_under(dir, walk.root)) return Ok();
  if (!walk.visited.insert(dir).second) return Ok();

  const Listing listing = list_directory(dir, walk.dirent_buffer);
  if (listing.open_error != 0) {
    return Err("dir-unreadable: " + text_of(dir) + ": " + os_error(listing.open_error));
  }

  for (const ListedEntry& entry : listing.entries) {
    if (entry.artifact) continue;
    const std::string path = join(dir, entry.name);
    if (!entry.status) {
      log::debug(kTarget, "manifest 跳过无法识别的条目 {}: {}", text_of(path),
                 os_error(entry.status_error));
      continue;
    }
    const mode_t mode = entry.status->mode;
    const unsigned char type = S_ISLNK(mode)   ? DT_LNK
                               : S_ISDIR(mode) ? DT_DIR
                               : S_ISREG(mode) ? DT_REG
                                               : DT_FIFO;

    if (type == DT_REG) {
      walk.files.push_back(walked_file(relative_path_of(walk, path, path), path, *entry.status));
    } else if (type == DT_DIR) {
      if (!walkable_directory_name(entry.name)) {
        if (ignore::is_ignored_content_directory(text_of(entry.name))) {
          log::debug(kTarget, "manifest 跳过忽略目录: {}", text_of(path));
        }
        continue;
      }
      if (auto walked = walk_directory(walk, path); !walked) return walked;
    } else if (type == DT_LNK) {
      auto resolved = canonicalize(path);
      if (!resolved) return Err("无法解析路径 " + text_of(path) + ": " + resolved.error());
      std::string target = std::move(*resolved);
      if (!lies_under(target, walk.root)) {
        log::debug(kTarget, "manifest 跳过越界链接: {}", text_of(path));
        continue;
      }
      if (!walkable_directory_name(final_component(target))) {
        log::debug(kTarget, "manifest 跳过指向忽略目录的链接: {}", text_of(path));
        continue;
      }
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        std::string relative = relative_path_of(walk, path, target);
        walk.files.push_back(walked_file(std::move(relative), std::move(target), status_of(st)));
      } else if (S_ISDIR(st.st_mode)) {
        if (!walkable_directory_name(entry.name)) {
          if (ignore::is_ignored_content_directory(text_of(entry.name))) {
            log::debug(kTarget, "manifest 跳过忽略目录: {}", text_of(path));
          }
          continue;
        }
        if (auto walked = walk_directory(walk, target); !walked) return walked;
      }
    }
    // Anything else (a socket, a pipe, a device) is left out unopened.
  }
  if (listing.entry_error != 0) return Err(os_error(listing.entry_error));
  return Ok();
}

struct HashedBlob {
  std::string blob_hash;
  std::uint64_t size = 0;
};

// Streams the file through `buffer` into SHA-256. Any failed read, an
// interrupted one included, fails the file.
Result<HashedBlob> hash_file(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err("无法读取文件 " + text_of(path) + ": " + os_error(errno));
  sha256::Sha256 digest;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return Err("无法读取文件 " + text_of(path) + ": " + os_error(err));
    }
    if (got == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    total += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return HashedBlob{digest.finish_hex(), total};
}

// The read buffer of the calling thread: zero-filled once, when the thread
// first hashes, and reused by every build on that thread after it.
std::vector<char>& thread_read_buffer() {
  thread_local std::vector<char> buffer(kReadBufferSize, 0);
  return buffer;
}

// Hashes `files` in order through the thread's buffer, answering their
// blobs in the same order; the first file that cannot be read ends it.
Result<std::vector<HashedBlob>> hash_files(const std::vector<const WalkedFile*>& files) {
  std::vector<char>& buffer = thread_read_buffer();
  std::vector<HashedBlob> out;
  out.reserve(files.size());
  for (const WalkedFile* file : files) {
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
                                         const std::vector<ManifestFile>& files) {
  const auto it = std::find_if(files.begin(), files.end(), [](const ManifestFile& file) {
    return ascii_iequals(file.path, "SKILL.md");
  });
  if (it == files.end()) return std::nullopt;
  const int fd = ::open(join(root, it->path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  std::vector<char>& buffer = thread_read_buffer();
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!utf8::is_valid(text)) return std::nullopt;
  auto icon = adapters::skill_reader::parse_frontmatter(text).icon;
  if (!icon || utf8::trim(*icon).empty()) return std::nullopt;
  return icon;
}

std::shared_ptr<const CachedManifest> cache_lookup(const std::string& root) {
  auto guard = manifest_cache().lock();
  if (!guard) return nullptr;
  const auto it = (*guard)->find(root);
  return it == (*guard)->end() ? nullptr : it->second;
}

void cache_store(const std::string& root, std::shared_ptr<const CachedManifest> entry) {
  auto guard = manifest_cache().lock();
  if (!guard) return;
  CacheMap& map = **guard;
  if (map.size() >= kManifestCacheCapacity && map.find(root) == map.end()) map.clear();
  map[root] = std::move(entry);
}

}  // namespace

std::string compute_content_hash(std::span<const ManifestFile> files) {
  sha256::Sha256 digest;
  for (const ManifestFile& file : files) {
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

Result<SkillManifest> build_manifest(const std::filesystem::path& path) {
  const std::string& given = path.native();

  // 1. Availability of the path as given.
  switch (library::entity_availability(path)) {
    case library::EntityAvailability::Missing:
      return Err("dir-missing: " + text_of(given));
    case library::EntityAvailability::NotDirectory:
      return Err("not-a-dir: " + text_of(given));
    case library::EntityAvailability::DanglingLink:
      return Err("link-broken: " + text_of(given));
    case library::EntityAvailability::Available:
      break;
  }

  // 2. The canonical root.
  auto resolved = canonicalize(given);
  if (!resolved) return Err("dir-unreadable: " + text_of(given) + ": " + resolved.error());
  const std::string root = std::move(*resolved);
  struct stat root_status {};
  if (::stat(root.c_str(), &root_status) != 0 || !S_ISDIR(root_status.st_mode)) {
    return Err("not-a-dir: " + text_of(root));
  }

  // 3. Walk, 4. sort by the bytes of the relative path (stable).
  Walk walk{root, {}, {}, thread_dirent_buffer()};
  walk.files.reserve(256);
  if (auto walked = walk_directory(walk, root); !walked) return Err(std::move(walked).error());
  std::vector<WalkedFile>& walked = walk.files;
  std::stable_sort(walked.begin(), walked.end(), [](const WalkedFile& a, const WalkedFile& b) {
    return a.relative_path < b.relative_path;
  });

  // 5. Look up, 6. whole reuse when nothing changed.
  const std::shared_ptr<const CachedManifest> cached = cache_lookup(root);
  auto unchanged = [&](const WalkedFile& file) {
    const auto it = cached->fingerprints.find(file.relative_path);
    return it != cached->fingerprints.end() && it->second == fingerprint_of(file);
  };
  if (cached && cached->manifest.files.size() == walked.size() &&
      std::all_of(walked.begin(), walked.end(), unchanged)) {
    return cached->manifest;
  }

  // 7. Blob hashes known from the last build.
  std::unordered_map<std::string_view, std::string_view> known_blobs;
  if (cached) {
    for (const ManifestFile& file : cached->manifest.files) {
      known_blobs[file.path] = file.blob_hash;
    }
  }

  // 8. One manifest file per walked file, hashing what the cache cannot vouch for.
  SkillManifest manifest;
  manifest.files.resize(walked.size());
  std::vector<const WalkedFile*> to_hash;
  std::vector<std::size_t> hashed_slots;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const WalkedFile& file = walked[i];
    ManifestFile& out = manifest.files[i];
    out.path = file.relative_path;
    out.mime = mime_for(final_component(file.absolute_path));
    out.executable = file.executable;
    const auto known = cached ? known_blobs.find(file.relative_path) : known_blobs.end();
    if (cached && known != known_blobs.end() && unchanged(file)) {
      out.blob_hash = std::string(known->second);
      out.size = file.size;
    } else {
      to_hash.push_back(&file);
      hashed_slots.push_back(i);
    }
  }
  if (!to_hash.empty()) {
    auto hashed = hash_files(to_hash);
    if (!hashed) return Err(std::move(hashed).error());
    for (std::size_t k = 0; k < hashed_slots.size(); ++k) {
      ManifestFile& out = manifest.files[hashed_slots[k]];
      out.blob_hash = std::move((*hashed)[k].blob_hash);
      out.size = (*hashed)[k].size;
    }
  }

  // 9. to 12.
  for (const ManifestFile& file : manifest.files) manifest.total_size += file.size;
  manifest.declared_icon = declared_icon(root, manifest.files);
  manifest.root_path = text_of(root);
  manifest.content_hash = compute_content_hash(manifest.files);

  // 13. Store.
  auto entry = std::make_shared<CachedManifest>();
  entry->manifest = manifest;
  entry->fingerprints.reserve(walked.size());
  for (const WalkedFile& file : walked) {
    entry->fingerprints.insert_or_assign(file.relative_path, fingerprint_of(file));
  }
  cache_store(root, std::move(entry));
  return manifest;
}

std::size_t manifest_cache_size() {
  auto guard = manifest_cache().lock();
  return guard ? (*guard)->size() : 0;
}

void clear_manifest_cache() {
  auto guard = manifest_cache().lock();
  if (guard) (*guard)->clear();
}

}  // namespace tarnix::sync
