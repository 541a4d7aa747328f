// The upload of a skill's files to the cloud service's blob store, sent by
// the backend itself (library/cloud/blob_upload.h), and its cancellation.
// The page names each upload by a transfer id of its own choosing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc/dispatcher.h"
#include "library/cloud/blob_upload.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::sync {

// How many cancellations of uploads not (yet) running are remembered.
inline constexpr std::size_t kRememberedCancellations = 64;

// Managed state (key "blobUploads"), registered at start-up: the cloud base
// URLs this process may upload to (no trailing "/"; an http one is always a
// loopback one) and the uploads running now.
class CloudBlobUploads {
 public:
  explicit CloudBlobUploads(std::vector<std::string> base_urls)
      : base_urls_(std::move(base_urls)) {}

  const std::vector<std::string>& base_urls() const { return base_urls_; }

  // Marks `transfer_id` running and answers its cancellation flag; nothing
  // when a cancellation for it came first (it is then forgotten). Fails with
  // "上传已在进行中: {id}" while an upload of that id runs.
  Result<std::shared_ptr<std::atomic<bool>>> begin(const std::string& transfer_id);
  // Forgets a running upload.
  void end(const std::string& transfer_id);
  // Raises the flag of the running upload `transfer_id`, or remembers the
  // cancellation (the latest kRememberedCancellations) for an upload that
  // has not begun.
  void cancel(const std::string& transfer_id);

 private:
  const std::vector<std::string> base_urls_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  std::deque<std::string> cancelled_early_;
};

struct BlobUploadArgs {
  std::string transfer_id;
  library::cloud::BlobUploadRequest request;
};

// Sends the files of `args` (library::cloud::upload_blobs) on the blocking
// pool, after checking that the request's base URL, without trailing "/",
// is one of `uploads`' ("云端地址不在允许范围内: {baseUrl}" otherwise,
// before anything is read or sent); plain http is allowed for those
// (loopback) base URLs. An upload cancelled before it began answers at once,
// cancelled, with every file remaining. The answer:
//   {"remaining": [index, ...], "failure": null | {"index", "status",
//    "body", "retryAfter", "requestId", "detail", "timedOut"},
//    "cancelled": bool}
Result<json::Json> upload_skill_blobs(CloudBlobUploads& uploads, BlobUploadArgs args);

// Sends `bytes` as the one blob of `args` (library::cloud::upload_blob_bytes:
// the request's one file names its hash, its path unused) with the same
// base URL check, cancellation and answer as upload_skill_blobs.
Result<json::Json> upload_cloud_blob(CloudBlobUploads& uploads, BlobUploadArgs args,
                                     const std::vector<std::uint8_t>& bytes);

// Registers upload_skill_blobs (async: transferId, baseUrl, accessToken?,
// acceptLanguage?, sessionId?, rootPath, files [{path, hash}], concurrency
// (0 or over 32: 32), timeoutMs (0: 60,000), rateLimitMaxRetries,
// rateLimitBaseDelayMs), upload_cloud_blob (async: transferId, baseUrl,
// accessToken?, acceptLanguage?, sessionId?, hash, timeoutMs,
// rateLimitMaxRetries, rateLimitBaseDelayMs, the blob's
// bytes as the call's byte body) and cancel_skill_blob_upload (sync:
// transferId; answers null; it cancels either upload), all with
// CloudBlobUploads as "blobUploads".
void register_blob_upload_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::sync
