// The download of a cloud version's blobs by the backend itself
// (library/cloud/blob_download.h) into a staging of the install or update
// that then names it (library/cloud/staged_files.h), its progress and its cancellation.
// The page names each download by a transfer id of its own choosing; the
// allowed base URLs and the running transfers are the blob uploads'
// (commands/sync_blobs.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // The library's root: the files are streamed into a download staging
  // beside it (library/cloud/staged_files.h) rather than held in memory.
  // Empty: in memory.
  std::filesystem::path library_root;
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

// One blob fetched for the page to use itself (a version's file shown or
// read): `limit`, when given, keeps only the first `limit` bytes of the
// answer (the whole blob is still fetched and checked).
struct SingleBlobDownloadArgs {
  std::string transfer_id;
  library::cloud::BlobDownloadRequest request;  // exactly one file
  std::optional<std::uint64_t> limit;
};

// Fetches the one file of `args` as download_skill_blobs fetches its files
// (the same base URL check, engine, limits and cancellation), but answers
// its bytes instead of staging them: a byte answer (the first `limit` bytes
// when a limit is given) once the blob arrived whole with its declared size
// and hash; otherwise download_skill_blobs' answer for the file:
//   {"remaining": [0], "failure": null | {...}, "cancelled": bool}
Result<json::Json> download_cloud_blob(sync::CloudBlobUploads& transfers,
                                       SingleBlobDownloadArgs args);

// Registers download_skill_blobs (async: transferId, stagingId, baseUrl,
// accessToken?, acceptLanguage?, files [{path, hash, size}], concurrency (0
// or over 32: 32), timeoutMs (0: 300,000), stallTimeoutMs (0: 30,000),
// rateLimitMaxRetries, rateLimitBaseDelayMs), download_cloud_blob (async:
// transferId, baseUrl, accessToken?, acceptLanguage?, path, hash, size,
// limit?, timeoutMs (0: 300,000), stallTimeoutMs (0: 30,000),
// rateLimitMaxRetries, rateLimitBaseDelayMs) and
// cancel_skill_blob_download (sync: transferId; answers null; it cancels
// either download), all with sync::CloudBlobUploads as "blobUploads".
void register_blob_download_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
