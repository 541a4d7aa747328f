// Lexical path helpers shared by the target guard, the directory mechanics
// and the deployment code: parent and final name in the sense of "the path
// without / with only its last component" (trailing separators ignored), and
// component-wise comparison. None of them touches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::records::path_parts {

// The path without its last component: none for an empty path or a path
// that is only the root; the empty path for a single relative component.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

// The last component as bytes: none for an empty path, the root alone, or a
// path whose last component is "." or "..".
std::optional<std::string> name_of(const std::filesystem::path& path);

// The components as compared between paths: repeated and trailing
// separators and "." pieces do not count (a leading "." of a relative path
// does); ".." counts; an absolute path starts with "/".
std::vector<std::string> components_of(const std::filesystem::path& path);

// Equal component by component.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` starts with `prefix` component by component (a path starts with
// itself).
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace tarnix::records::path_parts
