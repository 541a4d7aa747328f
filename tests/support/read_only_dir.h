// A directory this process cannot write into, for as long as the guard
// lives, that holds for root too.
//
// Root ignores permission bits, so as root the directory is bind-mounted
// onto itself read-only (writes fail with EROFS); as another user its
// permission bits lose their write bits. The destructor undoes either.
// ok() is false when neither could be done here (a root without the right
// to mount): the caller skips what needs it.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace tarnix::testing {

class ReadOnlyDirs {
 public:
  // Makes each of `dirs` (existing directories) read-only.
  explicit ReadOnlyDirs(std::vector<std::filesystem::path> dirs) {
    for (auto& dir : dirs) {
      if (!make_read_only(dir)) {
        ok_ = false;
        return;
      }
      done_.push_back(std::move(dir));
    }
  }
  ReadOnlyDirs(const ReadOnlyDirs&) = delete;
  ReadOnlyDirs& operator=(const ReadOnlyDirs&) = delete;
  ~ReadOnlyDirs() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (root_) {
        ::umount2(it->c_str(), MNT_DETACH);
      } else {
        ::chmod(it->c_str(), 0700);
      }
    }
  }

  bool ok() const { return ok_; }

 private:
  bool make_read_only(const std::filesystem::path& dir) {
    if (!root_) return ::chmod(dir.c_str(), 0500) == 0;
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(dir.c_str(), MNT_DETACH);
      return false;
    }
    return true;
  }

  bool root_ = ::geteuid() == 0;
  bool ok_ = true;
  std::vector<std::filesystem::path> done_;
};

}  // namespace tarnix::testing
