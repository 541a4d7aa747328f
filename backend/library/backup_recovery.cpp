#include "library/backup_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/registry.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/paths.h"
#include "library/placement.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/json.h"
#include "util/private_file.h"
#include "util/utf8.h"

namespace tarnix::library {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using fs_seam::FileSystem;

// Where the name part of a moved-aside entry starts: prefix, 36 characters
// of UUID, one hyphen.
constexpr std::size_t kLibraryRemoveKeyStart = library::deploy::kLibraryRemovePrefix.size() + 37;
constexpr std::size_t kUninstallKeyStart = library::deploy::kUninstallPrefix.size() + 37;

// True when something can be found at `path`, links followed.
bool exists_following_links(const fs::path& path, FileSystem& fs) {
  auto status = fs.stat(path);
  return status && status->exists();
}

// The raw bytes of the name part of a moved-aside entry, or none when the
// entry is not one this recovery handles: the name (read as UTF-8, invalid
// bytes replaced) must begin with `prefix`, be longer than `key_start`
// bytes, and have a character begin at `key_start`.
std::optional<std::string> moved_aside_key(const std::string& raw_name, std::string_view prefix,
                                           std::size_t key_start) {
  const std::string text = utf8::lossy(raw_name);
  if (!text.starts_with(prefix) || text.size() <= key_start) return std::nullopt;
  if ((static_cast<unsigned char>(text[key_start]) & 0xC0) == 0x80) return std::nullopt;
  // The replacement changes byte offsets only after an invalid byte; when the
  // part before the key is intact the key is taken from the real bytes, so
  // that the entry goes back under its own name.
  if (raw_name.compare(0, key_start, text, 0, key_start) == 0) return raw_name.substr(key_start);
  return text.substr(key_start);
}

// Disposes of a leftover that came from `place`: a link is unlinked;
// anything else, which nothing tells apart from the user's own content any
// more, goes to the Trash (library::placement::dispose). True on success.
bool dispose_entry(const fs::path& path, const fs::path& place, FileSystem& fs) {
  auto status = fs.lstat(path);
  if (!status || !status->exists()) return false;
  return static_cast<bool>(
      library::placement::dispose(library::deploy::StagedPath{place, path}, {}, fs));
}

// Moves a leftover back to `place`, creating the place's parent when it is
// missing. True on success.
bool put_back(const fs::path& entry, const fs::path& place, FileSystem& fs) {
  if (auto parent = records::path_parts::parent_of(place); parent && !parent->empty()) {
    if (!exists_following_links(*parent, fs) && !fs.create_dirs(*parent)) return false;
  }
  return static_cast<bool>(library::placement::rename_back({place, entry}, fs));
}

// A library record that a moved-aside entity may belong to.
using Candidate = db::local_management::LibrarySkillPlace;

// Where a moved-aside entity belongs: the free place of the one record it
// can be told to belong to. None when no record is free, or several are and
// the content does not single one out.
std::optional<fs::path> home_of_entity(const fs::path& entry, const fs::path& root,
                                       const std::vector<Candidate>& candidates, FileSystem& fs) {
  std::vector<std::pair<fs::path, const Candidate*>> free;
  for (const auto& candidate : candidates) {
    auto place = library::entity_path(root, candidate.rel_path);
    if (!place) continue;
    if (!exists_following_links(*place, fs)) free.emplace_back(std::move(*place), &candidate);
  }
  if (free.size() == 1) return free.front().first;
  if (free.empty()) return std::nullopt;
  auto manifest = ::tarnix::content::build_manifest(entry);
  if (!manifest) return std::nullopt;
  std::optional<fs::path> match;
  for (const auto& [place, candidate] : free) {
    if (candidate->content_hash != manifest->content_hash) continue;
    if (match) return std::nullopt;
    match = place;
  }
  return match;
}

// Phase one: whole entities moved into ".tarnix-backups".
Result<std::size_t> settle_library_entities(db::Connection& conn, const fs::path& root,
                                            FileSystem& fs) {
  const fs::path dir = library::deploy::library_private_dir(root, library::deploy::kBackupsDir);
  // A link in the folder's place is never followed: what it leads to is not
  // the app's.
  if (auto status = fs.lstat(dir); !status || !status->is_directory()) return std::size_t{0};
  auto entries = fs.list_dir(dir);
  if (!entries) return std::size_t{0};
  std::size_t settled = 0;
  for (const auto& entry : *entries) {
    auto key =
        moved_aside_key(entry.name, library::deploy::kLibraryRemovePrefix, kLibraryRemoveKeyStart);
    if (!key) continue;
    auto candidates = db::local_management::find_library_skills_named(conn, utf8::lossy(*key));
    if (!candidates) return Err(candidates.error().to_error());
    if (candidates->empty()) {
      if (dispose_entry(entry.path, root / *key, fs)) ++settled;
      continue;
    }
    auto home = home_of_entity(entry.path, root, *candidates, fs);
    if (home && put_back(entry.path, *home, fs)) ++settled;
  }
  return settled;
}

// A directory changed more recently than this before a sweep is not
// remembered: a change in the same clock tick could keep its times.
constexpr auto kSettledAge = std::chrono::seconds(2);

// The identity and times of the directory `dir` as a text ("dev:ino:mtime
// ns:ctime ns"), or nothing when it cannot be read or changed within
// kSettledAge of now.
std::optional<std::string> directory_stamp(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
  };
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (now - ns(st.st_mtim) < std::chrono::nanoseconds(kSettledAge).count()) return std::nullopt;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(ns(st.st_mtim)) + ":" + std::to_string(ns(st.st_ctim));
}

// The stamps remembered by the last start in the file `memory`; none when
// there is no such file or it cannot be read.
std::map<std::string, std::string> load_swept_dirs(const fs::path& memory) {
  std::map<std::string, std::string> out;
  if (memory.empty()) return out;
  auto file = private_file::open_private(memory, O_RDONLY);
  if (!file) return out;
  auto text = private_file::read_all(file->get());
  if (!text) return out;
  auto parsed = json::Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return out;
  for (const auto& [dir, stamp] : parsed.items()) {
    if (stamp.is_string()) out[dir] = stamp.get<std::string>();
  }
  return out;
}

// Remembers `stamps` for the next start in the file `memory`, written to a
// temporary sibling and renamed into place. It is a hint, not a record: it
// is not synced to the disk, and one lost or left unwritten only costs the
// next start a listing of each directory.
void store_swept_dirs(const fs::path& memory, const std::map<std::string, std::string>& stamps) {
  if (memory.empty()) return;
  json::Json value = json::Json::object();
  for (const auto& [dir, stamp] : stamps) value[dir] = stamp;
  auto dir = private_file::ensure_dir(memory.parent_path());
  if (!dir) return;
  // Start-up holds the library lock: one writer at a time.
  const std::string name = memory.filename().string();
  const std::string temp = name + ".tmp";
  auto file = private_file::open_private(*dir, temp, O_WRONLY | O_CREAT | O_TRUNC);
  if (!file) return;
  if (private_file::write_all(file->get(), value.dump()) != 0 || file->close() != 0 ||
      ::renameat(dir->fd.get(), temp.c_str(), dir->fd.get(), name.c_str()) != 0) {
    (void)::unlinkat(dir->fd.get(), temp.c_str(), 0);
  }
}

// Phase two: deployment targets moved aside in the agents' skills
// directories. Only this application moves entries aside there, under the
// library lock that start-up holds, and doing so changes the directory's
// times: a directory whose identity and times are those of the last sweep
// that left nothing of ours in it is not listed again.
Result<std::size_t> settle_deployment_targets(db::Connection& conn, FileSystem& fs,
                                              const fs::path& memory) {
  std::size_t settled = 0;
  const auto swept = load_swept_dirs(memory);
  std::map<std::string, std::string> stamps;
  // Only the skills directories are needed: no executable is looked for.
  for (const auto& skills_dir : ::tarnix::adapters::registry::agent_skill_dirs()) {
    const auto stamp = directory_stamp(fs::path(skills_dir));
    if (stamp) {
      auto known = swept.find(skills_dir);
      if (known != swept.end() && known->second == *stamp) {
        stamps[skills_dir] = *stamp;
        continue;
      }
    }
    auto entries = fs.list_dir(fs::path(skills_dir));
    if (!entries) continue;
    bool clean = true;
    for (const auto& entry : *entries) {
      auto key = moved_aside_key(entry.name, library::deploy::kUninstallPrefix, kUninstallKeyStart);
      if (!key) continue;
      clean = false;
      const fs::path target = fs::path(skills_dir) / *key;
      auto row = lm::load_deployment_by_path(conn, ::tarnix::records::portable_path_string(target));
      if (!row) return Err(row.error().to_error());
      if (!*row) {
        if (dispose_entry(entry.path, target, fs)) ++settled;
        continue;
      }
      if (exists_following_links(target, fs)) continue;
      if (library::placement::rename_back({target, entry.path}, fs)) ++settled;
    }
    // Remembered only when nothing of ours was there and the directory
    // kept its times meanwhile.
    if (clean && stamp && directory_stamp(fs::path(skills_dir)) == stamp) {
      stamps[skills_dir] = *stamp;
    }
  }
  if (stamps != swept) store_swept_dirs(memory, stamps);
  return settled;
}

}  // namespace

Result<std::size_t> cleanup_orphaned_library_backups(db::Connection& conn, const fs::path& root,
                                                     FileSystem& fs, const fs::path& sweep_memory) {
  TARNIX_TRY(const std::size_t entities, settle_library_entities(conn, root, fs));
  TARNIX_TRY(const std::size_t targets, settle_deployment_targets(conn, fs, sweep_memory));
  return entities + targets;
}

}  // namespace tarnix::library
