// Building the content manifest of a skill directory, with its content hash
// and the process-wide manifest cache.
//
// build_manifest is the one way the system computes the manifest of a
// directory on disk. It walks the whole tree on every call, but reads a
// file only when the cache cannot vouch for it: the cache remembers, per
// canonical root, the last manifest built and the identity (device and
// inode), size, execute bits and modification and change times (to the
// nanosecond) of every file walked, and reuses the blob hash of each file
// whose values are all unchanged. Where a store file is in use
// (content/manifest_store.h), every build that read a file records there what
// it learned, and the first build of a root in a process starts from that
// record: it vouches for the files whose change time lay more than two
// seconds before the recording walk began (a file changed within the same
// tick as its record is read again). It also
// keeps (in memory and in the store) the names listed in each directory
// that had not changed for a while, and lists such a directory again only
// once its device, inode, change or modification time differ; every
// entry's status is still read on every walk, so a file changed in place
// is always seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "content/manifest_store.h"
#include "records/manifest_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::content {

// The error of a skill directory that cannot be read as one: `code` is
// SkillDirMissing, SkillNotDirectory, SkillLinkBroken or SkillDirUnreadable.
// The first three carry `path`, the directory as the caller named it, as
// their detail "path"; SkillDirUnreadable carries none (its path and the
// system's error go to the log).
Error skill_dir_error(ErrorCode code, std::string path);

// The manifest of the directory at `path` (relative, through links or with
// a trailing separator: any form). Never creates, changes or removes
// anything on disk. Errors (nothing partial is returned and the cache is
// untouched), where {path} is the path as passed and paths are written as
// text with invalid UTF-8 replaced by U+FFFD:
//   SkillDirMissing            nothing at the path
//   SkillNotDirectory          a file or other non-directory, non-link, or
//                              the resolved path is not a directory
//   SkillLinkBroken            a link to nothing or to a non-directory
//   SkillDirUnreadable         the path cannot be resolved, or a directory
//                              of the tree cannot be listed
//   (the coded errors of skill_dir_error: the first three carry {path};
//   an unreadable one's path and the system's error go to the log)
//   "{system error}"           the listing yields a failed entry
//   "无法解析路径 {entry}: {system error}"     a link cannot be resolved for
//                                             another reason than the two below
//   "无法读取文件 {file}: {system error}"      a file cannot be opened or read
// Entries left out: operating-system artifacts, ignored content and agent
// metadata directories (content/ignore.h), links that leave the tree, lead to
// nothing (dangling) or into a loop, or whose target has an ignored directory
// name, anything that is neither a regular
// file nor a directory, and every entry whose own status cannot be read
// (whatever its kind: everything inside a directory that can be listed but
// not entered). A linked directory is walked once, at its
// real place in the tree; a linked file is listed under the link's path.
//
// Safe from any thread and from several at once; runs on the caller's
// thread only. Takes only the cache lock, at most twice and never during
// file-system work, so callers may hold other locks (the database lock)
// meanwhile. An unchanged directory costs one walk (one status query per
// entry, one resolution per link, one listing per directory that changed
// lately or since the last build) and no read.
Result<records::SkillManifest> build_manifest(const std::filesystem::path& path);

// What an upload may carry, each limit itself allowed.
struct ManifestLimits {
  std::uint64_t max_files = 0;
  std::uint64_t max_total_size = 0;
  std::uint64_t max_file_size = 0;
};

// build_manifest for an upload: once the walk has seen every file's size
// and before any file is read, a tree breaking `limits` is refused (kind
// Refused) for the first limit broken, in this order: more files than
// max_files (too_many_files_error), a total above max_total_size
// (too_large_error), any file above max_file_size (file_too_large_error,
// the first such file in manifest order). Otherwise as build_manifest.
Result<records::SkillManifest> build_manifest_within(const std::filesystem::path& path,
                                                     const ManifestLimits& limits);

// The refusals of build_manifest_within: their codes (ManifestTooManyFiles,
// ManifestTooLarge, ManifestFileTooLarge) and the counts and sizes as
// details, the sizes in bytes.
Error too_many_files_error(std::uint64_t count, std::uint64_t limit);
Error too_large_error(std::uint64_t total, std::uint64_t limit);
Error file_too_large_error(std::string_view first, std::uint64_t count, std::uint64_t limit);

// The creation time and the newest modification time of a directory, in
// milliseconds since the Unix epoch, as
// adapters::skill_reader::directory_timestamps defines them.
struct DirectoryTimes {
  std::optional<std::uint64_t> created_ms;
  std::optional<std::uint64_t> modified_ms;
  bool operator==(const DirectoryTimes&) const = default;
};

// build_manifest, also setting `times` to the directory's times when its
// walk met everything that directory_timestamps would count: set whenever
// the tree holds only regular files, links to regular files inside it,
// other non-directory entries and directories other than agent metadata
// directories, all of whose status could be read; none otherwise (and on
// an error), and the caller asks directory_timestamps.
Result<records::SkillManifest> build_manifest(const std::filesystem::path& path,
                                              std::optional<DirectoryTimes>& times);

// build_manifest for a list, which needs no more than names and dates tell:
// a file larger than records::kMaxSkillFileSize whose hash the cache cannot
// vouch for (its device, inode, size and times unchanged since a build that
// read it) is never read, and the build fails with oversized_file_error for
// the first such file in manifest order. `times` is set as build_manifest
// sets it, also on that failure. A build that needs the manifest (ingest,
// compare, upload) reads the file and the cache vouches for it from then on.
Result<records::SkillManifest> build_listing_manifest(const std::filesystem::path& path,
                                                      std::optional<DirectoryTimes>& times);

// The refusal of build_listing_manifest: code SkillHoldsOversizedFile with
// details file (the manifest path) and limit (bytes).
Error oversized_file_error(std::string_view file, std::uint64_t limit);

// A SKILL.md at `path` larger than records::kMaxSkillFileSize: code
// SkillFileTooLarge with details path and limit (bytes).
Error skill_file_too_large_error(std::string_view path);

// The one limit of a skill's SKILL.md, for every command that takes a skill
// directory in whole (ingest, inspecting or uploading it): the SKILL.md at
// the top of `dir`, links followed, when it is a regular file larger than
// records::kMaxSkillFileSize, is refused with skill_file_too_large_error
// (its path the directory's joined with "SKILL.md", as text) before
// anything of the skill is read. Anything else passes. Reads its status
// only.
Result<void> refuse_oversized_skill_file(const std::filesystem::path& dir);

// Whether the manifest holds the skill's own "SKILL.md" at its top (exact
// name): a regular file there, or a link to one inside the directory. A
// SKILL.md that is a link leaving the directory is not in the manifest, and
// a directory without it is no skill the library takes in.
bool holds_skill_file(const records::SkillManifest& manifest);

// The content hash of `files` in the order given: SHA-256 over, per file,
// the UTF-8 bytes of `path`, a 0x00 byte, the 64 characters of `blob_hash`
// as they stand, a 0x00 byte, and `size` as 8 bytes least significant
// first; as 64 lowercase hexadecimal characters. An empty list gives the
// SHA-256 of empty input. Reads nothing else of the files. Pure.
std::string compute_content_hash(std::span<const records::ManifestFile> files);

// What a writer noted of the files it had just written into a working
// directory of its own, before moving that directory into place: each
// file's manifest entry as written (path, blob hash, size) and its status
// then, and the moment after the last status was read (note_written_files).
struct WrittenFiles {
  struct File {
    records::ManifestFile entry;
    manifest_store::FileStatus status;
  };
  std::vector<File> files;
  // The file system's clock (the coarse real-time clock file times come
  // from) once every status was read.
  std::int64_t noted_seconds = 0;
  std::uint32_t noted_nanos = 0;
};

// Reads the own status (links not followed) of each of `files` under
// `dir`, a directory nobody else writes to, right after they were written
// with the blob hashes and sizes `files` give. A file that is not a regular
// file of the given size is left out (it will be read as usual).
WrittenFiles note_written_files(const std::filesystem::path& dir,
                                std::span<const records::ManifestFile> files);

// Tells the cache that the directory now at `placed` is the one `written`
// was noted in: the next build of it reuses the blob hash of every file
// whose whole status (device, inode, size, execute bits, modification and
// change times to the nanosecond) is still the one noted, and whose change
// time lay before the noting ended. Writing a file, or setting its times
// back, sets its change time to the moment of that change, which nothing
// sets back; a change within the same tick of the clock as the noting could
// leave it as it was, so such a file is read again (as git treats a
// "racily clean" entry). Every other file is read as usual, and the walk
// decides what the directory holds. Nothing when `placed` cannot be
// resolved.
void remember_written_files(const std::filesystem::path& placed, const WrittenFiles& written);

// The most roots the cache remembers: a store that finds this many entries
// and none for its root empties the cache first.
inline constexpr std::size_t kManifestCacheCapacity = 4096;

// The number of directories the walks of this process have listed so far
// (listings kept from an earlier build not counted). For tests and
// benchmarks.
std::size_t manifest_directories_listed();

// The number of files the builds of this process have read and hashed so
// far. For tests and benchmarks.
std::size_t manifest_files_hashed();

// The number of roots the cache holds now (0 once its lock is poisoned).
// For tests, benchmarks and diagnostics.
std::size_t manifest_cache_size();

// Forgets every cached manifest, so that the next build of each root hashes
// all its files. For tests and benchmarks.
void clear_manifest_cache();

}  // namespace tarnix::content
