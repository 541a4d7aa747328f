/*
 * Splits paths into parts and compares them by text alone, without reading the disk. The parent
 * and name helpers drop trailing slashes first and leave the split to std::filesystem. Comparison
 * splits on "/" by hand in two ways that must keep the same rules: one collects the components in
 * a vector, which the prefix test indexes, while the other hands them out one by one for the
 * equality test.
 */
#include "records/path_parts.h"

#include <string_view>
#include <utility>

namespace tarnix::records::path_parts {

namespace fs = std::filesystem;

namespace {

// Keeps at least one character, so "/" and "//" both end as "/", the text the callers test for.
// Without the stripping, "a/b/" would have an empty filename() and "a/b" as its parent.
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
  // Running up to and including size() handles the end without a special case: the last piece
  // there is empty and is dropped. "/a//./b/" gives "/", "a", "b".
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    // Only a "." before any other component is kept: "./a/./b" gives ".", "a", "b", while "/./a"
    // gives "/", "a" because the root is already in the list.
    const bool leading_dot = out.empty() && piece == ".";
    if (!piece.empty() && (piece != "." || leading_dot)) out.push_back(std::move(piece));
    start = end + 1;
  }
  return out;
}

namespace {

// The components of a path's text one at a time, as components_of lists
// them, without copying any: a deployment refresh compares tens of
// thousands of links with the entities they should reach.
class Components {
 public:
  explicit Components(std::string_view text) : text_(text), root_(text.starts_with('/')) {}

  // The next component; false past the last.
  bool next(std::string_view& piece) {
    // The root is given without moving start_; the empty piece before the first slash is then
    // skipped below. Setting any_ here makes a "." right after the root drop out, as in
    // components_of.
    if (root_) {
      root_ = false;
      any_ = true;
      piece = "/";
      return true;
    }
    while (start_ <= text_.size()) {
      std::size_t end = text_.find('/', start_);
      if (end == std::string_view::npos) end = text_.size();
      const std::string_view candidate = text_.substr(start_, end - start_);
      start_ = end + 1;
      const bool leading_dot = !any_ && candidate == ".";
      if (!candidate.empty() && (candidate != "." || leading_dot)) {
        any_ = true;
        piece = candidate;
        return true;
      }
    }
    return false;
  }

 private:
  // A view into the caller's text, which must outlive this object and the pieces it returns.
  std::string_view text_;
  std::size_t start_ = 0;
  bool root_;
  bool any_ = false;  // a component was given already
};

}  // namespace

bool same_components(const fs::path& a, const fs::path& b) {
  Components left(a.native());
  Components right(b.native());
  for (;;) {
    std::string_view l;
    std::string_view r;
    // Both sides advance before any test, so "a" and "a/b" differ at the second step, where only
    // one still has a component.
    const bool more_left = left.next(l);
    const bool more_right = right.next(r);
    if (more_left != more_right) return false;
    if (!more_left) return true;
    if (l != r) return false;
  }
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  const auto whole = components_of(path);
  const auto head = components_of(prefix);
  // Also keeps whole[i] below in range. Whole components are compared, so "/ab" does not start
  // with "/a"; an empty prefix matches every path.
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

}  // namespace tarnix::records::path_parts
