// Registration of skill directories that other tools placed in the shared
// library root.
//
// The library root (by default ~/.agents/skills) is shared: a skill directory
// can land there without any library operation, and then has no record. The
// scan gives each such directory a record in place. Nothing is written,
// moved or deleted on disk, and no existing record is removed or changed.
//
// The namespace is `registration` because `register` is a C++ keyword.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "db/db.h"
#include "records/scan_types.h"

namespace tarnix::library::registration {

// Records created per call, at most; the rest follow at later scans.
inline constexpr std::size_t kMaxRegistrationsPerCall = 500;
// A child is queued for listing only when its depth is below this.
inline constexpr int kWalkDepthLimit = 5;

// Walks the canonical `library_root` breadth first (children of one
// directory by name, bytewise) and registers every directory holding a
// regular file "SKILL.md" (links to files count) that has no record at its
// relative path, without descending into it; other directories are listed
// down to depth 4. Skipped: names that are not UTF-8, hidden names (the
// ".spaces" tree, working entries), dependency and cache directories, and
// anything neither directory nor link. Issues, in the order met:
// - "unreadable_directory" "无法读取共享库根目录: {system error}" when the
//   root cannot be listed (deeper listing failures are silent);
// - "unreadable_skill" for an entry whose metadata cannot be read, for a
//   directory whose name is no valid relative-path segment (never registered
//   nor entered), and for a skill whose lookup, manifest or insert fails
//   (message: that error's text);
// - "shared_root_link_skipped" "共享库根内的链接不登记为库技能" for a link
//   directly in the root that does not resolve into the root's ".spaces".
// A directory that holds again the content of a record one of whose links
// resolves to it (adopt::skill_held_again_at: another tool re-added that
// skill there) is that skill, not a new one: it gets no record. A new record
// is built like adopt::build_library_skill_record (slug the
// directory name) and followed by an audit row "library_register_shared".
// Known relative paths are loaded once per call. Stops after
// kMaxRegistrationsPerCall records. A root that cannot be canonicalised gives
// nothing. Never fails; the caller holds the DbState lock.
std::vector<records::ScanIssue> register_shared_skills(db::Connection& conn,
                                                       const std::filesystem::path& library_root);

}  // namespace tarnix::library::registration
