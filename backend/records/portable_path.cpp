#include "records/portable_path.h"

#include <stdlib.h>

#include <memory>

#include "util/fs_read.h"
#include "util/utf8.h"

namespace tarnix::content {

std::string portable_path_string(const std::filesystem::path& path) {
  std::string text = utf8::lossy(path.native());
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::optional<std::string> canonical_target_place(std::string_view target) {
  std::string text(target);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string name = text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string parent = slash == 0 ? std::string("/") : text.substr(0, slash);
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

bool same_target_place(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto place = canonical_target_place(a);
  return place && place == canonical_target_place(b);
}

}  // namespace tarnix::content
