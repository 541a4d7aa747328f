// The portable text form of a file-system path.
//
// Paths are stored in the database and compared in this form: deployment
// target paths and project roots, adopted and registered skill paths, import
// folder keys and canonical scan sources.
#pragma once

#include <filesystem>
#include <string>

namespace tarnix::sync {

// The path's bytes read as UTF-8, every invalid sequence replaced by U+FFFD;
// then, while the text is longer than one byte and ends with "/" or "\",
// that last character is removed ("a/" -> "a", "/" stays "/", "//" -> "/").
// Nothing else changes: no link or ".." is resolved, no case is changed and
// no separator is converted. Pure; never fails.
std::string portable_path_string(const std::filesystem::path& path);

}  // namespace tarnix::sync
