#include "records/portable_path.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <utility>

#include "util/fs_read.h"
#include "util/sys_path.h"
#include "util/utf8.h"

namespace tarnix::records {

std::string portable_path_string(const std::filesystem::path& path) {
  std::string text = utf8::lossy(path.native());
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

namespace {

// A target's parent directory text and final name; nothing when the text
// has no directory part or its name is empty, "." or "..".
std::optional<std::pair<std::string, std::string>> parent_and_name(std::string_view target) {
  std::string text(target);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::pair{slash == 0 ? std::string("/") : text.substr(0, slash), std::move(name)};
}

}  // namespace

std::optional<std::string> canonical_target_place(std::string_view target) {
  const auto split = parent_and_name(target);
  if (!split) return std::nullopt;
  const auto& [parent, name] = *split;
  const auto resolved = fs_read::resolve(parent);
  if (!resolved) return std::nullopt;
  std::string place = portable_path_string(*resolved);
  if (place != "/") place += '/';
  return place + utf8::lossy(name);
}

std::optional<std::string> canonical_target_parent(std::string_view target) {
  auto place = canonical_target_place(target);
  if (!place) return std::nullopt;
  const auto slash = place->rfind('/');
  place->resize(slash == 0 ? 1 : slash);
  return place;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> target_parent_identity(
    std::string_view target) {
  const auto split = parent_and_name(target);
  if (!split) return std::nullopt;
  const std::string& parent = split->first;
  if (sys_path::refuse_nul(parent)) return std::nullopt;
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>{st.st_dev, st.st_ino};
}

std::string_view target_final_name(std::string_view target) {
  while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
  const auto slash = target.rfind('/');
  return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

bool same_target_place(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto place = canonical_target_place(a);
  if (place && place == canonical_target_place(b)) return true;
  // One directory reached under two resolved paths (a bind mount): the same
  // final name in a parent of the same device and inode.
  if (target_final_name(a) != target_final_name(b)) return false;
  const auto identity = target_parent_identity(a);
  return identity && identity == target_parent_identity(b);
}

bool lies_within_by_identity(const std::filesystem::path& path, const std::filesystem::path& dir) {
  if (sys_path::refuse_nul(path.native()) || sys_path::refuse_nul(dir.native())) return false;
  struct stat wanted {};
  if (::stat(dir.c_str(), &wanted) != 0) return false;
  // The part of `path` that exists, resolved: its ancestors are then the
  // real ones (".." and links settled), not those of the text.
  std::filesystem::path head = path;
  auto resolved = fs_read::resolve(head);
  while (!resolved) {
    if (!head.has_relative_path()) return false;
    head = head.parent_path();
    resolved = fs_read::resolve(head);
  }
  for (std::filesystem::path at = *resolved;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
      return true;
    }
    if (at == at.parent_path() || at.empty()) return false;
  }
}

}  // namespace tarnix::records
