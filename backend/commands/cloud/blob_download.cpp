/*
 * Downloads blobs for the page in two forms: many files staged under a staging id, or one file
 * returned directly as bytes. Both check the base URL, register the transfer id with
 * CloudBlobUploads, and run download_blobs through the thread pool with a cancellation flag to
 * poll. Failures of single blobs are reported in a JSON outcome, whose indexes refer to the
 * request's file list. A cancelled download reports every file as remaining, even those that had
 * already arrived.
 */
#include "commands/cloud/blob_download.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "library/cloud/staged_files.h"
#include "library/cloud/transfer_limits.h"
#include "library/library_root.h"
#include "util/json_record.h"
#include "util/thread_pool.h"

namespace tarnix::json {

// Lets inv.arg read the "files" list directly into BlobDownloadFile records. All three fields are
// required, so one incomplete entry fails the whole call.
template <>
struct FromJson<library::cloud::BlobDownloadFile> {
  static Result<library::cloud::BlobDownloadFile> read(const Json& v) {
    using library::cloud::BlobDownloadFile;
    return read_record<BlobDownloadFile>(v, "BlobDownloadFile",
                                         {required_field<&BlobDownloadFile::path>("path"),
                                          required_field<&BlobDownloadFile::hash>("hash"),
                                          required_field<&BlobDownloadFile::size>("size")});
  }
};

}  // namespace tarnix::json

namespace tarnix::commands::cloud {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using library::cloud::allow_base_url;
using library::cloud::BlobDownloadProblem;
using library::cloud::kMaxBlobDownloadsInFlight;
using library::cloud::read_transfer_envelope;
using library::cloud::read_transfer_limits;

// Five minutes for the whole timeout and thirty seconds for a stall, handed to
// read_transfer_limits.
constexpr std::chrono::milliseconds kDefaultTimeout{300'000};
constexpr std::chrono::milliseconds kDefaultStall{30'000};

// The limits every download call ends with: timeoutMs, stallTimeoutMs,
// rateLimitMaxRetries and rateLimitBaseDelayMs.
Result<void> read_limits(const Invocation& inv, library::cloud::BlobDownloadRequest& request) {
  TARNIX_TRY(const auto limits, read_transfer_limits(inv, kDefaultTimeout, kDefaultStall));
  request.timeout = limits.timeout;
  request.stall_timeout = limits.stall_timeout;
  request.rate_limit_max_retries = limits.rate_limit_max_retries;
  request.rate_limit_base_delay = limits.rate_limit_base_delay;
  return {};
}

Result<BlobDownloadArgs> read_blob_download_args(const Invocation& inv) {
  BlobDownloadArgs args;
  auto& request = args.request;
  TARNIX_CHECK(read_transfer_envelope(inv, args.transfer_id, request));
  TARNIX_TRY(args.staging_id, inv.arg<std::string>("stagingId"));
  TARNIX_TRY(request.files, inv.arg<std::vector<library::cloud::BlobDownloadFile>>("files"));
  TARNIX_TRY(const auto concurrency, inv.arg<std::uint64_t>("concurrency"));
  // Zero asks for the maximum, not for no downloads. The cap is applied in 64 bits before
  // narrowing to int, since a value like 2^32 could otherwise turn into 0.
  request.concurrency =
      concurrency == 0
          ? kMaxBlobDownloadsInFlight
          : static_cast<int>(std::min<std::uint64_t>(concurrency, kMaxBlobDownloadsInFlight));
  TARNIX_CHECK(read_limits(inv, request));
  return args;
}

// Builds the same request type with a one-entry file list, so a single blob goes through the same
// download_blobs as a batch.
Result<SingleBlobDownloadArgs> read_single_args(const Invocation& inv) {
  SingleBlobDownloadArgs args;
  auto& request = args.request;
  TARNIX_CHECK(read_transfer_envelope(inv, args.transfer_id, request));
  library::cloud::BlobDownloadFile file;
  TARNIX_TRY(file.path, inv.arg<std::string>("path"));
  TARNIX_TRY(file.hash, inv.arg<std::string>("hash"));
  TARNIX_TRY(file.size, inv.arg<std::uint64_t>("size"));
  request.files.push_back(std::move(file));
  TARNIX_TRY(args.limit, inv.opt<std::uint64_t>("limit"));
  request.concurrency = 1;
  TARNIX_CHECK(read_limits(inv, request));
  return args;
}

// The page reads these names, so they must stay stable; the last return covers a value outside the
// enumeration.
std::string_view problem_name(BlobDownloadProblem problem) {
  switch (problem) {
    case BlobDownloadProblem::Status:
      return "status";
    case BlobDownloadProblem::Unanswered:
      return "unanswered";
    case BlobDownloadProblem::TooLarge:
      return "tooLarge";
    case BlobDownloadProblem::Corrupt:
      return "corrupt";
    case BlobDownloadProblem::Stalled:
      return "stalled";
    case BlobDownloadProblem::TimedOut:
      return "timedOut";
  }
  return "status";
}

// `remaining` holds positions in the request's file list. `failure` is null unless a file failed,
// and cancellation is a separate flag, so the page can tell the two apart.
Json outcome_json(const std::vector<std::size_t>& remaining,
                  const std::optional<library::cloud::BlobDownloadFailure>& failure,
                  bool cancelled) {
  Json failure_value(nullptr);
  if (failure) {
    failure_value = Json{{"index", failure->index},
                         {"problem", problem_name(failure->problem)},
                         {"status", failure->status},
                         {"body", failure->body},
                         {"retryAfter", failure->retry_after},
                         {"requestId", failure->request_id},
                         {"detail", failure->detail}};
  }
  return Json{{"remaining", remaining}, {"failure", failure_value}, {"cancelled", cancelled}};
}

// For 3 files this answers remaining [0, 1, 2], no failure, and cancelled true.
Json all_remaining(std::size_t count) {
  std::vector<std::size_t> remaining(count);
  for (std::size_t i = 0; i < count; ++i) remaining[i] = i;
  return outcome_json(remaining, std::nullopt, true);
}

}  // namespace

// Works in a fixed order: check the URL, claim the id, prepare a directory if there is a library
// root, download, then stage what arrived. Errors after the id is claimed, and cancellation, drop
// the files staged under this staging id, except when stage_files itself fails.
Result<Json> download_skill_blobs(sync::CloudBlobUploads& transfers, ipc::AppHandle& app,
                                  const std::string& window, BlobDownloadArgs args) {
  auto& request = args.request;
  // Comes before begin(), so a refused URL leaves no transfer id registered.
  TARNIX_CHECK(allow_base_url(transfers.base_urls(), request));

  TARNIX_TRY(const auto cancelled, transfers.begin(args.transfer_id));
  if (!cancelled) {
    ::tarnix::library::cloud::discard_staged_files(args.staging_id);
    // The id was cancelled before the download began; nothing is fetched, and the id is not
    // released here because Running does not exist yet.
    return all_remaining(request.files.size());
  }
  // The transfer id is free again however the download ends.
  struct Running {
    sync::CloudBlobUploads& transfers;
    const std::string& id;
    ~Running() { transfers.end(id); }
  } running{transfers, args.transfer_id};
  request.cancelled = [cancelled] { return cancelled->load(); };
  // Shared so that the staged files can keep the directory object alive after this function
  // returns.
  std::shared_ptr<const library::cloud::DownloadStaging> on_disk;
  // Without a library root, stage_dir stays unset and no directory is created.
  if (!args.library_root.empty()) {
    auto made = library::cloud::create_download_staging(args.library_root);
    if (!made) {
      ::tarnix::library::cloud::discard_staged_files(args.staging_id);
      return Err(std::move(made).error());
    }
    on_disk = std::move(*made);
    request.stage_dir = on_disk->dir();
  }
  const std::string transfer_id = args.transfer_id;
  // The progress callback changes this without a lock, so it relies on its calls not overlapping.
  // It may capture locals by reference because run_blocking returns only once the download is
  // over.
  std::size_t last_step = 0;
  request.on_progress = [&app, &window, &transfer_id, &last_step](std::size_t done,
                                                                  std::size_t total) {
    // Each event costs the page a script evaluation: one per 5% is enough
    // for a progress bar.
    const std::size_t step = total == 0 ? 20 : done * 20 / total;
    // With 200 files a step is 10 files: 9 done is step 0 and silent, 10 is step 1 and sent, 11 to
    // 19 are silent again. The last file always passes, and for a total of 0 the step is fixed at
    // 20 to avoid dividing by zero.
    if (step == last_step && done != total) return;
    last_step = step;
    app.emit_to(window, kBlobDownloadProgressEvent,
                Json{{"transferId", transfer_id}, {"done", done}, {"total", total}});
  };
  auto outcome =
      thread_pool::run_blocking([&request] { return library::cloud::download_blobs(request); });
  // The flag is read once more because a cancel can arrive after the last file was fetched but
  // before this point; the result is then thrown away too.
  if (!outcome || outcome->cancelled || cancelled->load()) {
    ::tarnix::library::cloud::discard_staged_files(args.staging_id);
    // An error takes precedence over a cancellation when both apply.
    if (!outcome) return Err(std::move(outcome).error());
    return all_remaining(request.files.size());
  }
  // Files that arrived are staged even when another one failed, so the page only has to ask again
  // for those in `remaining`.
  if (!outcome->files.empty()) {
    for (auto& file : outcome->files) {
      // Only files written to disk need this. Each shares ownership of the staging directory,
      // which would otherwise lose this function's reference on return.
      if (!file.staged_file.empty()) file.keep = on_disk;
    }
    if (auto staged =
            ::tarnix::library::cloud::stage_files(args.staging_id, std::move(outcome->files));
        !staged)
      return Err(std::move(staged).error());
  }
  // A failed blob is still a successful call; the page has to look at `failure` and `remaining`.
  return outcome_json(outcome->remaining, outcome->failure, false);
}

// Has two kinds of answer: the blob's bytes on success, or the JSON outcome when it was cancelled
// or did not arrive. No staging is involved.
Result<Json> download_cloud_blob(sync::CloudBlobUploads& transfers, SingleBlobDownloadArgs args) {
  auto& request = args.request;
  TARNIX_CHECK(allow_base_url(transfers.base_urls(), request));
  TARNIX_TRY(const auto cancelled, transfers.begin(args.transfer_id));
  if (!cancelled) return all_remaining(request.files.size());
  struct Running {
    sync::CloudBlobUploads& transfers;
    const std::string& id;
    ~Running() { transfers.end(id); }
  } running{transfers, args.transfer_id};
  request.cancelled = [cancelled] { return cancelled->load(); };
  TARNIX_TRY(auto outcome, thread_pool::run_blocking(
                               [&request] { return library::cloud::download_blobs(request); }));
  if (outcome.cancelled || cancelled->load()) return all_remaining(request.files.size());
  // One file was requested, so any other count means it did not arrive and the outcome says why.
  if (outcome.files.size() != 1) return outcome_json(outcome.remaining, outcome.failure, false);
  std::string& content = outcome.files.front().content;
  // The limit is not part of the request, so it cuts the content only after the download. A limit
  // of 100 on 250 bytes keeps the first 100; the comparison stops a larger limit from padding the
  // content with zeros.
  if (args.limit && *args.limit < content.size()) content.resize(*args.limit);
  return json::byte_answer(std::vector<std::uint8_t>(content.begin(), content.end()));
}

void register_blob_download_commands(ipc::Dispatcher& d) {
  d.add("download_skill_blobs", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto args, read_blob_download_args(inv));
    TARNIX_TRY(auto transfers, inv.state<sync::CloudBlobUploads>("blobUploads"));
    // The library root is optional: if the lookup fails, the path stays empty and
    // download_skill_blobs skips the on-disk directory.
    if (auto root = inv.state<library::LibraryRoot>("libraryRoot"))
      args.library_root = (*root)->path;
    return download_skill_blobs(*transfers, inv.app(), inv.window(), std::move(args));
  });

  d.add("download_cloud_blob", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto args, read_single_args(inv));
    TARNIX_TRY(auto transfers, inv.state<sync::CloudBlobUploads>("blobUploads"));
    return download_cloud_blob(*transfers, std::move(args));
  });

  d.add("cancel_skill_blob_download", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto transfer_id, inv.arg<std::string>("transferId"));
    TARNIX_TRY(auto transfers, inv.state<sync::CloudBlobUploads>("blobUploads"));
    // Both download commands register their ids in the same CloudBlobUploads, so this also cancels
    // a download_cloud_blob call.
    transfers->cancel(transfer_id);
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::cloud
