// The commands around a skill directory's content: its manifest, its
// preparation for upload and the reading of one of its files; and two
// services of the cloud install and update commands: the validation of
// downloaded files against their manifest and the expiry of old snapshots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/prepared_upload.h"
#include "db/db.h"
#include "ipc/dispatcher.h"
#include "records/manifest_types.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::sync {

// One downloaded file as the interface hands it in: its manifest path and
// its bytes. JSON: {"path": string, "content": [0..255, ...]}, both keys
// required, other keys ignored; `content` may also be the bytes as
// standard Base64 text (with its padding).
struct DownloadedSkillFile {
  std::string path;
  std::vector<std::uint8_t> content;

  bool operator==(const DownloadedSkillFile&) const = default;
};

// The pairs the writer takes (library/deploy/mechanics.h FileContents):
// each file's path and bytes, in order. Each file's bytes are let go as soon
// as they are copied, so that a download is never held twice; `files` is
// left empty.
std::vector<std::pair<std::string, std::string>> take_file_contents(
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
//                                             ".." piece, or ":" as 2nd byte
//     "下载文件超过容量限制: {path}"          size above 50 MiB
//     "下载内容缺少文件: {path}"              no downloaded file with that path
//     "文件大小校验失败: {path}"              length differs from size
//     "文件校验和失败: {path}"                SHA-256 (lowercase hex) differs
//                                             from blobHash, compared exactly
//   "Manifest 总大小校验失败"                 sizes do not add up to totalSize
//   "Manifest 内容哈希校验失败"               the content hash over the
//                                             manifest's files in their given
//                                             order differs from contentHash
// Reads no file and touches no database; both limits are checked before any
// hashing.
Result<void> validate_downloaded_files(const ::tarnix::content::SkillManifest& manifest,
                                       const std::vector<DownloadedSkillFile>& files);

// Expires all but the newest `keep` active snapshots of `skill_path` (as
// stored in local_download_snapshots.skill_path): newest first among the
// expired ones, deletes the snapshot directory when it is one (links
// followed for the test; a link is removed as a link), then marks the row
// "expired" with resolved_at now. A missing or non-directory snapshot path
// is not touched. Stops at the first failure: the system error text when a
// directory cannot be deleted (that row stays active), the database error's
// text ("sqlite error: ...") otherwise; rows expired before it stay expired.
// The caller holds the DbState lock.
Result<void> cleanup_old_snapshots(db::Connection& conn, std::string_view skill_path,
                                   std::int64_t keep);

// The manifest of the directory at `path` (content::build_manifest, its cache
// applying), built on the blocking pool; its error texts unchanged.
Result<::tarnix::content::SkillManifest> inspect_skill_manifest(const std::string& path);

// Builds the manifest of every path in order on the blocking pool, then,
// under the DbState lock, records or finds the local version of each
// (db::local_management::record_local_version). The first path whose
// manifest failed ends the call with the builder's text; a database failure
// with its display text; versions recorded before either stay recorded.
// "poisoned lock: another task failed inside" for a poisoned lock.
Result<std::vector<::tarnix::content::PreparedSkillUpload>> prepare_skill_upload(
    db::DbState& state, const std::vector<std::string>& paths);

// The content of the file `relative_path` inside the skill directory
// `root_path`: all of it, or with `limit` only its first `limit` bytes (the
// rest is not read). Errors:
//   "dir-missing: {root}", "not-a-dir: {root}", "link-broken: {root}"
//   "dir-unreadable: {root}: {system error}"  the root cannot be resolved
//   "技能文件路径不安全"                       absolute, or a ".." component
//   "无法读取技能文件 {relative}: {system error}"  cannot be resolved
//   "技能文件位于技能目录之外或不是普通文件"      resolves outside the root
//                                             or to something not a file
//   "无法读取技能文件 {file}: {system error}"     the read fails
// {root} and {relative} as received, {file} the resolved path.
Result<std::vector<std::uint8_t>> read_skill_file(
    const std::string& root_path, const std::string& relative_path,
    std::optional<std::uint64_t> limit = std::nullopt);

// The files `relative_paths` of the skill directory `root_path` in one byte
// body: first one 8-byte little-endian size per file, in order, then the
// files' bytes one after another. Each file is read (and kept inside the
// root) as read_skill_file does; the first that fails fails the whole call
// with its error.
Result<std::vector<std::uint8_t>> read_skill_files(const std::string& root_path,
                                                   const std::vector<std::string>& relative_paths);

// Registers read_skill_file (rootPath, relativePath, optional limit: a byte
// count), read_skill_files (rootPath, relativePaths), inspect_skill_manifest
// (path) and prepare_skill_upload (paths; DbState as "state"), all async.
void register_sync_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::sync

namespace tarnix::json {

// Reads a DownloadedSkillFile; fails with "missing field `path`" /
// "missing field `content`", or the field reader's mismatch text (a byte
// outside 0..255 is "invalid value: ..."); a non-object is
// "invalid type: ..., expected struct DownloadedSkillFile".
template <>
struct FromJson<commands::sync::DownloadedSkillFile> {
  static Result<commands::sync::DownloadedSkillFile> read(const Json& v);
  // The same, the content's byte string moved out of `v` instead of copied.
  static Result<commands::sync::DownloadedSkillFile> take(Json& v);
};

}  // namespace tarnix::json
