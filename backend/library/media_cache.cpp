/*
 * Stores images under their own SHA-256 digest, so a file's name is enough to check its content on
 * both write and read. A write checks the reference and the bytes, fills a temporary file, renames
 * it onto the digest and then trims the directory. A read hashes the entry again and drops it on a
 * mismatch. Renames, deletions and status reads are relative to the directory descriptor opened at
 * the start, so replacing the directory's path midway does not redirect them.
 */
#include "library/media_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/paths.h"
#include "platform/sha256.h"
#include "util/json.h"
#include "util/os_error.h"
#include "util/private_file.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::media_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDigits = 64;
constexpr std::string_view kTmpSuffix = ".tmp";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Writes all of `bytes` to the new file `name` of `dir`; the error number on
// failure.
int write_new_file(const private_file::Dir& dir, const std::string& name, std::string_view bytes) {
  auto fd = private_file::open_regular(dir, name, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return fd.error();
  if (const int err = private_file::write_all(fd->get(), bytes); err != 0) return err;
  // An error that shows up only at close also counts as a failed write, which keeps the caller
  // from renaming the file into place.
  return fd->close();
}

// The trim over the open cache directory: every look and every deletion is
// relative to it and follows no link.
void trim_open_dir(const private_file::Dir& dir) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets a
  // duplicate; dir.fd must stay open for the status reads and deletions below.
  const int listing_fd = ::dup(dir.fd.get());
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
  std::vector<std::pair<struct timespec, std::string>> counted;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // Temporaries are neither counted nor deleted: removing one that another writer is still
    // filling would make that writer's rename fail.
    if (name == "." || name == ".." || name.ends_with(kTmpSuffix)) continue;
    struct stat st {};
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    counted.emplace_back(st.st_mtim, name);
  }
  // This return also keeps the unsigned subtraction below from wrapping around.
  if (counted.size() <= kMaxEntries) return;
  std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec
                                            : a.first.tv_nsec < b.first.tv_nsec;
  });
  // With 259 counted files the excess is 3, and indexes 0 to 2, the oldest after the ascending
  // sort, are deleted.
  const std::size_t excess = counted.size() - kMaxEntries;
  for (std::size_t i = 0; i < excess; ++i) {
    ::unlinkat(dir.fd.get(), counted[i].second.c_str(), 0);  // a failure is skipped
  }
}

}  // namespace

Result<std::string> parse_blob_hash(std::string_view reference) {
  const bool well_formed =
      reference.size() == kBlobPrefix.size() + kDigits && reference.starts_with(kBlobPrefix);
  // substr throws when its start lies past the end, so the start is capped: a 3-byte reference
  // yields empty digits. all_of accepts an empty range, which is why well_formed is tested as
  // well.
  std::string_view digits = reference.substr(std::min(reference.size(), kBlobPrefix.size()));
  if (!well_formed || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return Err(ErrorKind::InvalidInput,
               "非法的云端素材引用: " + utf8::elide(reference, json::kMaxEchoChars));
  }
  return std::string(digits);
}

Result<void> write_cached_media(const fs::path& data_dir, std::string_view reference,
                                const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return Err("素材缓存字节为空");
  TARNIX_TRY(const std::string hash, parse_blob_hash(reference));
  if (platform::sha256::sha256_hex(as_text(bytes)) != hash) {
    return Err("素材字节与引用哈希不一致，拒绝落盘");
  }

  // A link in the cache directory's place is refused: nothing is written or
  // trimmed through it.
  auto dir = private_file::ensure_dir(data_dir / kCacheDirName);
  if (!dir) return Err("无法创建素材缓存目录: " + os_error::text(dir.error()));

  // A temporary of this write alone: another writer of the same image never
  // truncates it or renames it away half-written.
  const std::string tmp = "." + hash + "-" + uuid::uuid_v4() + std::string(kTmpSuffix);
  if (const int err = write_new_file(*dir, tmp, as_text(bytes)); err != 0) {
    ::unlinkat(dir->fd.get(), tmp.c_str(), 0);
    return Err("写入素材缓存失败: " + os_error::text(err));
  }
  // Both names lie in the same directory, so the rename replaces an existing entry in one step and
  // a reader finds either the old file or the new one.
  if (::renameat(dir->fd.get(), tmp.c_str(), dir->fd.get(), hash.c_str()) != 0) {
    // Saved first because unlinkat may overwrite errno.
    const int err = errno;
    ::unlinkat(dir->fd.get(), tmp.c_str(), 0);
    return Err("落盘素材缓存失败: " + os_error::text(err));
  }
  // Trimming after the rename counts the new entry too, so the limit holds with it included.
  trim_open_dir(*dir);
  return Ok();
}

Result<std::optional<std::vector<std::uint8_t>>> read_cached_media(const fs::path& data_dir,
                                                                   std::string_view reference) {
  TARNIX_TRY(const std::string hash, parse_blob_hash(reference));
  using Answer = std::optional<std::vector<std::uint8_t>>;
  auto dir = private_file::open_dir(data_dir / kCacheDirName);
  if (!dir && (dir.error() == ENOENT || dir.error() == ENOTDIR)) return Answer();
  if (!dir) return Err("读取素材缓存失败: " + os_error::text(dir.error()));
  auto fd = private_file::open_regular(*dir, hash, O_RDONLY);
  if (!fd && fd.error() == ENOENT) return Answer();
  if (!fd) return Err("读取素材缓存失败: " + os_error::text(fd.error()));
  auto content = private_file::read_all(fd->get());
  if (!content) return Err("读取素材缓存失败: " + os_error::text(content.error()));
  // Deleting the damaged file turns later reads into plain misses until the image is written
  // again.
  if (platform::sha256::sha256_hex(*content) != hash) {
    ::unlinkat(dir->fd.get(), hash.c_str(), 0);  // a failed deletion is ignored
    return Answer();
  }
  return Answer(std::in_place, content->begin(), content->end());
}

void trim_media_cache(const fs::path& cache_dir) {
  if (auto dir = private_file::open_dir(cache_dir)) trim_open_dir(*dir);
}

}  // namespace tarnix::library::media_cache
