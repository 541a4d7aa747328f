// Downloaded files handed over ahead of the install or update that takes
// them, a batch at a time, so that a large version never travels as one
// message: the page sends each batch as soon as its files are downloaded
// and then names the staging instead of giving `files`.
//
// Staged bytes live in this process's memory, or, for the files the backend
// downloads itself, in a download staging on disk (below): files of this
// process's own that the install moves into place instead of writing the
// bytes again. A download abandoned half-way leaves nothing behind: a
// download staging goes with the last file that refers to it, and one a
// crash leaves is swept with the library's other staging leftovers. A
// staging is taken whole by the command that names it; at most kMaxStagings
// are held, a new one pushing out the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content/downloaded_files.h"
#include "ipc/dispatcher.h"  // ipc::Bytes
#include "util/owned_dir.h"
#include "util/result.h"

namespace tarnix::library::cloud {

using ::tarnix::content::DownloadedSkillFile;

inline constexpr std::size_t kMaxStagings = 4;
inline constexpr std::string_view kStagingUnknown = "下载暂存不存在或已失效，请重试";
inline constexpr std::string_view kStagingIdInvalid = "下载暂存标识无效";
inline constexpr std::string_view kStagingBodyMismatch = "下载暂存的文件大小与所传字节数不一致";

// A directory that downloads stream their files into: "download-{uuid}" in
// the library's staging directory beside `library_root` (library/deploy/
// mechanics.h kStagingDir, created when missing), on the library's file
// system so that its files can be renamed into place, owned by this process
// (util/owned_dir.h) so that no clean-up takes it while it lives, and
// removed with what is left in it when the last reference goes.
class DownloadStaging {
 public:
  DownloadStaging(std::filesystem::path dir, owned_dir::OwnerLock lock)
      : dir_(std::move(dir)), lock_(std::move(lock)) {}
  ~DownloadStaging();
  DownloadStaging(const DownloadStaging&) = delete;
  DownloadStaging& operator=(const DownloadStaging&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  owned_dir::OwnerLock lock_;
};

// A new download staging for the library at `library_root`. Fails with the
// system's text when the directory cannot be made, and with
// deploy::working_dir_is_link when the staging folder is a symbolic link.
Result<std::shared_ptr<const DownloadStaging>> create_download_staging(
    const std::filesystem::path& library_root);

// Appends `files` to staging `id` (created when new). Fails with the
// download limits' text ("下载技能超过文件数量或总容量限制") when the staging
// would hold more than content::kMaxDownloadFiles files or
// content::kMaxDownloadTotalSize bytes, and then drops it; with
// kStagingIdInvalid for an empty id or one over 100 bytes.
Result<void> stage_files(const std::string& id, std::vector<DownloadedSkillFile> files);

// Takes staging `id` whole, in the order its files were staged. Fails with
// kStagingUnknown when no such staging is held.
Result<std::vector<DownloadedSkillFile>> take_staged_files(const std::string& id);

// Forgets staging `id`; an unknown id is no failure.
void discard_staged_files(const std::string& id);

// One file of a batch whose bytes come as the call's byte body.
struct StagedFileSize {
  std::string path;
  std::uint64_t size = 0;
};

// Cuts `body` into the files of `sizes`, in order, each taking the next
// `size` bytes. Fails with kStagingBodyMismatch unless the sizes add up to
// the body's length exactly.
Result<std::vector<DownloadedSkillFile>> split_body(const std::vector<StagedFileSize>& sizes,
                                                    const ipc::Bytes& body);

}  // namespace tarnix::library::cloud
