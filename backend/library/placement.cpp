#include "library/placement.h"

#include <optional>
#include <string>
#include <utility>

#include "records/path_parts.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::placement {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tarnix_lib::library::placement";

// Something is there, or its status cannot be read.
bool may_exist(const fs::path& path, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(path);
  return !status || status->exists();
}

void remove_dirs(const std::vector<fs::path>& dirs, std::size_t from, fs_seam::FileSystem& fs) {
  for (std::size_t i = dirs.size(); i > from; --i) (void)fs.remove(dirs[i - 1]);
}

}  // namespace

std::vector<fs::path> missing_dirs(const fs::path& dir, fs_seam::FileSystem& fs) {
  std::vector<fs::path> missing;
  std::optional<fs::path> current = dir;
  while (current && !current->empty()) {
    auto status = fs.lstat(*current);
    if (!status || status->exists()) break;
    missing.insert(missing.begin(), *current);
    current = path_parts::parent_of(*current);
  }
  return missing;
}

Result<void> make_missing_dirs(const fs::path& dir, PlacementWork& work, fs_seam::FileSystem& fs) {
  const std::vector<fs::path> missing = missing_dirs(dir, fs);
  const std::size_t first = work.made_dirs.size();
  for (const auto& path : missing) {
    if (auto made = fs.create_dir(path); !made) {
      remove_dirs(work.made_dirs, first, fs);
      work.made_dirs.resize(first);
      return Err("无法创建目标目录 " + dir.string() + ": " + made.error().reason());
    }
    work.made_dirs.push_back(path);
  }
  return {};
}

Result<void> move_aside(const fs::path& target, PlacementWork& work, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto staged, deploy::stage_removal(target, deploy::kDeployOldPrefix, fs));
  if (!staged) return {};
  if (auto disposable = deploy::ensure_disposable(*staged, target, work.library_hashes, fs);
      !disposable) {
    // Best effort: the refusal is the answer; an entry that cannot go back
    // stays under its hidden name.
    (void)fs.rename(*staged, target);
    return disposable;
  }
  work.aside.push_back(deploy::StagedPath{target, std::move(*staged)});
  return {};
}

std::vector<fs::path> moved_aside_entries(const fs::path& target, fs_seam::FileSystem& fs) {
  std::vector<fs::path> out;
  const auto parent = path_parts::parent_of(target);
  auto name = path_parts::name_of(target);
  if (!parent || !name) return out;
  name = utf8::lossy(*name);
  auto entries = fs.list_dir(*parent);
  if (!entries) return out;
  const std::string_view prefix = deploy::kDeployOldPrefix;
  constexpr std::size_t kUuidLength = 36;
  for (const auto& entry : *entries) {
    const std::string_view text = entry.name;
    if (text.size() != prefix.size() + kUuidLength + 1 + name->size() ||
        !text.starts_with(prefix)) {
      continue;
    }
    if (!uuid::is_uuid(text.substr(prefix.size(), kUuidLength)) ||
        text[prefix.size() + kUuidLength] != '-') {
      continue;
    }
    if (text.substr(prefix.size() + kUuidLength + 1) == *name) out.push_back(entry.path);
  }
  return out;
}

void undo_placement(const PlacementWork& work, fs_seam::FileSystem& fs,
                    const std::function<void()>& put_back_own) {
  for (const auto& placed : work.placed) {
    if (may_exist(placed, fs)) (void)deploy::discard_staged_path(placed, fs);
  }
  if (put_back_own) put_back_own();
  deploy::restore_staged_paths(work.aside, fs);
  remove_dirs(work.made_dirs, 0, fs);
}

std::vector<fs::path> finish_placement(const PlacementWork& work, fs_seam::FileSystem& fs) {
  std::vector<fs::path> trashed;
  for (const auto& entry : work.aside) {
    auto disposed = deploy::dispose(entry, work.library_hashes, fs);
    if (!disposed) {
      log::warn(kLogTarget, "放置已完成，保留未清理的旧目标: {}", disposed.error());
    } else if (*disposed) {
      trashed.push_back(std::move(**disposed));
    }
  }
  return trashed;
}

}  // namespace tarnix::library::placement
