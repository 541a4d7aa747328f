// A text fingerprint of a directory tree for "nothing changed" checks: one
// line per entry (relative path, type, permission bits, and the content of a
// file or the stored target of a link), sorted; links are never followed.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tarnix::testing {

inline void collect_tree(const std::filesystem::path& root, const std::filesystem::path& dir,
                         std::vector<std::string>& lines) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto rel = entry.path().lexically_relative(root).string();
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    std::ostringstream line;
    line << rel << " mode=" << std::oct << (st.st_mode & 07777) << std::dec;
    if (S_ISLNK(st.st_mode)) {
      line << " link->" << std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      line << " dir";
      collect_tree(root, entry.path(), lines);
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      line << " file:" << std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      line << " other";
    }
    lines.push_back(line.str());
  }
}

// The fingerprint of everything under `root` (not `root` itself).
inline std::string tree_snapshot(const std::filesystem::path& root) {
  std::vector<std::string> lines;
  if (std::filesystem::is_directory(root)) collect_tree(root, root, lines);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Names under `root` (recursively, links not followed) that begin with
// ".tarnix-", relative to `root`.
inline std::vector<std::string> hidden_working_entries(const std::filesystem::path& root) {
  std::vector<std::string> out;
  if (!std::filesystem::is_directory(root)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".tarnix-")) {
      out.push_back(it->path().lexically_relative(root).string());
    }
  }
  return out;
}

// Writes `bytes` to `path`, creating parent directories.
inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnix::testing
