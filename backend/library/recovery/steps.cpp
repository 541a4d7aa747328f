#include "library/recovery/steps.h"

#include "library/deploy/mechanics.h"
#include "library/placement.h"
#include "platform/trash.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "util/uuid.h"

namespace tarnix::library::recovery {

namespace fs = std::filesystem;

fs_seam::FileType Steps::type(const fs::path& path) {
  auto status = fs_.lstat(path);
  if (!status) {
    failed(status.error().text());
    return fs_seam::FileType::Other;  // unknown: treated as occupied
  }
  return status->type;
}

void Steps::rename(const fs::path& from, const fs::path& to) {
  if (auto renamed = fs_.rename(from, to); !renamed) failed(renamed.error().text());
}

void Steps::remove_all(const fs::path& path) {
  if (!exists(path)) return;
  if (auto removed = fs_.remove_all(path); !removed) failed(removed.error().text());
}

void Steps::dispose(const fs::path& entry, const fs::path& original,
                    const std::vector<std::string>& library_hashes, bool links_are_users) {
  // A move into the Trash cut short leaves the record it claimed there,
  // with or without the entry behind it: only that record is settled.
  if (auto settled = platform::trash::settle_interrupted_move(entry, fs_); !settled) {
    failed(settled.error().text());
  }
  if (!exists(entry)) return;
  if (auto disposed = placement::dispose(deploy::StagedPath{original, entry}, library_hashes, fs_,
                                         links_are_users);
      !disposed) {
    failed(disposed.error().text());
  }
}

void Steps::remove_if_empty(const fs::path& dir) {
  if (type(dir) == fs_seam::FileType::Directory) (void)fs_.remove(dir);
}

void Steps::withdraw(const fs::path& path) {
  const auto kind = type(path);
  if (kind == fs_seam::FileType::Missing) return;
  if (kind != fs_seam::FileType::Directory) {
    if (auto removed = fs_.remove(path); !removed) failed(removed.error().text());
    return;
  }
  // A directory is deleted only once it is out of sight: one that cannot be
  // hidden stays where it is for the next start, never half deleted there.
  const auto parent = records::path_parts::parent_of(path);
  if (!parent) {
    failed("no parent: " + path.string());
    return;
  }
  const fs::path hidden = placement::draw_working_name(*parent, deploy::kCopyPrefix);
  if (auto renamed = fs_.rename(path, hidden); !renamed) {
    failed(renamed.error().text());
    return;
  }
  remove_all(hidden);
}

void Steps::remove_copy_stagings(const fs::path& dir) {
  auto entries = fs_.list_dir(dir);
  if (!entries) return;  // no directory, nothing left there
  for (const auto& entry : *entries) {
    const std::string_view name = entry.name;
    if (name.starts_with(deploy::kCopyPrefix) &&
        uuid::is_uuid(name.substr(deploy::kCopyPrefix.size()))) {
      remove_all(entry.path);
    }
  }
}

std::vector<fs::path> Steps::moved_aside(const fs::path& target) {
  return placement::moved_aside_entries(target, fs_);
}

void Steps::put_back(const fs::path& target, const std::vector<fs::path>& aside) {
  if (aside.empty()) return;
  withdraw(target);
  if (exists(target)) return;
  if (auto returned = placement::move_back(deploy::StagedPath{target, aside.front()}, fs_);
      !returned) {
    failed(returned.error().text());
  }
}

void Steps::failed(const std::string& error) {
  all_done_ = false;
  log::warn(kLogTarget, "中断操作的恢复步骤失败，下次启动重试: {}", error);
}

std::optional<fs::path> Steps::parent_of(const fs::path& path) {
  return records::path_parts::parent_of(path);
}

}  // namespace tarnix::library::recovery
