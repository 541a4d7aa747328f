/*
 * Keeps cloud images on disk in files named by their SHA-256 digits, and registers the commands
 * that write and read them. A write checks the bytes against the reference, fills a temporary
 * file, renames it into place and then trims the directory. A read hashes the content again and
 * treats a file that no longer matches as not cached. The commands run this work on the blocking
 * pool.
 */
#include "commands/media_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "paths.h"
#include "util/fs_read.h"
#include "util/os_error.h"
#include "util/sha256.h"
#include "util/thread_pool.h"
#include "util/uuid.h"

namespace tarnix::commands::media_cache {

namespace fs = std::filesystem;

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

constexpr std::size_t kDigits = 64;
constexpr std::string_view kTmpSuffix = ".tmp";
// with_task_context tells a failed pool task from an error of the cache work by this leading text,
// so it has to agree with what the pool reports.
constexpr std::string_view kTaskFailed = "blocking task failed";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The view borrows the vector's memory and must not outlive it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Writes all of `bytes` to the new file `path`; the error number on failure.
int write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the open fail when the name is taken, so an existing file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      // A signal interrupted the call before it wrote anything; the same bytes are tried again.
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      const int err = errno;
      ::close(fd);
      return err;
    }
    // A write may take only part of the data: if 60 of 100 bytes went out, the next round offers
    // the remaining 40.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // Some filesystems report a write error only at close, so a failure here counts as a failed
  // write.
  if (::close(fd) != 0) return errno;
  return 0;
}

// A failed task of the blocking pool gets the command's own context text.
template <class T>
Result<T> with_task_context(Result<T> result, std::string_view context) {
  if (!result && result.error().starts_with(kTaskFailed)) {
    return Err(std::string(context) + result.error());
  }
  return result;
}

}  // namespace

Result<std::string> parse_blob_hash(std::string_view reference) {
  const bool well_formed =
      reference.size() == kBlobPrefix.size() + kDigits && reference.starts_with(kBlobPrefix);
  // substr throws when its start lies past the end, so the start is capped for a reference shorter
  // than the prefix. The digits are then empty and pass all_of, which is why well_formed is tested
  // as well.
  std::string_view digits = reference.substr(std::min(reference.size(), kBlobPrefix.size()));
  if (!well_formed || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return Err("非法的云端素材引用: " + std::string(reference));
  }
  return std::string(digits);
}

Result<void> write_cached_media(const fs::path& data_dir, std::string_view reference,
                                const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return Err("素材缓存字节为空");
  TARNIX_TRY(const std::string hash, parse_blob_hash(reference));
  // Compared before the disk is touched, so a mismatch leaves neither directory nor file behind.
  if (sha256::sha256_hex(as_text(bytes)) != hash) {
    return Err("素材字节与引用哈希不一致，拒绝落盘");
  }

  const fs::path dir = data_dir / kCacheDirName;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return Err("无法创建素材缓存目录: " + os_error::text(error));

  // A temporary of this write alone: another writer of the same image never
  // truncates it or renames it away half-written.
  const fs::path tmp = dir / ("." + hash + "-" + uuid::uuid_v4() + std::string(kTmpSuffix));
  // A failed write can leave a partial file, which is removed before the error is returned.
  if (const int err = write_new_file(tmp, as_text(bytes)); err != 0) {
    ::unlink(tmp.c_str());
    return Err("写入素材缓存失败: " + os_error::text(err));
  }
  // Both names are in one directory, so the rename replaces the entry in a single step and a
  // reader finds either the earlier file or the complete new one.
  if (::rename(tmp.c_str(), (dir / hash).c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Err("落盘素材缓存失败: " + os_error::text(err));
  }
  // Runs after the rename so that the new entry is counted; trimming reports nothing and cannot
  // fail the write.
  trim_media_cache(dir);
  return Ok();
}

Result<std::optional<std::vector<std::uint8_t>>> read_cached_media(const fs::path& data_dir,
                                                                   std::string_view reference) {
  TARNIX_TRY(const std::string hash, parse_blob_hash(reference));
  const fs::path file = data_dir / kCacheDirName / hash;
  auto content = fs_read::read_whole(file);
  if (!content) {
    // No such file, or a path component that is not a directory, is a plain miss with an empty
    // optional; other read errors reach the caller.
    if (content.error() == ENOENT || content.error() == ENOTDIR) {
      return std::optional<std::vector<std::uint8_t>>();
    }
    return Err("读取素材缓存失败: " + os_error::text(content.error()));
  }
  // A damaged file is deleted and reported as a miss, so a later write can store the image afresh.
  if (sha256::sha256_hex(*content) != hash) {
    ::unlink(file.c_str());
    return std::optional<std::vector<std::uint8_t>>();
  }
  return std::optional<std::vector<std::uint8_t>>(std::in_place, content->begin(), content->end());
}

void trim_media_cache(const fs::path& cache_dir) {
  std::error_code error;
  fs::directory_iterator it(cache_dir, error);
  if (error) return;
  std::vector<std::pair<fs::file_time_type, fs::path>> counted;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A listing error ends the loop, but the entries gathered so far are still trimmed.
    if (error) break;
    std::error_code entry_error;
    // is_regular_file follows links, hence the separate test that leaves symbolic links alone.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error) || entry_error) continue;
    // A temporary may belong to a write in progress, whose rename would fail if the file were
    // removed here.
    if (it->path().filename().native().ends_with(kTmpSuffix)) continue;
    const auto mtime = it->last_write_time(entry_error);
    if (entry_error) continue;
    counted.emplace_back(mtime, it->path());
  }
  // Also keeps the unsigned subtraction below from wrapping around.
  if (counted.size() <= kMaxEntries) return;
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t excess = counted.size() - kMaxEntries;
  // The list runs from oldest to newest, so with kMaxEntries + 3 files the first three are
  // removed.
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ignored;
    fs::remove(counted[i].second, ignored);
  }
}

void register_media_cache_commands(ipc::Dispatcher& d) {
  d.add("write_cloud_media_cache", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto reference, inv.arg<std::string>("reference"));
    TARNIX_TRY(auto bytes, inv.arg<ipc::Bytes>("bytes"));
    TARNIX_TRY(auto data_dir, paths::app_data_dir());
    TARNIX_CHECK(with_task_context(
        thread_pool::run_blocking([&] { return write_cached_media(data_dir, reference, bytes); }),
        "素材缓存写入任务失败: "));
    return Json(nullptr);
  });

  d.add("read_cloud_media_cache", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto reference, inv.arg<std::string>("reference"));
    TARNIX_TRY(auto data_dir, paths::app_data_dir());
    TARNIX_TRY(auto bytes, with_task_context(thread_pool::run_blocking([&] {
                                               return read_cached_media(data_dir, reference);
                                             }),
                                             "素材缓存读取任务失败: "));
    if (!bytes) return Json(nullptr);
    return Json(std::move(*bytes));
  });
}

}  // namespace tarnix::commands::media_cache
