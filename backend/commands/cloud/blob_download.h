// The download of a cloud version's blobs by the backend itself
// (library/cloud/blob_download.h) into a staging of the install or update
// that then names it (library/cloud/staged_files.h), its progress and its cancellation.
// The page names each download by a transfer id of its own choosing; the
// allowed base URLs and the running transfers are the blob uploads'
// (commands/sync_blobs.h).
#pragma once

#include <string>

#include "commands/sync_blobs.h"
#include "ipc/app_handle.h"
#include "ipc/dispatcher.h"
#include "library/cloud/blob_download.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

// The event that tells the calling window how far a download is:
// {"transferId", "done", "total"} (files), sent as each 5% of the files
// arrives, and once more at the end.
inline constexpr std::string_view kBlobDownloadProgressEvent = "cloud://blob-download-progress";

struct BlobDownloadArgs {
  std::string transfer_id;
  std::string staging_id;
  library::cloud::BlobDownloadRequest request;
};

// Fetches the files of `args` (library::cloud::download_blobs) on the
// blocking pool, after checking that the request's base URL, without
// trailing "/", is one of `transfers`' ("云端地址不在允许范围内: {baseUrl}"
// otherwise, before anything is fetched), and adds the files that arrived to
// staging `staging_id` (library/cloud/staged_files.h). A download cancelled, before it
// began or while it ran, discards the staging and answers cancelled with
// every file remaining; so does a failure of the call. Progress goes to
// window `window` through `app`. The answer:
//   {"remaining": [index, ...], "failure": null | {"index", "problem"
//    ("status" | "unanswered" | "tooLarge" | "corrupt" | "stalled" |
//    "timedOut"), "status", "body", "retryAfter", "requestId", "detail"},
//    "cancelled": bool}
Result<json::Json> download_skill_blobs(sync::CloudBlobUploads& transfers, ipc::AppHandle& app,
                                        const std::string& window, BlobDownloadArgs args);

// Registers download_skill_blobs (async: transferId, stagingId, baseUrl,
// accessToken?, files [{path, hash, size}], concurrency (0 or over 32: 32),
// timeoutMs (0: 300,000), stallTimeoutMs (0: 30,000), rateLimitMaxRetries,
// rateLimitBaseDelayMs) and cancel_skill_blob_download (sync: transferId;
// answers null), both with sync::CloudBlobUploads as "blobUploads".
void register_blob_download_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
