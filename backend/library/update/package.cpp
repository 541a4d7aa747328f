/*
 * Moves a signed update from its manifest entry to an installed package in two separate calls,
 * download and install, that share no memory, just a version's package.bin in the cache directory.
 * Download fetches into a temporary part file, reports progress to the interface, and renames the
 * result into the version's directory. Install needs that file to be there, asks the manifest
 * again, verifies the bytes it read and then requests a restart. Both refuse a manifest whose
 * version differs from the expected one. Two smaller entry points settle interrupted installations
 * and clear the cache.
 */
#include "library/update/package.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "library/update/install.h"
#include "library/update/release.h"
#include "util/clock.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::update {

namespace fs = std::filesystem;
using json::Json;

namespace {

// Bytes between two progress reports while the total is absent or 0.
constexpr std::uint64_t kStepWithoutTotal = 262'144;

// Downloads name their temporary files with this pair and remove_stale_downloads recognises them
// by it, so both sides must keep using the same constants.
constexpr std::string_view kPartPrefix = ".app-update-";
constexpr std::string_view kPartSuffix = ".part";

// A failure of the update cache: "更新缓存目录创建失败: {reason}" and its kin.
Error cache_failure(ErrorCode code, const Error& error) {
  // Kept as a copy because it is used twice: appended to the text first, then moved into the
  // error's parameters.
  std::string reason = error.reason();
  std::string text;
  switch (code) {
    case ErrorCode::UpdateCacheWriteFailed:
      text = "更新缓存写入失败: ";
      break;
    case ErrorCode::UpdateCacheClearFailed:
      text = "更新缓存清理失败: ";
      break;
    default:
      text = "更新缓存目录创建失败: ";
      break;
  }
  text += reason;
  return Error(code, {{"reason", std::move(reason)}}, std::move(text));
}

// The update that the manifest offers, which must be the expected version.
Result<std::pair<Updater, Update>> expected_update(std::string_view endpoint,
                                                   std::string_view expected,
                                                   const UpdateConfig& config) {
  TARNIX_TRY(auto updater, build_updater(endpoint, config));
  // Two layers: a failed result means the check itself went wrong, an empty optional inside a good
  // one means nothing is offered.
  auto found = updater.check();
  if (!found) return Err(found.error().with_context("签名更新检查失败: "));
  if (!*found) return Err(ErrorCode::NoUpdateAvailable, {}, "当前没有可安装的新版本");
  if ((*found)->version != expected)
    return Err(
        ErrorCode::UpdateVersionMismatch,
        {{"expected", std::string(expected)}, {"actual", (*found)->version}},
        "签名更新版本与预期不一致: 预期 " + std::string(expected) + "，实际 " + (*found)->version);
  // The updater goes back with the update because callers still need it to download, verify or
  // install.
  return std::pair{std::move(updater), std::move(**found)};
}

// The whole file, or nullopt when it cannot be read or is larger than any
// package may be.
std::optional<std::vector<std::uint8_t>> read_package(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  // Checked before the buffer is allocated, so an oversized file never costs its size in memory.
  if (error || size > kMaxPackageBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read means the file shrank after its size was taken, a further byte that it grew;
  // either gives nullopt instead of a partial package. An empty file passes and gives an empty
  // vector, which the caller must test for.
  if (static_cast<std::uint64_t>(in.gcount()) != size || in.peek() != EOF) return std::nullopt;
  return bytes;
}

}  // namespace

void remove_stale_downloads(const fs::path& dir, fs_seam::FileSystem& fs) {
  const auto now = clock::current()->system_now();
  auto entries = fs.list_dir(dir);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (!entry.name.starts_with(kPartPrefix) || !entry.name.ends_with(kPartSuffix)) continue;
    const auto status = fs.lstat(entry.path);
    // The age test spares the part file of a download still running, in this process or another,
    // since its modification time is recent.
    if (!status || !status->is_regular() || now - status->mtime < kStaleDownloadAge) continue;
    (void)fs.remove(entry.path);  // what cannot be removed stays
  }
}

Json DownloadedAppUpdate::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["filePath"] = file_path;
  out["size"] = size;
  return out;
}

// Counts the chunk and gives a payload only when a report is due. With a total of 1,000, going
// from 10 to 15 bytes stays at 1% and gives nullopt; reaching 20 gives 2% and a payload. The
// percentage is capped at 100 in case more arrives than was announced.
std::optional<Json> DownloadProgress::add(std::uint64_t chunk, std::optional<std::uint64_t> total) {
  received_ += chunk;
  if (total && *total > 0) {
    const auto percent =
        static_cast<std::uint8_t>(std::min<std::uint64_t>(received_ * 100 / *total, 100));
    if (percent <= last_percent_) return std::nullopt;
    // A total of 0 also takes the branch below, which keeps it out of the division. Chunks of
    // 100,000 bytes counted from 0 report at 300,000, then at 600,000.
    last_percent_ = percent;
  } else if (received_ - at_last_report_ < kStepWithoutTotal) {
    return std::nullopt;
  }
  at_last_report_ = received_;
  Json payload = Json::object();
  payload["downloaded"] = received_;
  payload["total"] = total ? Json(*total) : Json(nullptr);
  return payload;
}

Result<DownloadedAppUpdate> download_signed_app_update(ipc::AppHandle& app,
                                                       std::string_view endpoint,
                                                       std::string_view expected,
                                                       const UpdateConfig& config,
                                                       fs_seam::FileSystem& fs) {
  // Must come first: the version becomes a directory name below the cache.
  TARNIX_CHECK(validate_version_component(expected));
  TARNIX_TRY(auto found, expected_update(endpoint, expected, config));
  auto& [updater, update] = found;
  TARNIX_TRY(const fs::path cache, update_cache_dir(config));

  // The package goes to a temporary file beside the cache (so a failed
  // download leaves the cache as it was) and is renamed in once verified.
  const fs::path parent = cache.parent_path();
  if (auto made = fs.create_dirs(parent); !made)
    return Err(cache_failure(ErrorCode::UpdateCacheCreateFailed, made.error()));
  remove_stale_downloads(parent, fs);
  const fs::path temporary =
      parent / (std::string(kPartPrefix) + uuid::uuid_v4() + std::string(kPartSuffix));
  DownloadProgress progress;
  const auto downloaded = updater.download(
      update, temporary,
      [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        if (auto payload = progress.add(chunk, total)) app.emit_all(kProgressEvent, *payload);
      },
      fs);
  if (!downloaded) return Err(downloaded.error().with_context("签名更新下载失败: "));
  const auto discard = [&] { (void)fs.remove(temporary); };  // the failure is the answer
  // Tested before the rename, so an empty download never replaces a cached package.
  if (*downloaded == 0) {
    discard();
    return Err("签名更新安装包为空");
  }
  const fs::path version_dir = cache / std::string(expected);
  if (auto made = fs.create_dirs(version_dir); !made) {
    discard();
    return Err(cache_failure(ErrorCode::UpdateCacheCreateFailed, made.error()));
  }
  const fs::path package = version_dir / "package.bin";
  if (auto placed = fs.rename(temporary, package); !placed) {
    discard();
    return Err(cache_failure(ErrorCode::UpdateCacheWriteFailed, placed.error()));
  }
  // Runs only once the new package is in place, so a failure before this point leaves the other
  // cached versions alone.
  prune_other_versions(version_dir, fs);
  return DownloadedAppUpdate{std::string(expected), utf8::lossy(package.native()), *downloaded};
}

Result<void> install_signed_app_update(ipc::AppHandle& app, std::string_view endpoint,
                                       std::string_view expected, const UpdateConfig& config,
                                       fs_seam::FileSystem& fs) {
  TARNIX_CHECK(validate_version_component(expected));
  TARNIX_TRY(const fs::path cache, update_cache_dir(config));
  // Read before the manifest is asked, so a missing, unreadable, oversized or empty package is
  // answered without that request.
  const auto package = read_package(cache / std::string(expected) / "package.bin");
  if (!package || package->empty())
    return Err(ErrorCode::UpdateNotDownloaded, {}, "更新包尚未下载完成，请重新检查更新");
  TARNIX_TRY(auto found, expected_update(endpoint, expected, config));
  auto& [updater, update] = found;
  // The cached file may have changed since it was downloaded: the bytes about
  // to be installed are verified again.
  if (auto verified = updater.verify(update, *package); !verified)
    return Err(verified.error().with_context("签名更新安装失败: "));
  // Takes the same in-memory bytes that were just verified; a change to the cached file after the
  // read has no effect.
  const auto installed = updater.install(*package, fs);
  if (!installed) return Err(installed.error().with_context("签名更新安装失败: "));
  app.request_restart();
  return Ok();
}

// A configured prefix wins over the one derived from the running executable; when neither is
// available, nothing is settled and the answer is 0.
std::size_t settle_interrupted_installs(const UpdateConfig& config) {
  auto prefix = config.install_prefix.empty() ? running_install_prefix()
                                              : Result<fs::path>(config.install_prefix);
  return prefix ? settle_installs(*prefix) : 0;
}

Result<void> clear_app_update_cache(const UpdateConfig& config, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const fs::path cache, update_cache_dir(config));
  // A cache that does not exist counts as cleared, so calling this twice succeeds. Part files lie
  // beside the cache directory, not in it, and are left to remove_stale_downloads.
  if (auto removed = fs.remove_all(cache); !removed && removed.error().sys_errno() != ENOENT)
    return Err(cache_failure(ErrorCode::UpdateCacheClearFailed, removed.error()));
  return Ok();
}

}  // namespace tarnix::library::update
