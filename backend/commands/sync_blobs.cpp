/*
 * Turns two page commands into blob uploads and lets a third one cancel them. Each upload command
 * reads its arguments into a BlobUploadArgs, fetches the shared CloudBlobUploads and hands both to
 * run_upload, which differs between them only by the callable that sends. CloudBlobUploads links
 * the calls: begin puts a flag under the transfer id, cancel raises it from another call, and end
 * takes it away. Its two containers are touched only under one mutex, and an id is never in both.
 */
#include "commands/sync_blobs.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "library/cloud/transfer_limits.h"
#include "util/json_record.h"
#include "util/thread_pool.h"

namespace tarnix::json {

// Reading the "files" argument as a vector of BlobFile relies on this specialization, so it has to
// stand ahead of read_args.
template <>
struct FromJson<library::cloud::BlobFile> {
  static Result<library::cloud::BlobFile> read(const Json& v) {
    using library::cloud::BlobFile;
    return read_record<BlobFile>(
        v, "BlobFile",
        {required_field<&BlobFile::path>("path"), required_field<&BlobFile::hash>("hash")});
  }
};

}  // namespace tarnix::json

namespace tarnix::commands::sync {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using library::cloud::allow_base_url;
using library::cloud::kMaxBlobUploadsInFlight;
using library::cloud::read_transfer_envelope;
using library::cloud::read_transfer_limits;

constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

// The limits every upload call ends with: timeoutMs, rateLimitMaxRetries
// and rateLimitBaseDelayMs.
Result<void> read_limits(const Invocation& inv, library::cloud::BlobUploadRequest& request) {
  // Read after all other arguments by both callers, so an error in an earlier argument is the one
  // reported.
  TARNIX_TRY(const auto limits, read_transfer_limits(inv, kDefaultTimeout));
  request.timeout = limits.timeout;
  request.rate_limit_max_retries = limits.rate_limit_max_retries;
  request.rate_limit_base_delay = limits.rate_limit_base_delay;
  return {};
}

// The call's arguments, in the order the page's table lists them.
Result<BlobUploadArgs> read_args(const Invocation& inv) {
  BlobUploadArgs args;
  auto& request = args.request;
  TARNIX_CHECK(read_transfer_envelope(inv, args.transfer_id, request));
  TARNIX_TRY(request.session_id, inv.opt<std::string>("sessionId"));
  TARNIX_TRY(request.root_path, inv.arg<std::string>("rootPath"));
  TARNIX_TRY(request.files, inv.arg<std::vector<library::cloud::BlobFile>>("files"));
  TARNIX_TRY(const auto concurrency, inv.arg<std::uint64_t>("concurrency"));
  // The minimum is taken in 64 bits before the cast: 4294967297 cast to int first would become 1,
  // whereas here it is held to the maximum. 5 stays 5, and 0 asks for the maximum.
  request.concurrency =
      concurrency == 0
          ? kMaxBlobUploadsInFlight
          : static_cast<int>(std::min<std::uint64_t>(concurrency, kMaxBlobUploadsInFlight));
  TARNIX_CHECK(read_limits(inv, request));
  return args;
}

// upload_cloud_blob's arguments: the one file is named by its hash alone.
Result<BlobUploadArgs> read_single_args(const Invocation& inv) {
  BlobUploadArgs args;
  auto& request = args.request;
  TARNIX_CHECK(read_transfer_envelope(inv, args.transfer_id, request));
  TARNIX_TRY(request.session_id, inv.opt<std::string>("sessionId"));
  // The path and the request's root_path stay unset, since the content comes from the call's byte
  // body and not from disk.
  library::cloud::BlobFile file;
  TARNIX_TRY(file.hash, inv.arg<std::string>("hash"));
  request.files.push_back(std::move(file));
  request.concurrency = 1;
  TARNIX_CHECK(read_limits(inv, request));
  return args;
}

Json failure_json(const library::cloud::BlobUploadFailure& failure) {
  return Json{{"index", failure.index},
              {"status", failure.status},
              {"body", failure.body},
              {"retryAfter", failure.retry_after},
              {"requestId", failure.request_id},
              {"detail", failure.detail},
              {"timedOut", failure.timed_out}};
}

Json outcome_json(const library::cloud::BlobUploadOutcome& outcome) {
  // `remaining` holds positions in request.files counted from 0, not hashes or paths, so the page
  // has to keep its list in the order it sent.
  return Json{{"remaining", outcome.remaining},
              {"failure", outcome.failure ? failure_json(*outcome.failure) : Json(nullptr)},
              {"cancelled", outcome.cancelled}};
}

}  // namespace

Result<std::shared_ptr<std::atomic<bool>>> CloudBlobUploads::begin(const std::string& transfer_id) {
  std::lock_guard lock(mu_);
  if (running_.contains(transfer_id))
    return Err(ErrorKind::Conflict, "上传已在进行中: " + transfer_id);
  // cancel may overtake the upload it is meant for. The remembered id is used up here, so a later
  // upload under the same id starts normally.
  if (const auto early = std::find(cancelled_early_.begin(), cancelled_early_.end(), transfer_id);
      early != cancelled_early_.end()) {
    cancelled_early_.erase(early);
    // A null pointer inside a successful result means cancelled before the start; callers must
    // test for it before using the flag.
    return std::shared_ptr<std::atomic<bool>>();
  }
  // Shared between the map and the upload, so the flag outlives its removal by end for as long as
  // the upload still polls it.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  running_.emplace(transfer_id, flag);
  return flag;
}

void CloudBlobUploads::end(const std::string& transfer_id) {
  std::lock_guard lock(mu_);
  running_.erase(transfer_id);
}

void CloudBlobUploads::cancel(const std::string& transfer_id) {
  std::lock_guard lock(mu_);
  // A running upload is only told to stop: its entry stays until its own call reaches end.
  if (const auto it = running_.find(transfer_id); it != running_.end()) {
    *it->second = true;
    return;
  }
  // Repeated cancellations of one id take a single place and keep their first position in the
  // queue.
  if (std::find(cancelled_early_.begin(), cancelled_early_.end(), transfer_id) !=
      cancelled_early_.end())
    return;
  cancelled_early_.push_back(transfer_id);
  // Dropping the oldest keeps the queue bounded: with 64 remembered, a 65th id pushes out the
  // first, whose upload would then start as usual.
  if (cancelled_early_.size() > kRememberedCancellations) cancelled_early_.pop_front();
}

namespace {

// Sends the files of `args` with `send` once the base URL is allowed and the
// transfer has begun; see upload_skill_blobs.
template <class Send>
Result<Json> run_upload(CloudBlobUploads& uploads, BlobUploadArgs& args, Send send) {
  auto& request = args.request;
  // Checked before begin, so a refused URL neither marks the id as running nor uses up a
  // remembered cancellation.
  TARNIX_CHECK(allow_base_url(uploads.base_urls(), request));

  TARNIX_TRY(const auto cancelled, uploads.begin(args.transfer_id));
  if (!cancelled) {
    library::cloud::BlobUploadOutcome outcome;
    outcome.cancelled = true;
    // Nothing was sent, so every position is listed: three files give [0, 1, 2].
    for (std::size_t i = 0; i < request.files.size(); ++i) outcome.remaining.push_back(i);
    return outcome_json(outcome);
  }
  // The transfer id is free again however the upload ends.
  struct Running {
    // Built only after begin has given a flag. A call refused as a duplicate must not reach this
    // destructor, or it would erase the entry of the upload that is really running.
    CloudBlobUploads& uploads;
    const std::string& id;
    ~Running() { uploads.end(id); }
  } running{uploads, args.transfer_id};
  // Captures the shared pointer by value, so polling needs neither the mutex nor the map entry.
  request.cancelled = [cancelled] { return cancelled->load(); };
  // The references captured here stay valid because the outcome is waited for before this frame,
  // and the guard above, go away.
  TARNIX_TRY(const auto outcome, thread_pool::run_blocking([&] { return send(request); }));
  return outcome_json(outcome);
}

}  // namespace

Result<Json> upload_skill_blobs(CloudBlobUploads& uploads, BlobUploadArgs args) {
  return run_upload(uploads, args, [](const library::cloud::BlobUploadRequest& request) {
    return library::cloud::upload_blobs(request);
  });
}

Result<Json> upload_cloud_blob(CloudBlobUploads& uploads, BlobUploadArgs args,
                               const std::vector<std::uint8_t>& bytes) {
  // Only a view of the caller's bytes, not a copy: they must stay alive until run_upload returns.
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return run_upload(uploads, args, [view](const library::cloud::BlobUploadRequest& request) {
    return library::cloud::upload_blob_bytes(request, view);
  });
}

void register_blob_upload_commands(ipc::Dispatcher& d) {
  d.add("upload_skill_blobs", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto args, read_args(inv));
    TARNIX_TRY(auto uploads, inv.state<CloudBlobUploads>("blobUploads"));
    return upload_skill_blobs(*uploads, std::move(args));
  });

  d.add("upload_cloud_blob", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto args, read_single_args(inv));
    const ipc::Bytes* body = inv.raw_body();
    // Only a missing body is refused; an empty one is passed on as a blob of zero bytes.
    if (body == nullptr) return Err(ErrorKind::InvalidInput, "upload_cloud_blob: no byte body");
    TARNIX_TRY(auto uploads, inv.state<CloudBlobUploads>("blobUploads"));
    return upload_cloud_blob(*uploads, std::move(args), *body);
  });

  d.add("cancel_skill_blob_upload", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto transfer_id, inv.arg<std::string>("transferId"));
    TARNIX_TRY(auto uploads, inv.state<CloudBlobUploads>("blobUploads"));
    // The null answer does not tell whether the id was running or was merely remembered.
    uploads->cancel(transfer_id);
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::sync
