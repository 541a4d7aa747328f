#include "library/update/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "library/placement.h"
#include "util/log.h"
#include "util/uuid.h"

namespace tarnix::library::update {

namespace fs = std::filesystem;
using fs_seam::FileSystem;

namespace {

constexpr std::string_view kInstallLogTarget = "tarnix_lib::commands::app_update";
constexpr std::string_view kNew = "new";
constexpr std::string_view kOld = "old";
constexpr std::string_view kJournal = "journal";
constexpr std::string_view kDone = "done";

// What an installation changes below the prefix, written before it changes
// anything there: the files in order, each with whether a file stood at its
// place, and the directories it makes, outermost first.
struct Plan {
  struct File {
    std::string path;
    bool replaces = false;
  };
  std::vector<File> files;
  std::vector<std::string> dirs;
};

std::string plan_text(const Plan& plan) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& file : plan.files)
    files.push_back({{"path", file.path}, {"replaces", file.replaces}});
  return nlohmann::json{{"files", files}, {"dirs", plan.dirs}}.dump();
}

// A directory the plan may make: "bin", "share" or a package path.
bool is_package_dir(std::string_view path) {
  return path == "bin" || path == "share" || is_package_path(path);
}

// The plan a journal holds; nullopt when it is not one in every detail (a
// journal cut short by a kill: nothing below the prefix changed yet).
std::optional<Plan> parse_plan(std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("files") ||
      !doc["files"].is_array() || !doc.contains("dirs") || !doc["dirs"].is_array())
    return std::nullopt;
  Plan plan;
  for (const auto& file : doc["files"]) {
    if (!file.is_object() || !file.contains("path") || !file["path"].is_string() ||
        !file.contains("replaces") || !file["replaces"].is_boolean() ||
        !is_package_path(file["path"].get<std::string>()))
      return std::nullopt;
    plan.files.push_back({file["path"].get<std::string>(), file["replaces"].get<bool>()});
  }
  for (const auto& dir : doc["dirs"]) {
    if (!dir.is_string() || !is_package_dir(dir.get<std::string>())) return std::nullopt;
    plan.dirs.push_back(dir.get<std::string>());
  }
  return plan;
}

// Flushes a written file to the disk: a commit never stands before the files
// it commits.
Result<void> sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int err = errno;
    return IoErr(err, os_error::text(err), os_error::text(err));
  }
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return IoErr(err, os_error::text(err), os_error::text(err));
  return Ok();
}

// Whether the open directory `fd` is still the entry at `path` (a settling
// process may have removed the work directory before its lock was taken).
bool same_entry(int fd, const fs::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// An open directory, closed (and so unlocked) with this object, also when an
// exception passes.
struct OpenDir {
  explicit OpenDir(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
  OpenDir(const OpenDir&) = delete;
  OpenDir& operator=(const OpenDir&) = delete;
  ~OpenDir() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
  int fd;
};

// Puts back what the plan's swaps did, newest first, and removes the
// directories made when empty, deepest first. Safe to run again on what it
// partly did: a file moved aside ("old/{path}") goes back over whatever
// stands at its place; a new file where none stood is removed once its
// staged copy ("new/{path}") is gone, i.e. once it was renamed into place.
// Answers whether every file is back.
bool roll_back(const fs::path& prefix, const fs::path& work, const Plan& plan, FileSystem& fs) {
  bool complete = true;
  for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
    const fs::path target = prefix / it->path;
    const auto aside = fs.lstat(work / kOld / it->path);
    const auto staged = fs.lstat(work / kNew / it->path);
    if (!aside || !staged) {
      complete = false;
      continue;
    }
    if (aside->exists()) {
      if (!fs.rename(work / kOld / it->path, target)) complete = false;
    } else if (!it->replaces && !staged->exists()) {
      const auto placed = fs.lstat(target);
      if (!placed || (placed->exists() && !fs.remove(target))) complete = false;
    }
  }
  for (auto it = plan.dirs.rbegin(); it != plan.dirs.rend(); ++it) {
    const auto status = fs.lstat(prefix / *it);
    if (status && status->is_directory()) (void)fs.remove(prefix / *it);
  }
  return complete;
}

// Removes a work directory: its journal first, so that a removal cut short
// never leaves a journal whose staged files are gone.
bool remove_work(const fs::path& prefix, const std::string& name, FileSystem& fs) {
  const fs::path journal = prefix / name / kJournal;
  if (const auto status = fs.lstat(journal); status && status->exists()) (void)fs.remove(journal);
  if (auto removed = fs.remove_all_at(prefix, name); !removed) {
    log::warn(kInstallLogTarget, "cannot remove the update's work directory: {}", removed.error());
    return false;
  }
  return true;
}

// The names of the work directories inside `prefix` (none when it cannot
// be listed).
std::vector<std::string> work_dirs(const fs::path& prefix, FileSystem& fs) {
  std::vector<std::string> out;
  auto entries = fs.list_dir(prefix);
  if (!entries) return out;
  for (auto& entry : *entries) {
    if (entry.type == fs_seam::FileType::Directory && entry.name.starts_with(kInstallWorkPrefix) &&
        uuid::is_uuid(std::string_view(entry.name).substr(kInstallWorkPrefix.size())))
      out.push_back(std::move(entry.name));
  }
  return out;
}

}  // namespace

bool is_package_path(std::string_view name) {
  if (!(name.starts_with("bin/") || name.starts_with("share/"))) return false;
  while (true) {
    const auto at = name.find('/');
    const auto part = name.substr(0, at);
    if (part.empty() || part == "." || part == "..") return false;
    if (at == std::string_view::npos) return true;
    name.remove_prefix(at + 1);
  }
}

Result<fs::path> running_install_prefix() {
  std::error_code error;
  const auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return Err("cannot find the running executable: " + os_error::text(error));
  return exe.parent_path().parent_path();
}

Installation::Installation(fs::path prefix, std::string name, int lock_fd, FileSystem& fs)
    : prefix_(std::move(prefix)), name_(std::move(name)), lock_fd_(lock_fd), fs_(&fs) {}

Installation::Installation(Installation&& other) noexcept
    : prefix_(std::move(other.prefix_)),
      name_(std::move(other.name_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      fs_(other.fs_),
      staged_(std::move(other.staged_)),
      finished_(std::exchange(other.finished_, true)) {}

Installation::~Installation() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<Installation> Installation::begin(const fs::path& prefix, FileSystem& fs) {
  // What a killed installation left is settled first: its rollback must not
  // later undo files of this one.
  settle_installs(prefix, fs);
  // A settling process that opened the new directory before its lock was
  // taken here may remove it: then another name is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = std::string(kInstallWorkPrefix) + uuid::uuid_v4();
    const fs::path work = prefix / name;
    if (auto made = fs.create_dir(work); !made)
      return Err("cannot write " + prefix.string() + ": " + made.error().reason());
    OpenDir dir(work);
    if (dir.fd < 0) return Err("cannot write " + prefix.string() + ": " + os_error::text(errno));
    int locked;
    do {
      locked = ::flock(dir.fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      remove_work(prefix, name, fs);
      continue;
    }
    if (!same_entry(dir.fd, work)) continue;
    // Another work directory now is a running installation, or one that
    // could not be settled: this one gives way.
    for (const auto& other : work_dirs(prefix, fs)) {
      if (other == name) continue;
      remove_work(prefix, name, fs);
      return Err("cannot write " + prefix.string() + ": " + other +
                 " is another installation, running or cut short");
    }
    return Installation(prefix, std::move(name), dir.release(), fs);
  }
  return Err("cannot write " + prefix.string() + ": its work directory was taken away");
}

Result<void> Installation::stage(const std::string& path, std::string_view bytes, mode_t mode) {
  const fs::path staged = work() / kNew / path;
  const auto failed = [&](const Error& error) {
    return Err("cannot write " + (prefix_ / path).string() + ": " + error.reason());
  };
  if (auto made = fs_->create_dirs(staged.parent_path()); !made) return failed(made.error());
  if (auto written = fs_->write_file(staged, bytes); !written) return failed(written.error());
  if (auto changed = fs_->chmod(staged, mode); !changed) return failed(changed.error());
  if (auto synced = sync_file(staged); !synced) return failed(synced.error());
  staged_.push_back(path);
  return Ok();
}

Result<void> Installation::commit() {
  Plan plan;
  for (const auto& path : staged_) {
    const fs::path target = prefix_ / path;
    const auto status = fs_->lstat(target);
    if (!status) {
      abandon();
      return Err("cannot replace " + target.string() + ": " + status.error().reason());
    }
    if (status->exists() && !status->is_regular() && !status->is_symlink()) {
      abandon();
      return Err("cannot replace " + target.string() + ": " +
                 (status->is_directory() ? "a directory stands there"
                                         : "something other than a file stands there"));
    }
    plan.files.push_back({path, status->exists()});
    for (const auto& dir : library::placement::missing_dirs(target.parent_path(), *fs_)) {
      const std::string rel = dir.lexically_relative(prefix_).generic_string();
      if (std::find(plan.dirs.begin(), plan.dirs.end(), rel) == plan.dirs.end())
        plan.dirs.push_back(rel);
    }
  }
  const fs::path journal = work() / kJournal;
  if (auto written = fs_->write_file(journal, plan_text(plan)); !written) {
    abandon();
    return Err("cannot write " + journal.string() + ": " + written.error().reason());
  }
  if (auto synced = sync_file(journal); !synced) {
    abandon();
    return Err("cannot write " + journal.string() + ": " + synced.error().text());
  }

  std::optional<std::string> failure;
  for (const auto& dir : plan.dirs) {
    if (auto made = fs_->create_dir(prefix_ / dir); !made) {
      failure = "cannot create " + (prefix_ / dir).string() + ": " + made.error().reason();
      break;
    }
  }
  for (std::size_t i = 0; !failure && i < plan.files.size(); ++i) {
    const auto& file = plan.files[i];
    const fs::path target = prefix_ / file.path;
    const auto replace_failed = [&](const Error& error) {
      failure = "cannot replace " + target.string() + ": " + error.reason();
    };
    if (file.replaces) {
      const fs::path aside = work() / kOld / file.path;
      if (auto made = fs_->create_dirs(aside.parent_path()); !made) {
        replace_failed(made.error());
        break;
      }
      if (auto moved = fs_->rename(target, aside); !moved) {
        replace_failed(moved.error());
        break;
      }
    }
    if (auto placed = fs_->rename(work() / kNew / file.path, target); !placed)
      replace_failed(placed.error());
  }
  if (!failure) {
    if (auto committed = fs_->rename(journal, work() / kDone); !committed)
      failure = "cannot commit the installation: " + committed.error().reason();
  }
  if (failure) {
    if (roll_back(prefix_, work(), plan, *fs_)) {
      remove_work(prefix_, name_, *fs_);
    } else {
      log::warn(kInstallLogTarget,
                "the failed installation in {} could not put everything back: {}", work().string(),
                *failure);
    }
    finish();
    return Err(std::move(*failure));
  }
  remove_work(prefix_, name_, *fs_);
  finish();
  return Ok();
}

void Installation::abandon() {
  if (finished_) return;
  remove_work(prefix_, name_, *fs_);
  finish();
}

void Installation::finish() {
  finished_ = true;
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

std::size_t settle_installs(const fs::path& prefix, FileSystem& fs) {
  std::size_t settled = 0;
  for (const auto& name : work_dirs(prefix, fs)) {
    const fs::path work = prefix / name;
    // Held: a live installation, or another process settling it.
    const OpenDir dir(work);
    if (dir.fd < 0 || ::flock(dir.fd, LOCK_EX | LOCK_NB) != 0 || !same_entry(dir.fd, work))
      continue;
    const auto done = fs.lstat(work / kDone);
    const auto journal = fs.lstat(work / kJournal);
    bool removable = done && journal;
    if (removable && !done->exists() && journal->exists()) {
      const auto text = fs.read_file(work / kJournal);
      const auto plan = text ? parse_plan(*text) : std::nullopt;
      if (!text) {
        removable = false;
      } else if (plan && !roll_back(prefix, work, *plan, fs)) {
        log::warn(kInstallLogTarget, "cannot yet put back everything of the installation in {}",
                  log::path(work));
        removable = false;
      }
    }
    if (removable && remove_work(prefix, name, fs)) {
      log::info(kInstallLogTarget, "settled the interrupted update installation {} ({})",
                log::path(work), done->exists() ? "kept the new version" : "kept the old version");
      ++settled;
    }
  }
  return settled;
}

}  // namespace tarnix::library::update
