// Directories that belong to the live process that made them: an exclusive
// advisory lock (flock) on the directory itself, held for as long as the
// owner keeps its OwnerLock. The lock dies with the process, so a clean-up
// that finds a directory unlocked knows its owner is gone, and one that
// finds it locked leaves it alone.
//
// The owner creates the directory, then locks it and checks that the path
// still names the directory it locked: a clean-up that claimed the new
// directory in the moment between (and removed it) makes the creation fail
// instead of leaving the owner working in a directory no one protects.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace tarnix::owned_dir {

// A held lock on one directory (or, from claim_unowned, possibly on nothing:
// an entry that is no directory has no owner to wait for). Destroying it
// releases the lock by closing its descriptor. Move-only.
class OwnerLock {
 public:
  OwnerLock() = default;
  OwnerLock(OwnerLock&& other) noexcept;
  OwnerLock& operator=(OwnerLock&& other) noexcept;
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;
  ~OwnerLock();

  bool held() const { return fd_ >= 0; }

 private:
  friend Result<OwnerLock> create(const std::filesystem::path&, mode_t);
  friend std::optional<OwnerLock> claim_unowned(const std::filesystem::path&);
  explicit OwnerLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Creates the directory `dir` with `mode` (its parent must exist; `dir` must
// not) and answers the lock that makes this process its owner. Fails with
// the system's text when the directory cannot be created, opened or locked,
// or when it was removed before the lock was taken.
Result<OwnerLock> create(const std::filesystem::path& dir, mode_t mode);

// For a clean-up about to remove `entry`: nothing when a live process owns
// it (holds its lock) or the lock cannot be tried; otherwise a lock to hold while removing it, so
// that an owner creating it this very moment fails instead of losing its work. An entry that is not
// a directory (or is a link, never followed) has no owner: the answer is an OwnerLock that holds
// nothing.
std::optional<OwnerLock> claim_unowned(const std::filesystem::path& entry);

}  // namespace tarnix::owned_dir
