/*
 * Decides by name alone which paths are skipped, without touching the disk. Every list lookup
 * folds the name to lower case and compares it with one of four fixed tables; the path functions
 * first cut a path into pieces and then apply those name tests. Artifact names count for files and
 * directories alike, the other tables only for directories.
 */
#include "content/ignore.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarnix::content {

namespace {

std::string ascii_lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the name is folded, so an entry with a capital letter in a table would never match.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  const std::string lowered = ascii_lower(name);
  return std::find(names.begin(), names.end(), std::string_view(lowered)) != names.end();
}

constexpr std::array<std::string_view, 4> kArtifactNames = {"__macosx", ".ds_store", "thumbs.db",
                                                            "desktop.ini"};

// The array size must equal the number of names: a larger one would leave empty entries at the
// end, and an empty name would then match.
constexpr std::array<std::string_view, 26> kAgentMetadataDirs = {
    ".pi",          ".roo",         ".dsh",      ".qwen",     ".trae",      ".grok",
    ".kimi",        ".kilo",        ".warp",     ".codex",    ".qoder",     ".cline",
    ".zcode",       ".claude",      ".gemini",   ".cursor",   ".hermes",    ".vscode",
    ".augment",     ".opencode",    ".windsurf", ".openclaw", ".codebuddy", ".workbuddy",
    ".antigravity", ".augment-code"};

constexpr std::array<std::string_view, 18> kContentDirs = {
    ".hg",    ".git",   ".svn",    "venv",        "dist",        ".yarn",
    ".venv",  "build",  ".next",   ".nuxt",       "target",      "output",
    ".turbo", ".cache", ".spaces", ".pnpm-store", "__pycache__", "node_modules"};

constexpr std::array<std::string_view, 2> kLibraryDiscoveryDirs = {"__pycache__", "node_modules"};

}  // namespace

bool is_ignored_artifact_path(const std::filesystem::path& path) {
  // The final component as Rust's Path::file_name sees it: none for an
  // empty path, a root, or a path ending in "..".
  const std::string& text = path.native();
  std::string_view view(text);
  while (view.size() > 1 && view.back() == '/') view.remove_suffix(1);
  if (view.empty() || view == "/") return false;
  // "x/.DS_Store/" has lost its trailing slash by now and is judged by ".DS_Store".
  const auto slash = view.rfind('/');
  std::string_view name = slash == std::string_view::npos ? view : view.substr(slash + 1);
  if (name == "..") return false;
  if (name == ".") {
    // "a/." names "a"; a lone "." names nothing.
    if (slash == std::string_view::npos) return false;
    return is_ignored_artifact_path(std::filesystem::path(std::string(view.substr(0, slash))));
  }
  return is_ignored_artifact_name(name);
}

bool is_ignored_artifact_name(std::string_view name) {
  // Tested before the length, since names with this prefix may be of any length.
  if (name.starts_with("._")) return true;
  // A new entry in kArtifactNames shorter than 8 or longer than 11 bytes needs these bounds
  // widened, or it is never looked up.
  if (name.size() < 8 || name.size() > 11) return false;  // the lengths of the listed names
  return listed(kArtifactNames, name);
}

bool is_agent_metadata_directory(std::string_view name) {
  return listed(kAgentMetadataDirs, name);
}

bool is_kept_manifest_path(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (is_ignored_artifact_name(piece)) return false;
    if (slash == std::string_view::npos) return true;
    // Reached only when a slash follows the piece, so it names a directory: "build/a.js" is
    // dropped at "build", while "docs/build" returns true above with "build" as the file's name.
    if (ignore::is_ignored_content_directory(piece) || is_agent_metadata_directory(piece)) {
      return false;
    }
    start = slash + 1;
  }
}

namespace ignore {

bool is_ignored_content_directory(std::string_view name) {
  return listed(kContentDirs, name);
}

bool is_ignored_library_discovery_directory(std::string_view name) {
  return listed(kLibraryDiscoveryDirs, name);
}

}  // namespace ignore

}  // namespace tarnix::content
