// The file steps of settling a journal plan (library/recovery/journal.h).
//
// An absent entry needs nothing; a step that fails is logged and clears
// all_done(), so that the row is kept for the next start. Every change goes
// through the given FileSystem.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs_seam.h"

namespace tarnix::library::recovery {

inline constexpr std::string_view kLogTarget = "tarnix_lib::library::recovery";

class Steps {
 public:
  explicit Steps(fs_seam::FileSystem& fs) : fs_(fs) {}

  bool all_done() const { return all_done_; }

  // The entry's type; one that cannot be examined counts as occupied (and
  // as a failed step).
  fs_seam::FileType type(const std::filesystem::path& path);
  bool exists(const std::filesystem::path& path) {
    return type(path) != fs_seam::FileType::Missing;
  }

  void rename(const std::filesystem::path& from, const std::filesystem::path& to);

  // Deletes a working entry (hidden, never visible content).
  void remove_all(const std::filesystem::path& path);

  // Disposes of an old entry moved aside from `original` by an operation
  // that committed: deleted when it is the library's (`library_hashes`,
  // deploy::is_library_content), else moved to the Trash. First settles
  // what an earlier move of `entry` into the Trash cut short left there
  // (platform::trash::settle_interrupted_move), whether or not the entry
  // still stands.
  // With `links_are_users`, a link goes to the Trash too.
  void dispose(const std::filesystem::path& entry, const std::filesystem::path& original,
               const std::vector<std::string>& library_hashes = {}, bool links_are_users = false);

  // Removes an empty directory made by the operation; anything in it keeps
  // it, without that counting as a failure.
  void remove_if_empty(const std::filesystem::path& dir);

  // Removes what the operation placed at `path`: a link or file is
  // unlinked; a directory is first hidden under a ".tarnix-copy-{uuid}" name
  // beside it (deleted by remove_copy_stagings on a later run if this one
  // is cut short), then deleted. A directory that cannot be hidden stays,
  // and the step fails.
  void withdraw(const std::filesystem::path& path);

  // Deletes the staging directories of two-phase replaces in `dir`
  // (".tarnix-copy-{uuid}", no name part): each only ever holds new content
  // copied from elsewhere, never the only copy of anything.
  void remove_copy_stagings(const std::filesystem::path& dir);

  // Deletes the two-phase staging directories beside `path`.
  void remove_copy_stagings_beside(const std::filesystem::path& path) {
    remove_copy_stagings(parent_of(path).value_or(path));
  }

  // The entries beside `target` that an old target was moved aside to, in
  // name order.
  std::vector<std::filesystem::path> moved_aside(const std::filesystem::path& target);

  // Puts the old target moved aside back at `target` (placement::move_back),
  // once whatever the operation placed there is gone.
  void put_back(const std::filesystem::path& target,
                const std::vector<std::filesystem::path>& aside);

  void failed(const std::string& error);

  static std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

 private:
  fs_seam::FileSystem& fs_;
  bool all_done_ = true;
};

}  // namespace tarnix::library::recovery
