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

bool skill_file_unreadable(const fs::path& dir) {
  const fs::path file = dir / "SKILL.md";
  if (sys_path::refuse_nul(file.native())) return false;
  struct stat own {};
  if (::lstat(file.c_str(), &own) != 0) return false;
  struct stat st {};
  return !(::stat(file.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)));
}

bool inside_git_work_tree(const fs::path& dir) {
  if (dir.empty() || !dir.is_absolute() || sys_path::refuse_nul(dir.native())) return false;
  fs::path at = dir.lexically_normal();
  for (;;) {
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
      return true;
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
}

}  // namespace tarnix::content
