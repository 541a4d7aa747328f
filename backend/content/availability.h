// What stands at a skill's directory: a directory (or a link to one), a
// dangling link, something else, or nothing. The manifest builder and the
// library's checks ask it before they read a directory.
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

}  // namespace tarnix::content
