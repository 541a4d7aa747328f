// The manifest cache kept on disk, so that a new process need not read and
// hash again every file of an unchanged directory (content/manifest.h decides
// what it may trust; this module only keeps and returns what it is given).
//
// One SQLite file holds, per canonical root, the last manifest built, the
// status of every one of its files when it was walked (device, inode, size,
// execute bits, modification and change times to the nanosecond), the
// time the walk began and the listings of its settled directories. Several processes may use the
// file at once (WAL); whatever fails here (a busy file, a damaged one, a full disk) only costs the
// next process the hashing it would have done without the store, and is never an error of the
// caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/manifest_types.h"

namespace tarnix::content::manifest_store {

// What a walk saw of one file (for a link to a file, of the file it
// resolves to).
struct FileStatus {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool has_mtime = false;  // false for a modification time before the epoch
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::int64_t ctime_seconds = 0;
  std::uint32_t ctime_nanos = 0;
  bool executable = false;
  bool operator==(const FileStatus&) const = default;
};

// The names a directory of the tree held when a walk listed it, with the
// directory's identity and times just before (content/manifest.h keeps only
// listings of directories that had not changed for a while).
struct StoredListing {
  std::string dir;  // canonical path
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
  std::int64_t ctime_seconds = 0;
  std::uint32_t ctime_nanos = 0;
  std::vector<std::string> names;  // in listing order
  bool operator==(const StoredListing&) const = default;
};

// One root's record: its manifest, the status of each file of
// `manifest.files` (same order), whether each status vouches for the file's
// hash in another process (same order: it had settled when the walk that
// read the file began, so that any later change leaves another status), the
// calendar time, in seconds since the epoch, at which the oldest walk that
// read those statuses began, and the kept listings of its directories.
struct StoredManifest {
  records::SkillManifest manifest;
  std::vector<FileStatus> statuses;
  std::vector<bool> settled;
  std::int64_t walked_at_seconds = 0;
  std::vector<StoredListing> listings;
  bool operator==(const StoredManifest&) const = default;
};

// Keeps records in the file `file` from now on (made 0600, its directory
// 0700, when missing); an empty path stops keeping them. A file that is not
// a store this version can read is made afresh. Thread-safe.
void use_file(const std::filesystem::path& file);

// The record of the canonical root `root`, when the store holds a readable
// one. Thread-safe.
std::optional<StoredManifest> load(const std::string& root);

// Reads in one query the records of every root that lies below the
// directory `dir` (a canonical path) and holds them in memory, so that each
// load of one of those roots that follows takes its record from there once
// (a walk over many skills pays one query, not one per skill). A record
// saved meanwhile replaces the one held. Thread-safe.
void prefetch_below(const std::string& dir);

// Drops the records read ahead and not taken yet. Thread-safe.
void forget_prefetched();

// Records `stored` for `root`, replacing the record it had. Thread-safe.
void save(const std::string& root, const StoredManifest& stored);

// The compact binary form of a record, and its reading (nothing for bytes
// that are not one: truncated, of another version, or inconsistent).
std::string encode(const StoredManifest& stored);
std::optional<StoredManifest> decode(std::string_view bytes, const std::string& root);

}  // namespace tarnix::content::manifest_store
