// Installing a package's files below the install prefix all or nothing, and
// settling an installation that a killed process left behind.
//
// An installation works in a directory of its own inside the prefix,
// ".tarnix-update-{uuid}" (the work directory), which it holds locked (an
// exclusive flock on the directory) from its creation to its removal:
//  1. stage: every file of the package is written below "new/" in the work
//     directory, with its permission bits, and synced;
//  2. plan: the journal "journal" is written and synced: each file's path
//     below the prefix, in order, whether a file stood at that place, and
//     the directories below the prefix that are missing, outermost first;
//  3. swap: the missing directories are made; then, file by file, the file
//     standing at the place is moved to "old/{path}" in the work directory
//     and the staged file renamed into its place;
//  4. commit: "journal" is renamed to "done";
//  5. the work directory is removed with the old files.
// A failure in steps 1 and 2 removes the work directory: nothing below the
// prefix has changed. A failure in steps 3 and 4 rolls back: every file
// already moved is put back, newest first (a new file where none stood is
// removed), the directories made are removed again when empty, deepest
// first, and then the work directory. A rollback that cannot put everything
// back keeps the work directory for the next start.
//
// A process killed at any point leaves the old application or, once "done"
// exists, the new one, plus its work directory; settle_installs, run at every
// start, finishes each work directory that no live process holds: with
// "done" it is removed, with "journal" the installation is rolled back as
// above, and without either it is removed. Rolling back again what was
// partly rolled back is safe, so a settling killed midway is settled by the
// next start. Two processes that start at once never settle the same work
// directory: each takes its lock without waiting and leaves a held one.
//
// Every change goes through the given FileSystem (util/fs_seam.h). Error
// texts are the updater's own (English): "cannot write {path}: {system
// error}", "cannot replace {path}: {system error}" and the like.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::update {

// The work directory's name: this prefix and a UUID.
inline constexpr std::string_view kInstallWorkPrefix = ".tarnix-update-";

// A path a package may install, relative to the prefix: "bin/..." or
// "share/...", with no empty, "." or ".." segment.
bool is_package_path(std::string_view path);

// The install prefix of the running executable: the directory above the
// directory that holds it.
Result<std::filesystem::path> running_install_prefix();

// One installation below one prefix (see above). Not copyable; an
// installation that is neither committed nor abandoned when destroyed
// leaves its work directory for the next start to settle.
class Installation {
 public:
  // Settles what killed installations left in `prefix` (settle_installs),
  // then creates and locks the work directory: "cannot write {prefix}:
  // {error}". Refused while another work directory stands there (a running
  // installation, or one that could not be settled): "cannot write {prefix}:
  // {name} is another installation, running or cut short".
  static Result<Installation> begin(const std::filesystem::path& prefix,
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

  Installation(Installation&& other) noexcept;
  Installation& operator=(Installation&&) = delete;
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  ~Installation();

  // Stages one file (`path` checked by is_package_path by the caller).
  // "cannot write {target}: {error}".
  Result<void> stage(const std::string& path, std::string_view bytes, mode_t mode);

  // Plans, swaps and commits what was staged; on failure rolls back. The
  // error names the first failure: "cannot replace {target}: a directory
  // stands there", "cannot replace {target}: {error}", "cannot create
  // {dir}: {error}".
  Result<void> commit();

  // Removes the work directory of an installation that failed before its
  // commit() (nothing below the prefix has changed).
  void abandon();

 private:
  Installation(std::filesystem::path prefix, std::string name, int lock_fd,
               fs_seam::FileSystem& fs);

  std::filesystem::path work() const { return prefix_ / name_; }
  void finish();

  std::filesystem::path prefix_;
  std::string name_;  // of the work directory
  int lock_fd_ = -1;
  fs_seam::FileSystem* fs_;
  std::vector<std::string> staged_;  // paths, in order
  bool finished_ = false;
};

// Settles the work directories inside `prefix` that no live process holds
// (see above) and answers how many it settled. Never fails: a work
// directory that cannot be settled stays for the next start.
std::size_t settle_installs(const std::filesystem::path& prefix,
                            fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::update
