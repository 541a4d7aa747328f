// The name rules that decide which entries a manifest, a skill scan and the
// directory watcher skip.
//
// Each predicate lower-cases the ASCII capitals A to Z of the name (no other
// character is folded) and compares it exactly with its list. All are pure,
// never fail and are safe on any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarnix::content {

// True when the final component of `path` names an operating-system
// artifact: "__macosx", ".ds_store", "thumbs.db", "desktop.ini", or any name
// beginning with "._". A path without a final component ("/", "", "a/..")
// gives false.
bool is_ignored_artifact_path(const std::filesystem::path& path);

// The same test for one file name (no separators), as a directory listing
// gives it.
bool is_ignored_artifact_name(std::string_view name);

// True for the 26 directory names in which agent tools keep their own
// metadata (".claude", ".codex", ".cursor", ".vscode", ...).
bool is_agent_metadata_directory(std::string_view name);

// True when a file at the relative, "/"-separated manifest `path` would be
// listed by a manifest built from the directory holding it: no directory
// piece of the path is an artifact, ignored content or agent metadata
// directory name, and the file's own name is no artifact (a file named like
// an ignored directory is listed). What a cloud version holds beyond this is
// neither written nor compared by the library.
bool is_kept_manifest_path(std::string_view path);

namespace ignore {

// True for the 18 version-control, dependency, build-output and cache
// directory names (".git", "node_modules", "build", "target", ".spaces", ...).
bool is_ignored_content_directory(std::string_view name);

// True for "__pycache__" and "node_modules", the two names the library
// engine skips when it discovers skills in shared directories.
bool is_ignored_library_discovery_directory(std::string_view name);

}  // namespace ignore

}  // namespace tarnix::content
