/*
 * Holds downloaded files in memory between the calls that deliver them and the install or update
 * that uses them. Batches sent under one id add up in a process-wide list guarded by a mutex; a
 * consumer then takes the whole staging, which removes it. A staging also ends when it is
 * discarded, when it exceeds the download limits, or when it is the oldest and room is needed for
 * a new id.
 */
#include "commands/cloud/staged_files.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

#include "util/json_record.h"

namespace tarnix::json {

// Lets a raw-body call's file list be read as typed arguments. Both fields are required, so an
// entry without a size is refused instead of counting as zero bytes.
template <>
struct FromJson<commands::cloud::StagedFileSize> {
  static Result<commands::cloud::StagedFileSize> read(const Json& v) {
    using commands::cloud::StagedFileSize;
    return read_record<StagedFileSize>(v, "StagedFileSize",
                                       {required_field<&StagedFileSize::path>("path"),
                                        required_field<&StagedFileSize::size>("size")});
  }
};

}  // namespace tarnix::json

namespace tarnix::commands::cloud {

namespace {

struct Staging {
  std::string id;
  std::vector<DownloadedSkillFile> files;
  // Sum of the content sizes in `files`, kept so that a new batch needs only its own sizes added.
  std::uint64_t bytes = 0;
};

// `mu` guards `held` and everything in it; iterators into `held` are valid only while the lock is
// kept.
struct Stagings {
  std::mutex mu;
  // Oldest first.
  std::vector<Staging> held;
};

// One instance for the process, created on first use; C++ makes that initialization safe across
// threads.
Stagings& stagings() {
  static Stagings instance;
  return instance;
}

Result<void> check_id(const std::string& id) {
  // The length is in bytes, not characters: 34 three-byte characters make 102 and are refused.
  if (id.empty() || id.size() > 100) return Err(std::string(kStagingIdInvalid));
  return Ok();
}

}  // namespace

Result<void> stage_files(const std::string& id, std::vector<DownloadedSkillFile> files) {
  TARNIX_CHECK(check_id(id));
  auto& all = stagings();
  std::lock_guard lock(all.mu);
  auto it =
      std::find_if(all.held.begin(), all.held.end(), [&](const Staging& s) { return s.id == id; });
  if (it == all.held.end()) {
    // Only a new id can push out the oldest staging; adding to an existing one evicts nothing and
    // does not change its age.
    if (all.held.size() >= kMaxStagings) all.held.erase(all.held.begin());
    all.held.push_back(Staging{id, {}, 0});
    // Erasing and appending invalidate earlier iterators, so the new entry is looked up again.
    it = std::prev(all.held.end());
  }
  std::uint64_t bytes = it->bytes;
  for (const auto& file : files) bytes += file.content.size();
  // Checked on the totals before anything is added: with 3 files held and 2 arriving, 5 is
  // compared. Exactly reaching a limit is allowed.
  if (it->files.size() + files.size() > ::tarnix::content::kMaxDownloadFiles ||
      bytes > ::tarnix::content::kMaxDownloadTotalSize) {
    // Drops the earlier batches too, so a partly filled staging cannot be installed.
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
  // Moved out before the erase destroys the entry; a second take of the same id finds nothing and
  // fails.
  auto files = std::move(it->files);
  all.held.erase(it);
  return files;
}

void discard_staged_files(const std::string& id) {
  auto& all = stagings();
  std::lock_guard lock(all.mu);
  // An unknown id is no error, so discarding twice is harmless.
  std::erase_if(all.held, [&](const Staging& s) { return s.id == id; });
}

Result<std::vector<DownloadedSkillFile>> split_body(const std::vector<StagedFileSize>& sizes,
                                                    const ipc::Bytes& body) {
  std::uint64_t left = body.size();
  for (const auto& file : sizes) {
    // Compared before subtracting, since the unsigned `left` would wrap. Sizes 3 and 2 against 5
    // bytes go 5, 2, 0 and pass; against 4 bytes, 2 exceeds the remaining 1 and fails; against 6,
    // one byte is left over and the check after the loop fails.
    if (file.size > left) return Err(std::string(kStagingBodyMismatch));
    left -= file.size;
  }
  if (left != 0) return Err(std::string(kStagingBodyMismatch));
  std::vector<DownloadedSkillFile> files;
  files.reserve(sizes.size());
  auto at = body.begin();
  for (const auto& file : sizes) {
    // The first pass proved that the sizes add up to the body, so `end` cannot run past it. A size
    // of 0 gives an empty file.
    const auto end = at + static_cast<std::ptrdiff_t>(file.size);
    files.push_back({file.path, std::string(at, end)});
    at = end;
  }
  return files;
}

Result<std::vector<DownloadedSkillFile>> files_argument(const ipc::Invocation& inv) {
  TARNIX_TRY(auto staged, inv.opt<std::string>("stagedFiles"));
  // A staging id wins over inline files, and an unknown one is an error rather than a reason to
  // fall back to `files`.
  if (staged) return take_staged_files(*staged);
  return inv.take<std::vector<DownloadedSkillFile>>("files");
}

void register_staged_files_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add("stage_cloud_skill_files", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
                   // With a raw body the contents arrive as one run of bytes, cut in the order of
                   // `files`, which then lists only paths and sizes. Otherwise `files` carries the
                   // contents itself.
                   if (const ipc::Bytes* body = inv.raw_body()) {
                     TARNIX_TRY(auto sizes, inv.arg<std::vector<StagedFileSize>>("files"));
                     TARNIX_TRY(auto files, split_body(sizes, *body));
                     TARNIX_CHECK(stage_files(id, std::move(files)));
                     return json::Json(nullptr);
                   }
                   TARNIX_TRY(auto files, inv.take<std::vector<DownloadedSkillFile>>("files"));
                   TARNIX_CHECK(stage_files(id, std::move(files)));
                   return json::Json(nullptr);
                 });
  dispatcher.add("discard_staged_cloud_skill_files", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto id, inv.arg<std::string>("stagingId"));
                   discard_staged_files(id);
                   return json::Json(nullptr);
                 });
}

}  // namespace tarnix::commands::cloud
