// What stands at a skill's directory: a directory (or a link to one), a
// dangling link, something else, or nothing. The manifest builder and the
// library's checks ask it before they read a directory. Also what stands at
// its SKILL.md, and whether it lies in a git work tree.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tarnix::content {

// State of an entity directory.
enum class EntityAvailability : std::uint8_t {
  Available = 0,
  Missing = 1,
  NotDirectory = 2,
  DanglingLink = 3,
};

// From the entry's own metadata (a link not followed first):
// - cannot be examined: Missing for "not found" (ENOENT), else Available;
// - a directory: Available;
// - neither directory nor link: NotDirectory;
// - a link: a directory behind it gives Available, any other type or a
//   missing target DanglingLink, another error on the target Available.
// Never fails.
EntityAvailability entity_availability(const std::filesystem::path& path);

// True when `dir` holds a SKILL.md entry that is no file to read: once links
// are followed, neither a regular file nor a directory (a FIFO, a socket, a
// device, or a link to one of those or to nothing). False when there is no
// such entry or `dir` holds a NUL. Never fails.
bool skill_file_unreadable(const std::filesystem::path& dir);

// True when the absolute directory `dir` lies in a git work tree: a ".git"
// (a directory, or the file a linked work tree or submodule holds) in it or
// in a folder above it. False for an empty or relative path or one holding
// a NUL. Never fails.
bool inside_git_work_tree(const std::filesystem::path& dir);

}  // namespace tarnix::content
