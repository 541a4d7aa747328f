/*
 * Turns a skill directory and a relative name into bytes: the root is resolved, then the file
 * under it, then at most a capped head is read. The relative path is checked as text before it is
 * looked up on disk. The resolved path is checked again afterwards, since a link inside the
 * directory can lead out of it without any ".." in its name.
 */
#include "library/cloud/skill_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <string_view>

#include "content/manifest.h"
#include "library/paths.h"
#include "util/fs_read.h"
#include "util/json.h"
#include "util/os_error.h"
#include "util/utf8.h"

namespace tarnix::library::cloud {

namespace {

// True when `path` is `root` or lies below it, whole components compared;
// both canonical.
bool lies_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  // A bare prefix match is not enough: "/a/skill-old" starts with the root "/a/skill", but its
  // character at index 8 is '-', so it is not below it. A root ending in '/' has already closed
  // its last component. The root must not be empty, as back() needs a character.
  return root.back() == '/' || path[root.size()] == '/';
}

}  // namespace

Result<std::filesystem::path> readable_skill_root(const std::string& root_path) {
  switch (library::entity_availability(root_path)) {
    case library::EntityAvailability::Missing:
      return Err(content::skill_dir_error(ErrorCode::SkillDirMissing, root_path));
    case library::EntityAvailability::NotDirectory:
      return Err(content::skill_dir_error(ErrorCode::SkillNotDirectory, root_path));
    case library::EntityAvailability::DanglingLink:
      return Err(content::skill_dir_error(ErrorCode::SkillLinkBroken, root_path));
    case library::EntityAvailability::Available:
      break;
  }
  auto root = fs_read::canonicalize(root_path);
  if (!root) return Err(content::skill_dir_error(ErrorCode::SkillDirUnreadable, {}));
  return *root;
}

Result<std::filesystem::path> skill_file_under(const std::filesystem::path& root,
                                               const std::string& relative_path) {
  if (relative_path.starts_with('/')) return Err(ErrorKind::Refused, "技能文件路径不安全");
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string_view piece =
        std::string_view(relative_path)
            .substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Only a whole component counts: "a..b" passes, while "a/../b" is refused even though it would
    // stay inside.
    if (piece == "..") return Err(ErrorKind::Refused, "技能文件路径不安全");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  std::string joined = root.native();
  if (joined.back() != '/') joined += '/';
  joined += relative_path;
  auto file = fs_read::resolve(joined);
  if (!file) {
    return Err(file.error() == ENOENT ? ErrorKind::NotFound : ErrorKind::Other,
               "无法读取技能文件 " + utf8::elide(relative_path, json::kMaxEchoChars) + ": " +
                   os_error::text(file.error()));
  }
  struct stat st {};
  // An empty relative path gets through the component loop, but it names the root, a directory,
  // and so ends here.
  if (!lies_under(file->native(), root.native()) || ::stat(file->c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return Err("技能文件位于技能目录之外或不是普通文件");
  }
  return *file;
}

Result<std::vector<std::uint8_t>> read_skill_file(const std::string& root_path,
                                                  const std::string& relative_path,
                                                  std::optional<std::uint64_t> limit) {
  TARNIX_TRY(std::filesystem::path root, readable_skill_root(root_path));
  TARNIX_TRY(std::filesystem::path file, skill_file_under(root, relative_path));
  // Never more than the cap is held: a wanted length within it is read as
  // asked; beyond it one byte more tells a file too large to answer whole.
  const std::uint64_t wanted = limit.value_or(std::numeric_limits<std::uint64_t>::max());
  const bool capped = wanted > kMaxSkillFileRead;
  const auto cap = static_cast<std::size_t>(capped ? kMaxSkillFileRead + 1 : wanted);
  auto head = fs_read::read_head(file, cap);
  if (!head) {
    return Err("无法读取技能文件 " + utf8::elide(utf8::lossy(file.native()), json::kMaxEchoChars) +
               ": " + os_error::text(head.error()));
  }
  // A limit of exactly kMaxSkillFileRead is not capped, so a longer file answers with its first
  // kMaxSkillFileRead bytes. With a larger limit, or none, the same file is an error.
  if (capped && head->size() > kMaxSkillFileRead) {
    return Err("技能文件过大，无法读取: " +
               utf8::elide(utf8::lossy(file.native()), json::kMaxEchoChars));
  }
  return std::vector<std::uint8_t>(head->begin(), head->end());
}

}  // namespace tarnix::library::cloud
