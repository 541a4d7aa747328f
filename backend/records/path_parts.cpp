#include "records/path_parts.h"

#include <utility>

namespace tarnix::records::path_parts {

namespace fs = std::filesystem;

namespace {

std::string without_trailing_separators(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<fs::path> parent_of(const fs::path& path) {
  const std::string text = without_trailing_separators(path);
  if (text.empty() || text == "/") return std::nullopt;
  return fs::path(text).parent_path();
}

std::optional<std::string> name_of(const fs::path& path) {
  const std::string text = without_trailing_separators(path);
  if (text.empty() || text == "/") return std::nullopt;
  std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::vector<std::string> components_of(const fs::path& path) {
  const std::string text = path.string();
  std::vector<std::string> out;
  if (!text.empty() && text.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    const bool leading_dot = out.empty() && piece == ".";
    if (!piece.empty() && (piece != "." || leading_dot)) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components_of(a) == components_of(b);
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  const auto whole = components_of(path);
  const auto head = components_of(prefix);
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

}  // namespace tarnix::records::path_parts
