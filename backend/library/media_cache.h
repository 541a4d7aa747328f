// The cloud media cache: copies of images downloaded from the cloud
// service, kept on disk so that the interface can show them again without a
// download. The backend never downloads anything itself.
//
// An image is named by its cloud reference: exactly 69 bytes, "blob:" (lower
// case) and the 64 hexadecimal digits of the SHA-256 of its bytes. Parsing
// accepts digits of either case and never trims; only lower-case digits can
// name a stored image, since a write compares them exactly with the digest.
//
// The cache is the directory "media-cache" in the application data
// directory: one file per image, named by its 64 digits and holding exactly
// its bytes. There is no index: the listing is the whole state. After each
// successful write only the 256 most recently written files remain. No lock
// guards the cache: every write goes to a temporary file of its own
// ("." + digits + "-" + a random id + ".tmp") and is renamed into place, so
// writers of the same image at the same time never see each other's
// half-written files, and every read checks the digest, so damaged bytes are
// never answered. The directory is kept 0700 and its files 0600; a link in
// the directory's place, or at an image's name, is never followed: nothing
// is read, written or deleted through it (util/private_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tarnix::library::media_cache {

inline constexpr std::string_view kBlobPrefix = "blob:";
inline constexpr const char* kCacheDirName = "media-cache";
// How many files a trim keeps.
inline constexpr std::size_t kMaxEntries = 256;

// The 64 digits of a cloud reference exactly as they stand in it, or
// "非法的云端素材引用: {reference}" with the whole reference as passed.
Result<std::string> parse_blob_hash(std::string_view reference);

// Stores `bytes` under `reference` in `data_dir`/media-cache, then trims.
// In this order, the first failure answering:
//   empty bytes                        "素材缓存字节为空"
//   malformed reference                the parse error
//   digest differs from the digits     "素材字节与引用哈希不一致，拒绝落盘"
//     (nothing written, no directory created)
//   directory cannot be created        "无法创建素材缓存目录: {system error}"
//     (a link in its place included)
//   temporary file cannot be written   "写入素材缓存失败: {system error}"
//   rename onto the entry fails        "落盘素材缓存失败: {system error}"
// A failed write removes its own temporary file and leaves an existing entry
// untouched. A successful write gives the entry a fresh modification time.
Result<void> write_cached_media(const std::filesystem::path& data_dir, std::string_view reference,
                                const std::vector<std::uint8_t>& bytes);

// The cached bytes of `reference`, or nullopt when there are none: no cache
// directory, no such file, or a file whose content does not have the
// reference's digest (that file is deleted, a failed deletion ignored).
// Fails with the parse error or "读取素材缓存失败: {system error}" (a link in
// the directory's place or at the file's name, a FIFO, a directory). Never
// creates, trims or touches anything else.
Result<std::optional<std::vector<std::uint8_t>>> read_cached_media(
    const std::filesystem::path& data_dir, std::string_view reference);

// Keeps the kMaxEntries newest files of `cache_dir`: counts the regular
// files whose names do not end in ".tmp" and whose modification time can be
// read; when there are more, deletes the oldest (equal times in listing
// order) until kMaxEntries remain. Failures (an unlistable directory, a file
// already gone, a failed deletion) are skipped, and a link at `cache_dir`
// is not listed at all. Never fails.
void trim_media_cache(const std::filesystem::path& cache_dir);

}  // namespace tarnix::library::media_cache
