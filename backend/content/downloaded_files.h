// Downloaded skill files as the interface hands them in for a cloud install
// or update: their record, the limits of one download, their validation
// against the cloud version's manifest and their handing over to the
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/manifest_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::content {

// One downloaded file as the interface hands it in: its manifest path and
// its bytes. JSON: {"path": string, "content": [0..255, ...]}, both keys
// required, other keys ignored; `content` may also be the bytes as
// standard Base64 text (with its padding).
struct DownloadedSkillFile {
  std::string path;
  // Any bytes, not text: held as the writer takes them (FileContents), so
  // that handing them over moves them instead of copying them.
  std::string content;
  // The SHA-256 of `content` (64 lowercase hex digits) as this process
  // computed it when it took the bytes in from the network itself; empty
  // otherwise, and never read from JSON. The validator trusts it in place of
  // hashing the bytes again.
  std::string checked_hash;
  // Set when the bytes wait on disk instead of in `content` (then empty): a
  // file of this process's own download staging (library/cloud/
  // staged_files.h) that the backend wrote and hashed as the bytes arrived,
  // `staged_size` bytes long, its hash in `checked_hash`. `keep` holds that
  // staging (its directory goes once nothing refers to it).
  std::string staged_file;
  std::uint64_t staged_size = 0;
  std::shared_ptr<const void> keep;

  // The file's length, wherever its bytes are.
  std::uint64_t byte_size() const { return staged_file.empty() ? content.size() : staged_size; }

  bool operator==(const DownloadedSkillFile&) const = default;
};

// The pairs the writer takes (library/deploy/mechanics.h FileContents):
// each file's path and bytes, in order, moved out of `files` (a download is
// never held twice, nor copied); `files` is left empty. A file whose bytes
// wait on disk is read in ("无法读取下载暂存文件 {path}: {error}" when it
// cannot be, or is no longer `staged_size` bytes long).
Result<std::vector<std::pair<std::string, std::string>>> take_file_contents(
    std::vector<DownloadedSkillFile>& files);

// Limits of one download; each limit itself is allowed.
inline constexpr std::size_t kMaxDownloadFiles = 2000;
inline constexpr std::uint64_t kMaxDownloadTotalSize = 104857600;  // 100 MiB
inline constexpr std::uint64_t kMaxDownloadFileSize = 52428800;    // 50 MiB

// Checks the downloaded files against the cloud version's manifest, in this
// order, answering the first failure's text:
//   "下载文件数量与 Manifest 不一致"          counts differ
//   "下载技能超过文件数量或总容量限制"        more than 2000 files or a
//                                             declared totalSize above 100 MiB
//   "Manifest 或下载内容包含重复路径"         a path twice in either list
//   per manifest file, in manifest order:
//     "Manifest 包含不安全路径: {path}"      empty or blank, leading "/" or
//                                             "\", any "\", an empty, "." or
//                                             ".." piece, ":" as 2nd byte,
//                                             a NUL or a line break
//     "下载文件超过容量限制: {path}"          size above 50 MiB
//     "下载内容缺少文件: {path}"              no downloaded file with that path
//     "文件大小校验失败: {path}"              length (byte_size()) differs
//                                             from size
//     "文件校验和失败: {path}"                SHA-256 (lowercase hex), or the
//                                             file's checked_hash when it has
//                                             one, differs from blobHash,
//                                             compared exactly (a file on
//                                             disk without checked_hash
//                                             fails)
//   "Manifest 总大小校验失败"                 sizes do not add up to totalSize
//   "Manifest 内容哈希校验失败"               the content hash over the
//                                             manifest's files in their given
//                                             order differs from contentHash
// Reads no file and touches no database; both limits are checked before any
// hashing.
Result<void> validate_downloaded_files(const records::SkillManifest& manifest,
                                       const std::vector<DownloadedSkillFile>& files);

// The part of a cloud version's manifest that the library keeps: its files
// whose paths content::is_kept_manifest_path accepts, in their order, with
// totalSize and contentHash worked out over those alone (the rest as
// given). The library writes a version's content and compares against it in
// this form only, so that what it wrote builds the same manifest again.
// The manifest itself when every path is kept. Pure.
records::SkillManifest kept_manifest(const records::SkillManifest& manifest);

// Narrows a validated download to what the library keeps: `manifest`
// becomes kept_manifest(manifest) and the files it no longer lists leave
// `files`. Calling it again changes nothing.
void drop_ignored_files(records::SkillManifest& manifest, std::vector<DownloadedSkillFile>& files);

}  // namespace tarnix::content

namespace tarnix::json {

// Reads a DownloadedSkillFile; fails with "missing field `path`" /
// "missing field `content`", or the field reader's mismatch text (a byte
// outside 0..255 is "invalid value: ..."); a non-object is
// "invalid type: ..., expected struct DownloadedSkillFile".
template <>
struct FromJson<content::DownloadedSkillFile> {
  static Result<content::DownloadedSkillFile> read(const Json& v);
  // The same, the content's byte string moved out of `v` instead of copied.
  static Result<content::DownloadedSkillFile> take(Json& v);
};

}  // namespace tarnix::json
