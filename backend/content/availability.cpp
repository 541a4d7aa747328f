#include "content/availability.h"

#include <sys/stat.h>

#include <cerrno>

#include "util/sys_path.h"

namespace tarnix::content {

namespace fs = std::filesystem;

EntityAvailability entity_availability(const fs::path& path) {
  struct stat own {};
  if (sys_path::refuse_nul(path.native()) || ::lstat(path.c_str(), &own) != 0) {
    return errno == ENOENT ? EntityAvailability::Missing : EntityAvailability::Available;
  }
  if (S_ISDIR(own.st_mode)) return EntityAvailability::Available;
  if (!S_ISLNK(own.st_mode)) return EntityAvailability::NotDirectory;
  struct stat behind {};
  if (::stat(path.c_str(), &behind) != 0) {
    return errno == ENOENT ? EntityAvailability::DanglingLink : EntityAvailability::Available;
  }
  return S_ISDIR(behind.st_mode) ? EntityAvailability::Available : EntityAvailability::DanglingLink;
}

}  // namespace tarnix::content
