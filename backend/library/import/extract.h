// Unpacking an import package (a zip archive held in memory) into its
// staging directory, and choosing the package root.
//
// What sets it apart from a plain unzip:
// - it never creates a symbolic link: a link entry whose target is a regular
//   file inside the extracted tree becomes a copy of that file; every other
//   link entry is dropped without a message;
// - it applies no modes, owners or times from the archive (directories 0777,
//   files 0666, less the umask);
// - files are created exclusively and never through a link (O_EXCL,
//   O_NOFOLLOW), so an entry can neither overwrite another nor write outside
//   the destination;
// - limits hold on what is actually written, not only on declared sizes;
// - it never removes anything: after a failure the partial tree stays and
//   the caller removes the whole staging directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::import {

// Non-directory entries (files and links together) accepted.
inline constexpr std::size_t kMaxArchiveEntries = 20'000;
// Bytes of regular files and link copies accepted (256 MiB).
inline constexpr std::uint64_t kMaxExtractedBytes = 268'435'456;
// A link entry's target is read only when it declares at most this many bytes.
inline constexpr std::uint64_t kMaxLinkTargetBytes = 4'096;

// The limits extract_zip holds; the defaults are the ones above (tests use
// small ones to reach the boundaries cheaply).
struct ExtractLimits {
  std::size_t entries = kMaxArchiveEntries;
  std::uint64_t bytes = kMaxExtractedBytes;
};

// Writes the archive into `destination` (created with its parents when
// missing), every change through `fs`, and answers the package root: `destination` when it holds a
// SKILL.md, else its only directory (ignoring "__MACOSX", dot entries and
// top-level files), else `destination`. Fails with
//   "技能包格式无效"                    not a zip archive (nothing created), or an
//                                      entry that cannot be opened (damaged,
//                                      encrypted, unsupported method);
//   "无法创建导入暂存目录: " + error     the destination cannot be created;
//   "技能包含有非法路径条目"              a name with NUL, invalid UTF-8, an absolute
//                                      name, or ".." climbing above the top ("\"
//                                      counts as a separator);
//   "无法创建暂存子目录: " + error       a directory cannot be created;
//   "技能包文件数量超过上限，无法导入"     more than the entry limit;
//   "技能包解压后超过大小上限，无法导入"   more than the byte limit declared or
//                                      written;
//   "无法写入暂存文件: " + error         a file cannot be created (also when the
//                                      name exists already) or written, or its
//                                      content is damaged or longer than declared.
Result<std::filesystem::path> extract_zip(std::span<const std::uint8_t> archive,
                                          const std::filesystem::path& destination,
                                          const ExtractLimits& limits = {},
                                          fs_seam::FileSystem& fs = fs_seam::real_fs());

// A link target made relative to the destination: the link's directory
// joined with `target`, "." skipped, ".." climbing; nothing for an absolute
// target, one that climbs above the top, or an empty result.
std::optional<std::filesystem::path> resolve_link_target(std::string_view link_name,
                                                         std::string_view target);

}  // namespace tarnix::library::import
