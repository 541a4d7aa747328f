/*
 * Looks for an agent tool's executable on PATH, at given file locations and under code editors'
 * extension directories, and can run a found one to learn its version. The searches do not depend
 * on each other: each pairs a path text with the kind of place it came from, so a caller may
 * combine them in the order it prefers. File system errors land in a discarded error_code and read
 * as absence. The path order defined here picks one winner among an editor's candidates and lets
 * callers sort and merge paths by the same rule.
 */
#include "adapters/detector.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace tarnix::adapters {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) {
  return utf8::lossy(path.native());
}

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// A variable that is set but empty gives an empty string, not nullopt. The value is copied, so a
// later change to the environment cannot alter it.
std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

struct EditorDirs {
  const char* label;
  std::vector<const char*> home_subdirs;
};

const std::array<EditorDirs, 5>& editor_table() {
  static const std::array<EditorDirs, 5> table{{
      {"vscode", {".vscode", ".vscode-server"}},
      {"cursor", {".cursor"}},
      {"windsurf", {".windsurf"}},
      {"vscodium", {".vscodium"}},
      {"antigravity", {".antigravity"}},
  }};
  return table;
}

// One component of a path, ranked so that a root sorts before ".", "."
// before "..", and those before named components.
struct Component {
  int rank;  // 0 root, 1 ".", 2 "..", 3 a name
  std::string_view name;

  // Members compare in declaration order, so rank decides before name; swapping the two fields
  // would change the path order.
  auto operator<=>(const Component&) const = default;
};

// The components of `text`: empty components (repeated or trailing
// separators) vanish, and "." counts only at the start of a relative path.
std::vector<Component> components_of(std::string_view text) {
  std::vector<Component> out;
  const bool absolute = !text.empty() && text.front() == '/';
  if (absolute) out.push_back({0, {}});
  bool at_start = true;
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    text.remove_prefix(slash == std::string_view::npos ? text.size() : slash + 1);
    if (part.empty()) continue;
    if (part == ".") {
      // Clearing at_start below keeps later dots out: "./a/./b" gives ".", "a", "b", and "/./a"
      // equals "/a".
      if (at_start && !absolute) out.push_back({1, {}});
    } else if (part == "..") {
      // Kept rather than resolved, so "a/../b" and "b" stay different paths.
      out.push_back({2, {}});
    } else {
      out.push_back({3, part});
    }
    at_start = false;
  }
  return out;
}

}  // namespace

namespace detector {

// Path order: component by component, names compared as bytes.
std::strong_ordering path_order(const fs::path& a, const fs::path& b) {
  // The components are views into the strings of a and b, which outlive both lists.
  const auto left = components_of(a.native());
  const auto right = components_of(b.native());
  // Comparing whole components puts "/a/b" before "/a-b", because "a" is a prefix of "a-b"; a
  // plain text comparison would reverse them, as "-" sorts below "/".
  return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(),
                                                right.end());
}

bool path_less(const fs::path& a, const fs::path& b) {
  return path_order(a, b) < 0;
}

std::optional<Evidence> find_in_path(std::string_view executable) {
  const auto path_var = env_value("PATH");
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  for (;;) {
    const std::size_t colon = rest.find(':');
    // With no colon left, substr takes the whole rest. An empty entry gives an empty dir, so the
    // evidence path is then the bare relative name.
    const fs::path dir(std::string(rest.substr(0, colon)));
    const fs::path plain = dir / std::string(executable);
    if (is_file(plain)) return Evidence{path_text(plain), records::DetectionSource::cli()};
    const fs::path windows = dir / (std::string(executable) + ".exe");
    if (is_file(windows)) return Evidence{path_text(windows), records::DetectionSource::cli()};
    // Tested only after the piece was searched, so the last entry is not lost.
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<Evidence> find_in_files(const std::vector<std::string>& paths) {
  for (const auto& candidate : paths) {
    const fs::path path(candidate);
    if (is_file(path)) return Evidence{path_text(path), records::DetectionSource::desktop()};
  }
  return std::nullopt;
}

std::vector<Evidence> find_in_ides(std::string_view prefix,
                                   const std::vector<std::string>& executables) {
  std::vector<Evidence> found;
  const auto home = platform::paths::home_dir();
  if (!home) return found;
  for (const auto& editor : editor_table()) {
    std::vector<fs::path> candidates;
    for (const char* subdir : editor.home_subdirs) {
      std::error_code ec;
      fs::directory_iterator it(*home / subdir / "extensions", ec);
      // A directory that cannot be opened sets ec and skips the loop; a failure while advancing
      // ends this directory but keeps the candidates found so far.
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!utf8::lossy(entry.filename().native()).starts_with(prefix)) continue;
        for (const auto& relative : executables) {
          fs::path candidate = entry / relative;
          if (is_file(candidate)) candidates.push_back(std::move(candidate));
        }
      }
    }
    if (candidates.empty()) continue;
    // Directory entries come in no fixed order, so taking the greatest makes the answer
    // repeatable. The subdirectory is compared before the extension name: a hit under
    // .vscode-server outranks one under .vscode.
    const auto greatest = std::max_element(candidates.begin(), candidates.end(), path_less);
    found.push_back({path_text(*greatest), records::DetectionSource::in_ide(editor.label)});
  }
  return found;
}

std::optional<std::string> probe_version(const std::string& binary_path,
                                         std::chrono::milliseconds limit) {
  auto run = platform::process::run_captured(binary_path, {"--version"}, limit);
  // Output captured before the time ran out is dropped too.
  if (!run || run->timed_out) return std::nullopt;
  for (const std::string* stream : {&run->out, &run->err}) {
    std::string text = utf8::trim(utf8::lossy(*stream));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace detector

}  // namespace tarnix::adapters
