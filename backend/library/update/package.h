// Acting on an update: download into the update cache, install and restart,
// settling interrupted installations, and clearing the cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/app_handle.h"
#include "library/update/sources.h"
#include "util/fs_seam.h"

namespace tarnix::library::update {

inline constexpr std::string_view kProgressEvent = "app-update-download-progress";

// What download_signed_app_update answers.
struct DownloadedAppUpdate {
  std::string version;
  std::string file_path;
  std::uint64_t size = 0;
  // {"version", "filePath", "size"}
  json::Json to_json() const;
};

// The progress rule of one download: with a known, non-zero total one event
// per whole percent reached (none at 0 %); otherwise one each time at least
// 262,144 bytes have arrived since the last event.
class DownloadProgress {
 public:
  // Adds a chunk; answers the event payload {"downloaded", "total"} when one
  // is due.
  std::optional<json::Json> add(std::uint64_t chunk, std::optional<std::uint64_t> total);

 private:
  std::uint64_t received_ = 0;
  std::uint8_t last_percent_ = 0;
  std::uint64_t at_last_report_ = 0;
};

// A download's temporary file that has not changed for this long belongs to
// no running download (a live one is written to at least once a minute, or
// it fails): a process that ended mid-download left it behind.
inline constexpr std::chrono::minutes kStaleDownloadAge{10};

// Removes the temporary download files (".app-update-*.part") in `dir` that
// have not been modified for kStaleDownloadAge; regular files only, never
// following links. Never fails: what cannot be removed stays.
void remove_stale_downloads(const std::filesystem::path& dir,
                            fs_seam::FileSystem& fs = fs_seam::real_fs());

// Checks `expectedVersion`, finds the offered update (it must be exactly the
// expected version), clears stale temporary downloads beside the update cache
// (remove_stale_downloads), streams the package to a temporary file there,
// emitting kProgressEvent to every window, verifies its signature and renames
// it to "<cache>/<version>/package.bin"; then prunes the other versions. A
// failure writes and prunes nothing. Texts: those of
// validate_version_component and build_updater, "签名更新检查失败: {}",
// "当前没有可安装的新版本", "签名更新版本与预期不一致: 预期 {}，实际 {}",
// "签名更新下载失败: {}", "签名更新安装包为空", "更新缓存目录不可用: {}",
// "更新缓存目录创建失败: {}", "更新缓存写入失败: {}". Every change goes through
// `fs`.
Result<DownloadedAppUpdate> download_signed_app_update(
    ipc::AppHandle& app, std::string_view endpoint, std::string_view expected_version,
    const UpdateConfig& config = update_config(), fs_seam::FileSystem& fs = fs_seam::real_fs());

// Reads the cached package of `expectedVersion` ("更新包尚未下载完成，请重新检查更新"
// when missing, unreadable, empty or larger than any package), finds the
// update afresh, verifies the package against its signature again and
// installs it all or nothing through `fs` (install.h; "签名更新安装失败: {}"),
// then asks the application to restart. The kill tests pass a file system
// that ends the process at a chosen change.
Result<void> install_signed_app_update(ipc::AppHandle& app, std::string_view endpoint,
                                       std::string_view expected_version,
                                       const UpdateConfig& config = update_config(),
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// Settles what installations killed midway left in the install prefix (the
// configured one, or the running executable's): each is rolled back to the
// old application or, once committed, finished (install.h). Run at every
// start, by the desktop app and ipc-call alike; answers how many it settled.
std::size_t settle_interrupted_installs(const UpdateConfig& config = update_config());

// Removes the update cache (through `fs`); a missing one is fine.
// "更新缓存清理失败: {}".
Result<void> clear_app_update_cache(const UpdateConfig& config = update_config(),
                                    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::update
