/*
 * Carries out the file moves of a placement: old entries go aside under hidden names, new ones
 * take their place, and the whole is then either undone or finished. PlacementWork is the shared
 * state: make_missing_dirs, move_aside and copy_aside append to it as each change succeeds, and
 * undo_placement, finish_placement and discard_aside only read it. The set_aside and rename
 * functions take no PlacementWork, so their callers keep the original and hidden paths themselves.
 * Staging, restoring and disposal are delegated to deploy; names, directory bookkeeping and order
 * are handled here.
 */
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

constexpr std::string_view kPlacementLogTarget = "tarnix_lib::library::placement";

// Something is there, or its status cannot be read.
bool may_exist(const fs::path& path, fs_seam::FileSystem& fs) {
  // lstat looks at a link itself, so a dangling link still counts as something there.
  auto status = fs.lstat(path);
  return !status || status->exists();
}

// Goes from the back down to index `from`, so children go before their parents. With {a, a/b,
// a/b/c} and from 1, a/b/c and then a/b are removed and a is left alone.
void remove_dirs(const std::vector<fs::path>& dirs, std::size_t from, fs_seam::FileSystem& fs) {
  for (std::size_t i = dirs.size(); i > from; --i) (void)fs.remove(dirs[i - 1]);
}

}  // namespace

// Climbs from `dir` towards the root until something stands. For /p/a/b where only /p exists, the
// answer is {/p/a, /p/a/b}.
std::vector<fs::path> missing_dirs(const fs::path& dir, fs_seam::FileSystem& fs) {
  std::vector<fs::path> missing;
  std::optional<fs::path> current = dir;
  while (current && !current->empty()) {
    auto status = fs.lstat(*current);
    if (!status || status->exists()) break;
    // Inserting at the front puts parents before children, the order make_missing_dirs creates in
    // and remove_dirs walks backwards.
    missing.insert(missing.begin(), *current);
    current = records::path_parts::parent_of(*current);
  }
  return missing;
}

Result<void> make_missing_dirs(const fs::path& dir, PlacementWork& work, fs_seam::FileSystem& fs) {
  const std::vector<fs::path> missing = missing_dirs(dir, fs);
  // Entries below this index come from earlier calls and must survive a failure here. With 2
  // already recorded and the third of three creations failing, indexes 3 and 2 are removed and the
  // list shrinks back to 2.
  const std::size_t first = work.made_dirs.size();
  for (const auto& path : missing) {
    if (auto made = fs.create_dir(path); !made) {
      remove_dirs(work.made_dirs, first, fs);
      work.made_dirs.resize(first);
      const std::string shown = dir.string(), reason = made.error().reason();
      return Err(ErrorCode::TargetDirCreateFailed, {{"path", shown}, {"reason", reason}},
                 "无法创建目标目录 " + shown + ": " + reason);
    }
    work.made_dirs.push_back(path);
  }
  return {};
}

Result<deploy::StagedPath> draw_aside(const fs::path& target, std::string_view prefix) {
  const auto parent = records::path_parts::parent_of(target);
  if (!parent) return Err("目标缺少父目录: " + target.string());
  return draw_aside_in(target, *parent, prefix);
}

Result<deploy::StagedPath> draw_aside_in(const fs::path& target, const fs::path& dir,
                                         std::string_view prefix) {
  TARNIX_TRY(fs::path hidden, deploy::draw_removal_name(target, dir, prefix));
  return deploy::StagedPath{target, std::move(hidden)};
}

// With nothing after the UUID, such a name is too short for aside_name_part, so
// moved_aside_entries does not list it as an old entry.
fs::path draw_working_name(const fs::path& dir, std::string_view prefix) {
  return dir / (std::string(prefix) + uuid::uuid_v4());
}

Result<void> move_aside(const fs::path& target, PlacementWork& work, fs_seam::FileSystem& fs,
                        std::string_view prefix) {
  // Before anything moves: what is not the library's needs a trash that
  // takes it once the placement stands.
  TARNIX_CHECK(
      deploy::ensure_disposable(target, target, work.library_hashes, fs, work.links_are_users));
  TARNIX_TRY(auto staged, deploy::stage_removal(target, prefix, fs));
  // Nothing stood at the target, so nothing is recorded; undo and disposal would otherwise look
  // for a hidden entry that was never made.
  if (!staged) return {};
  work.aside.push_back(deploy::StagedPath{target, std::move(*staged)});
  return {};
}

Result<void> copy_aside(const fs::path& target, PlacementWork& work, fs_seam::FileSystem& fs,
                        std::string_view prefix) {
  const auto name = records::path_parts::name_of(target);
  const auto parent = records::path_parts::parent_of(target);
  if (!name || !parent) return Err("部署目标缺少目录名");
  // The user's own file: it goes to the Trash once the placement stands,
  // so a trash must be there to take it before anything is written.
  TARNIX_CHECK(deploy::ensure_disposable(target, target, work.library_hashes, fs));
  // The name is made lossy just as moved_aside_entries does with the target's name, so the two
  // still match when it is not valid UTF-8.
  const fs::path aside =
      *parent / (std::string(prefix) + uuid::uuid_v4() + "-" + utf8::lossy(*name));
  if (auto copied = fs.copy_file(target, aside); !copied) {
    // Best effort: the copy's failure is the one to report.
    (void)fs.remove(aside);
    return Err("无法暂存待删除对象 " + target.string() + ": " + copied.error().reason());
  }
  // Recorded only after the copy is complete, so undo cannot put a partial copy over the original.
  work.aside.push_back(deploy::StagedPath{target, aside});
  return {};
}

Result<std::optional<deploy::StagedPath>> set_aside(const fs::path& target, std::string_view prefix,
                                                    fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto staged, deploy::stage_removal(target, prefix, fs));
  if (!staged) return std::optional<deploy::StagedPath>();
  return std::optional<deploy::StagedPath>(deploy::StagedPath{target, std::move(*staged)});
}

Result<std::optional<deploy::StagedPath>> set_aside_in(const fs::path& target, const fs::path& dir,
                                                       std::string_view prefix,
                                                       fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto staged, deploy::stage_removal_into(target, dir, prefix, fs));
  if (!staged) return std::optional<deploy::StagedPath>();
  return std::optional<deploy::StagedPath>(deploy::StagedPath{target, std::move(*staged)});
}

Result<bool> move_aside_as(const deploy::StagedPath& planned, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto moved, deploy::stage_removal_as(planned.original, planned.staged, fs));
  // The caller already holds the hidden name in `planned`, so only whether something moved is
  // passed on.
  return moved.has_value();
}

Result<void> rename_aside(const deploy::StagedPath& planned, fs_seam::FileSystem& fs) {
  return fs.rename(planned.original, planned.staged);
}

Result<void> rename_back(const deploy::StagedPath& entry, fs_seam::FileSystem& fs) {
  return fs.rename(entry.staged, entry.original);
}

Result<void> put_in_place(const fs::path& staged, const fs::path& target, fs_seam::FileSystem& fs) {
  return fs.rename(staged, target);
}

void put_back(const std::vector<deploy::StagedPath>& moved, fs_seam::FileSystem& fs) {
  deploy::restore_staged_paths(moved, fs);
}

Result<void> move_back(const deploy::StagedPath& entry, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(entry.staged);
  // Only a status that was read and shows nothing skips the rename. An unreadable one still tries
  // it, so the caller gets the rename's own error.
  if (status && !status->exists()) return Ok();
  return fs.rename(entry.staged, entry.original);
}

Result<void> withdraw(const fs::path& path, fs_seam::FileSystem& fs,
                      const std::optional<fs::path>& hidden) {
  const auto status = fs.lstat(path);
  if (status && !status->exists()) return Ok();
  fs::path doomed = path;
  // A directory is deleted entry by entry, so it is hidden first by a single rename. An unreadable
  // status is treated the same way, since it may be a directory.
  if (!status || status->type == fs_seam::FileType::Directory) {
    std::optional<fs::path> aside = hidden;
    if (!aside) {
      if (const auto parent = records::path_parts::parent_of(path)) {
        aside = draw_working_name(*parent, deploy::kCopyPrefix);
      }
    }
    // `doomed` changes only when the rename succeeded, so the deletion below is aimed at the name
    // the entry now has.
    if (aside && fs.rename(path, *aside)) doomed = *aside;
  }
  return fs.remove_all(doomed);
}

// For prefix ".tarnix-deploy-old-" (19 characters) the UUID fills 19 to 54, the "-" is at 55 and
// the name starts at 56. The answer is a view into `hidden_name` and is valid only as long as that
// text.
std::optional<std::string_view> aside_name_part(std::string_view hidden_name,
                                                std::string_view prefix) {
  constexpr std::size_t kUuidLength = 36;
  // The length test comes first because the UUID slice and the "-" lookup after it rely on those
  // positions existing. It also turns away an empty name part.
  if (!hidden_name.starts_with(prefix) || hidden_name.size() <= prefix.size() + kUuidLength + 1 ||
      !uuid::is_uuid(hidden_name.substr(prefix.size(), kUuidLength)) ||
      hidden_name[prefix.size() + kUuidLength] != '-') {
    return std::nullopt;
  }
  return hidden_name.substr(prefix.size() + kUuidLength + 1);
}

std::vector<fs::path> moved_aside_entries(const fs::path& target, fs_seam::FileSystem& fs,
                                          std::string_view prefix) {
  std::vector<fs::path> out;
  const auto parent = records::path_parts::parent_of(target);
  auto name = records::path_parts::name_of(target);
  if (!parent || !name) return out;
  name = utf8::lossy(*name);
  auto entries = fs.list_dir(*parent);
  if (!entries) return out;
  for (const auto& entry : *entries) {
    // A name of another shape gives nullopt, which never equals the name. The whole part must
    // match, so "demo-2" is not taken for "demo".
    if (aside_name_part(entry.name, prefix) == std::string_view(*name)) {
      out.push_back(entry.path);
    }
  }
  return out;
}

void undo_placement(const PlacementWork& work, fs_seam::FileSystem& fs,
                    const std::function<void()>& put_back_own) {
  // New entries go first to free the targets for the old ones, and the made directories go last
  // because they must be empty by then.
  for (const auto& placed : work.placed) {
    if (may_exist(placed, fs)) (void)deploy::discard_staged_path(placed, fs);
  }
  if (put_back_own) put_back_own();
  put_back(work.aside, fs);
  remove_dirs(work.made_dirs, 0, fs);
}

Result<std::optional<fs::path>> dispose(const deploy::StagedPath& entry,
                                        const std::vector<std::string>& library_hashes,
                                        fs_seam::FileSystem& fs, bool links_are_users) {
  return deploy::dispose(entry, library_hashes, fs, links_are_users);
}

Disposal dispose_aside(const PlacementWork& work, fs_seam::FileSystem& fs) {
  Disposal out;
  for (const auto& entry : work.aside) {
    // Qualified because the StagedPath argument would also bring deploy::dispose into the lookup.
    // A failure does not stop the loop, so later entries are still disposed of.
    auto disposed = placement::dispose(entry, work.library_hashes, fs, work.links_are_users);
    if (!disposed) {
      out.failures.push_back(std::move(disposed).error().text());
    } else if (*disposed) {
      // A success without a path means the entry was deleted, which is recorded in neither list.
      out.trashed.push_back(std::move(**disposed));
    }
  }
  return out;
}

std::vector<std::string> discard_aside(const PlacementWork& work, fs_seam::FileSystem& fs) {
  std::vector<std::string> failures;
  for (const auto& entry : work.aside) {
    // Takes only the hidden path and judges no ownership, unlike dispose_aside.
    if (auto discarded = deploy::discard_staged_path(entry.staged, fs); !discarded) {
      failures.push_back(std::move(discarded).error().text());
    }
  }
  return failures;
}

Result<void> discard(const fs::path& hidden, fs_seam::FileSystem& fs) {
  return deploy::discard_staged_path(hidden, fs);
}

std::vector<fs::path> finish_placement(const PlacementWork& work, fs_seam::FileSystem& fs) {
  Disposal disposal = dispose_aside(work, fs);
  for (const auto& failure : disposal.failures) {
    log::warn(kPlacementLogTarget, "放置已完成，保留未清理的旧目标: {}", failure);
  }
  // A member of a local is not moved implicitly on return, so without std::move the list would be
  // copied.
  return std::move(disposal.trashed);
}

}  // namespace tarnix::library::placement
