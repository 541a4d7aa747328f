// Fetching a cloud version's files from the cloud service's blob store: one
// GET per distinct blob from "{base}/v1/blobs/{sha256}", many at once over
// kept-alive connections (platform/http.h get_batch), each body read no
// further than the size the version's manifest declares for it and checked
// against its hash before it is handed on: into memory, or, given a staging
// directory, streamed into a file there as it arrives (hashed on the way,
// through a reused buffer), so that a large version is never held in
// memory. The install or update that takes the files checks and writes them
// as usual.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/downloaded_files.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// The most downloads in flight at once.
inline constexpr int kMaxBlobDownloadsInFlight = 32;

// The refusal of a version over the download limits (content/
// downloaded_files.h), before anything is fetched.
inline constexpr std::string_view kDownloadLimitsText = "下载技能超过文件数量或总容量限制";

struct BlobDownloadFile {
  std::string path;    // the manifest's path
  std::string hash;    // its blob: 64 lowercase hex digits
  std::uint64_t size;  // the size the manifest declares
};

struct BlobDownloadRequest {
  std::string base_url;  // the service's base URL, no trailing "/"
  std::optional<std::string> access_token;
  // The interface's language, sent as "Accept-Language" when not empty
  // (visible ASCII only).
  std::string accept_language;
  std::vector<BlobDownloadFile> files;
  int concurrency = kMaxBlobDownloadsInFlight;  // 1 to kMaxBlobDownloadsInFlight
  // A body that brings no byte for this long ends the download (from the
  // request's start until its last byte).
  std::chrono::milliseconds stall_timeout{30'000};
  // Each request's time limit, from its start to its answer's last byte.
  std::chrono::milliseconds timeout{300'000};
  // 429 and 503 answers are retried up to this many times per blob.
  int rate_limit_max_retries = 0;
  std::chrono::milliseconds rate_limit_base_delay{0};
  // When set, an existing directory of this process's own (a download
  // staging): each blob's body is written to "{stage_dir}/{hash}" as it
  // arrives instead of into memory, and a file that shares its blob with an
  // earlier one gets a copy "{stage_dir}/{hash}-{n}". A body that fails its
  // checks leaves no file there.
  std::filesystem::path stage_dir;
  // Plain http allowed when the base URL is a loopback one.
  bool allow_loopback_http = false;
  // A PEM file of trusted CAs in place of the system store (tests).
  std::string ca_file;
  // Asked at least every 100 ms; true ends the download. May be empty.
  std::function<bool()> cancelled;
  // Called after each blob arrives whole and checked: the files done so far
  // (every file of that blob counts) and all of them. May be empty.
  std::function<void(std::size_t done, std::size_t total)> on_progress;
};

// Why a download ended before every file arrived.
enum class BlobDownloadProblem {
  Status,      // an answer other than 2xx (its status and body)
  Unanswered,  // no answer, or one whose body broke off (`detail`)
  TooLarge,    // a body, announced or read, larger than the manifest says
  Corrupt,     // a body of another size or hash than the manifest says
  Stalled,     // no byte for the stall time
  TimedOut,    // a request past its time limit
};

// The request that ended a download: its file's index, what happened, the
// answer's status (0 when none came), the first 64 KiB of an error answer's
// body as text, its Retry-After header, the X-Request-Id it was sent with
// and, for a request without complete answer, the client's text.
struct BlobDownloadFailure {
  std::size_t index = 0;
  BlobDownloadProblem problem = BlobDownloadProblem::Status;
  long status = 0;
  std::string body;
  std::string retry_after;
  std::string request_id;
  std::string detail;
};

struct BlobDownloadOutcome {
  // The files that arrived, each with its manifest path and checked bytes
  // (or, with a stage_dir, its checked file there: staged_file,
  // staged_size and checked_hash set, `keep` left empty), in the order of
  // the request's files.
  std::vector<::tarnix::content::DownloadedSkillFile> files;
  // The indices of the files that did not arrive, ascending.
  std::vector<std::size_t> remaining;
  std::optional<BlobDownloadFailure> failure;
  bool cancelled = false;
};

// Fetches the blob of every file of `request` (a blob shared by several
// files once), each once it has its turn (in order, at most `concurrency`
// at once), as "GET {base_url}/v1/blobs/{hash}" with a new "X-Request-Id:
// {uuid v4}" per request and "Authorization: Bearer {token}" when a token is
// given. Redirects are not followed.
//
// A 2xx answer whose body has exactly the declared size and hash delivers
// its files. A head announcing more than the declared size, or a body
// growing past it, is stopped at once (TooLarge): no more than the declared
// size is ever held for a blob. A 429 or 503 is sent again, up to
// `rate_limit_max_retries` times, after blob_retry_delay(); anything else
// ends the download with that `failure`, every other request in flight
// aborted; so do a stall, the time limit and, with a stage_dir, a staging
// file that cannot be written (Unanswered, with the system's text). The retry's wait, the stall and
// the time limit are measured on the process's clock (util/clock.h). A
// cancellation ends it with `cancelled`.
//
// Fails before any request is sent with "无效的访问令牌" for a token with
// anything but visible ASCII in it, "无效的语言标记" for a language with a
// control character or anything outside ASCII, "无效的文件哈希: {hash}" for a hash that
// is not 64 lowercase hex digits, kDownloadLimitsText for more than
// content::kMaxDownloadFiles files or more than kMaxDownloadTotalSize bytes
// declared in all, and "下载文件超过容量限制: {path}" for a file declared
// larger than kMaxDownloadFileSize. The token appears in no answer, error
// text or log record.
Result<BlobDownloadOutcome> download_blobs(const BlobDownloadRequest& request);

}  // namespace tarnix::library::cloud
