/*
 * Keeps batches of downloaded files in one process-wide list, and separately makes and removes the
 * on-disk directories that downloads can be written to. For the list, split_body can first cut a
 * byte body into files, stage_files appends them under an id, and take_staged_files or
 * discard_staged_files ends the staging. The three functions that touch the list hold its mutex
 * throughout, while split_body works on its arguments alone.
 */
#include "library/cloud/staged_files.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "library/deploy/mechanics.h"
#include "util/fs_seam.h"
#include "util/log.h"
#include "util/uuid.h"

namespace tarnix::library::cloud {

namespace {

struct Staging {
  std::string id;
  std::vector<DownloadedSkillFile> files;
  std::uint64_t bytes = 0;
};

struct Stagings {
  std::mutex mu;
  // Oldest first.
  std::vector<Staging> held;
};

// Built on first use, which the language makes thread-safe, and shared by every caller in the
// process.
Stagings& stagings() {
  static Stagings instance;
  return instance;
}

Result<void> check_id(const std::string& id) {
  if (id.empty() || id.size() > 100)
    return Err(ErrorKind::InvalidInput, std::string(kStagingIdInvalid));
  return Ok();
}

}  // namespace

// The body runs before the members are destroyed, so lock_ still marks the directory as owned
// while it is being removed.
DownloadStaging::~DownloadStaging() {
  // Whatever the install did not move into place: downloaded bytes only,
  // which the cloud holds.
  if (auto removed = fs_seam::real_fs().remove_all(dir_); !removed) {
    log::warn("tarnix_lib::library::cloud::staged_files", "cannot remove download staging {}: {}",
              log::path(dir_), removed.error().text());
  }
}

Result<std::shared_ptr<const DownloadStaging>> create_download_staging(
    const std::filesystem::path& library_root) {
  const std::filesystem::path parent =
      deploy::library_private_dir(library_root, deploy::kStagingDir);
  // Downloads written through a link there would land where it leads.
  TARNIX_CHECK(fs_seam::real_fs().open_working_dir(parent));
  const std::filesystem::path dir = parent / ("download-" + uuid::uuid_v4());
  TARNIX_TRY(auto lock, owned_dir::create(dir, 0700));
  return std::shared_ptr<const DownloadStaging>(
      std::make_shared<DownloadStaging>(dir, std::move(lock)));
}

Result<void> stage_files(const std::string& id, std::vector<DownloadedSkillFile> files) {
  TARNIX_CHECK(check_id(id));
  auto& all = stagings();
  std::lock_guard lock(all.mu);
  auto it =
      std::find_if(all.held.begin(), all.held.end(), [&](const Staging& s) { return s.id == id; });
  if (it == all.held.end()) {
    // Age counts from creation, as appending to a staging does not move it in the list. Both the
    // erase and the push_back can invalidate iterators, so `it` is looked up afresh afterwards.
    if (all.held.size() >= kMaxStagings) all.held.erase(all.held.begin());
    all.held.push_back(Staging{id, {}, 0});
    it = std::prev(all.held.end());
  }
  std::uint64_t bytes = it->bytes;
  for (const auto& file : files) bytes += file.byte_size();
  // Checked before any file is moved in; totals exactly at the limits pass. Going over drops the
  // earlier batches too, so a later take of this id finds nothing unless it is staged again.
  if (it->files.size() + files.size() > ::tarnix::content::kMaxDownloadFiles ||
      bytes > ::tarnix::content::kMaxDownloadTotalSize) {
    all.held.erase(it);
    return Err("下载技能超过文件数量或总容量限制");
  }
  it->bytes = bytes;
  it->files.reserve(it->files.size() + files.size());
  for (auto& file : files) it->files.push_back(std::move(file));
  return Ok();
}

Result<std::vector<DownloadedSkillFile>> take_staged_files(const std::string& id) {
  auto& all = stagings();
  std::lock_guard lock(all.mu);
  auto it =
      std::find_if(all.held.begin(), all.held.end(), [&](const Staging& s) { return s.id == id; });
  if (it == all.held.end()) return Err(std::string(kStagingUnknown));
  auto files = std::move(it->files);
  all.held.erase(it);
  return files;
}

void discard_staged_files(const std::string& id) {
  auto& all = stagings();
  std::lock_guard lock(all.mu);
  std::erase_if(all.held, [&](const Staging& s) { return s.id == id; });
}

Result<std::vector<DownloadedSkillFile>> split_body(const std::vector<StagedFileSize>& sizes,
                                                    const ipc::Bytes& body) {
  // Counting down from the body's length avoids a sum of sizes that could overflow. With 8 bytes,
  // sizes 3 and 5 leave 5, then 0, and pass; sizes 3 and 6 fail, as 6 is more than the 5 left.
  // This pass must finish before the cutting below, which relies on it to keep its iterators
  // inside the body.
  std::uint64_t left = body.size();
  for (const auto& file : sizes) {
    if (file.size > left) return Err(std::string(kStagingBodyMismatch));
    left -= file.size;
  }
  if (left != 0) return Err(std::string(kStagingBodyMismatch));
  std::vector<DownloadedSkillFile> files;
  files.reserve(sizes.size());
  auto at = body.begin();
  for (const auto& file : sizes) {
    const auto end = at + static_cast<std::ptrdiff_t>(file.size);
    files.push_back({file.path, std::string(at, end)});
    at = end;
  }
  return files;
}

}  // namespace tarnix::library::cloud
