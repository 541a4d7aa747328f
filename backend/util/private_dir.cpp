#include "util/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/sys_path.h"

namespace tarnix::private_dir {

int create_dirs(const std::filesystem::path& path) {
  if (sys_path::refuse_nul(path.native())) return EINVAL;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (const int err = create_dirs(parent); err != 0) return err;
  }
  // Exactly 0700 whatever the mask took away: the owner must be able to
  // enter and write it.
  if (::mkdir(path.c_str(), 0700) == 0) return ::chmod(path.c_str(), 0700) == 0 ? 0 : errno;
  // Made meanwhile by someone else: fine when it is a directory.
  if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return errno == EEXIST ? ENOTDIR : errno;
}

}  // namespace tarnix::private_dir
