/*
 * Makes the filesystem changes around one deployment reversible until its commit. PlacementWork is
 * the shared record: the making and moving steps fill it, and the undo and finish steps only read
 * it, so one object has to follow a placement from start to end.
 */
#include "commands/library/placement.h"

#include <string>
#include <utility>

#include "library/deploy/deploy.h"
#include "library/path_parts.h"
#include "util/log.h"

namespace tarnix::commands::library::placement {

namespace fs = std::filesystem;
namespace deploy = ::tarnix::library::deploy;
namespace path_parts = ::tarnix::library::path_parts;

namespace {

constexpr std::string_view kLogTarget = "tarnix_lib::commands::library::deployments";

bool exists(const fs::path& path, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(path);
  // A status that cannot be read counts as present, so undo_placement still tries to remove the
  // entry.
  return !status || status->exists();
}

void remove_dirs(const std::vector<fs::path>& dirs, std::size_t from, fs_seam::FileSystem& fs) {
  // Goes backwards because children stand after their parents in the list and must go first.
  for (std::size_t i = dirs.size(); i > from; --i) (void)fs.remove(dirs[i - 1]);
}

}  // namespace

std::vector<fs::path> missing_dirs(const fs::path& dir, fs_seam::FileSystem& fs) {
  std::vector<fs::path> missing;
  std::optional<fs::path> current = dir;
  while (current && !current->empty()) {
    auto status = fs.lstat(*current);
    if (!status || status->exists()) break;
    // Inserting in front turns the upward walk into creation order: with only /a present, /a/b/c
    // gives /a/b, then /a/b/c.
    missing.insert(missing.begin(), *current);
    current = path_parts::parent_of(*current);
  }
  return missing;
}

Result<void> make_missing_dirs(const fs::path& dir, PlacementWork& work, fs_seam::FileSystem& fs) {
  const std::vector<fs::path> missing = missing_dirs(dir, fs);
  // The work may already hold directories of an earlier call; a failure here rolls back only those
  // added from this index on.
  const std::size_t first = work.made_dirs.size();
  for (const auto& path : missing) {
    if (auto made = fs.create_dir(path); !made) {
      remove_dirs(work.made_dirs, first, fs);
      work.made_dirs.resize(first);
      return Err("无法创建目标目录 " + dir.string() + ": " +
                 std::string(fs_seam::system_error_of(made.error())));
    }
    work.made_dirs.push_back(path);
  }
  return {};
}

Result<void> move_aside(const fs::path& target, PlacementWork& work, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto staged, deploy::stage_removal(target, deploy::kDeployOldPrefix, fs));
  if (staged) {
    work.target = target;
    work.staged = std::move(*staged);
  }
  return {};
}

void undo_placement(const std::optional<fs::path>& placed, const PlacementWork& work,
                    fs_seam::FileSystem& fs) {
  if (placed && exists(*placed, fs)) (void)deploy::discard_staged_path(*placed, fs);
  if (work.target && work.staged) {
    // The new entry has to be gone first, since the old target returns to its own path.
    deploy::restore_staged_paths({deploy::StagedPath{*work.target, *work.staged}}, fs);
  }
  remove_dirs(work.made_dirs, 0, fs);
}

void finish_placement(const PlacementWork& work, fs_seam::FileSystem& fs) {
  if (!work.staged) return;
  if (auto discarded = deploy::discard_staged_path(*work.staged, fs); !discarded) {
    // The deployment is already committed, so a leftover must not turn it into a failure.
    log::warn(kLogTarget, "部署已提交，保留未清理的旧目标: {}", discarded.error());
  }
}

}  // namespace tarnix::commands::library::placement
