// The portable text form of a file-system path, and the place on disk a
// deployment target text names.
//
// Paths are stored in the database and compared in this form: deployment
// target paths and project roots, adopted and registered skill paths, import
// folder keys and canonical scan sources. Deployment targets are looked up
// by place, so that a slot reached through a linked directory is one slot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnix::records {

// The path's bytes read as UTF-8, every invalid sequence replaced by U+FFFD;
// then, while the text is longer than one byte and ends with "/" or "\",
// that last character is removed ("a/" -> "a", "/" stays "/", "//" -> "/").
// Nothing else changes: no link or ".." is resolved, no case is changed and
// no separator is converted. Pure; never fails.
std::string portable_path_string(const std::filesystem::path& path);

// The place on disk a deployment target names: the portable form of its
// parent directory resolved through every link, joined with its final
// name. The final component itself is never resolved (a link in a slot is
// the slot), so two texts that reach one slot through a linked directory
// (a skills directory that links into dotfiles) give the same place.
// Nothing when the text has no parent or no final name ("." and ".."
// count as none) or the parent cannot be resolved. Reads the file system;
// never fails.
std::optional<std::string> canonical_target_place(std::string_view target);

// The directory part of canonical_target_place(target): its text before the
// last "/", or "/" for a place directly under the root. Nothing when that
// gives nothing. Reads the file system; never fails.
std::optional<std::string> canonical_target_parent(std::string_view target);

// The device and inode of the directory holding the target (links
// followed), which tell one directory reached under two resolved paths (a
// bind mount) apart from two directories. Nothing when the text has no parent
// or final name, or the parent is no directory now. Reads the file system;
// never fails.
std::optional<std::pair<std::uint64_t, std::uint64_t>> target_parent_identity(
    std::string_view target);

// Whether two target texts name the same place: equal texts, equal
// canonical_target_place values, or the same final name in a parent of the
// same identity (target_parent_identity).
bool same_target_place(std::string_view a, std::string_view b);

// Whether `path` is the directory `dir` or lies below it, judged by
// directory identity: the nearest part of `path` that exists, resolved, or
// one of its ancestors has the device and inode of `dir` (links followed).
// So a place reached through a bind mount of `dir`, or through a linked
// parent, counts as inside, which a comparison of resolved paths misses.
// False when `dir` cannot be read. Reads the file system; never fails.
bool lies_within_by_identity(const std::filesystem::path& path, const std::filesystem::path& dir);

}  // namespace tarnix::records
