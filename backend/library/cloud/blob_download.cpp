/*
 * Fetches files by content hash in a batch of parallel GETs and hands back those whose size and
 * SHA-256 match, with the indices of the rest. Files sharing a hash become one blob, requested
 * once. Each attempt runs through start, head, body and judge, which find the blob's state by its
 * index; the body collects in memory or, when a staging directory is given, in a file there. A
 * failure that is not retried stops the whole batch, and time limits are found by the cancellation
 * poll. Files that arrived before the stop are still returned.
 */
#include "library/cloud/blob_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "library/cloud/blob_upload.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "util/clock.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::cloud {

namespace {

namespace http = ::tarnix::platform::http;
using std::chrono::milliseconds;
using ::tarnix::content::DownloadedSkillFile;

constexpr std::string_view kBlobDownloadLogTarget = "tarnix_lib::library::cloud::blob_download";
// The part of an error answer's body that is kept; reading stops there.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;
// A body streamed to its staging file goes out in writes of about this
// size, through buffers reused from blob to blob.
constexpr std::size_t kStageWriteSize = 256 * 1024;

// One distinct blob: the files it makes, and its current attempt.
struct Blob {
  std::string hash;
  // The declared size, taken from the first file with this hash; it bounds what is received and
  // must be met exactly.
  std::uint64_t size = 0;
  std::vector<std::size_t> files;  // indices into the request's files
  bool stored = false;
  // Counts over all attempts, so start() leaves it alone while it resets the fields of the
  // attempt.
  int retries = 0;
  // The attempt under way.
  std::string request_id;
  // Set anew by start(), so a retry gets the full time limit again.
  clock::SteadyTime started{};
  clock::SteadyTime last_byte{};
  bool success = false;  // a 2xx head
  bool too_large = false;
  std::string bytes;  // the body of a 2xx answer, at most `size`
  std::string error_body;
  // Streamed to a staging file: the open file, the bytes not yet written to
  // it (a buffer of the pool), the count and hash of the bytes received, and
  // the first write failure.
  int fd = -1;
  std::string pending;
  std::uint64_t received = 0;
  std::optional<platform::sha256::Sha256> hasher;
  std::string write_error;
};

// Runs the batch for one request, which it holds by reference and which must outlive it. blobs_
// follows the order of the batch's URLs, while contents_, staged_ and arrived_ follow the order of
// the request's files; Blob::files links the two numberings.
class BlobDownload {
 public:
  // `headers`: what blob_request_headers() gave for the request.
  BlobDownload(const BlobDownloadRequest& request, std::vector<std::string> headers)
      : request_(request), headers_(std::move(headers)) {
    std::map<std::string, std::size_t> by_hash;
    for (std::size_t i = 0; i < request.files.size(); ++i) {
      const auto& file = request.files[i];
      // The value offered is the index the next blob will get; for a known hash emplace keeps the
      // old one. Hashes A, B, A give blob 0 with files 0 and 2, and blob 1 with file 1.
      const auto [at, fresh] = by_hash.emplace(file.hash, blobs_.size());
      if (fresh) blobs_.push_back(Blob{file.hash, file.size});
      blobs_[at->second].files.push_back(i);
    }
    contents_.resize(request.files.size());
    staged_.resize(request.files.size());
    arrived_.resize(request.files.size(), false);
  }

  ~BlobDownload() {
    // Removes only staging files still open. A finished one has no descriptor any more and stays
    // for the caller.
    for (auto& blob : blobs_) close_stage(blob, true);
  }
  BlobDownload(const BlobDownload&) = delete;
  BlobDownload& operator=(const BlobDownload&) = delete;

  Result<BlobDownloadOutcome> run();

 private:
  bool streams() const { return !request_.stage_dir.empty(); }
  std::filesystem::path stage_path(const Blob& blob) const {
    // The name is the hash, which download_blobs has checked as SHA-256 hex before this object
    // exists. Blobs differ in hash, so each has a path of its own.
    return request_.stage_dir / blob.hash;
  }
  bool open_stage(Blob& blob);
  bool flush_stage(Blob& blob);
  void close_stage(Blob& blob, bool discard);
  Result<void> stage_copies(const Blob& blob);
  http::GetBatch make_batch();
  std::vector<std::string> start(std::size_t index);
  bool head(std::size_t index, long status, std::int64_t length);
  bool body(std::size_t index, std::span<const std::uint8_t> chunk);
  http::PutVerdict judge(std::size_t index, const http::GetAnswer& answer);
  http::PutVerdict fail(std::size_t index, BlobDownloadProblem problem, long status,
                        std::string detail, std::string retry_after = {});
  bool stop_now();

  const BlobDownloadRequest& request_;
  std::vector<std::string> headers_;
  std::vector<Blob> blobs_;
  std::vector<std::string> contents_;
  std::vector<std::string> staged_;   // per file, its staging file when streamed
  std::vector<std::string> buffers_;  // reused write buffers
  std::vector<bool> arrived_;
  std::size_t done_ = 0;
  std::vector<std::size_t> in_flight_;
  // Besides the reason for the end, this tells a time limit from the user's cancellation, as both
  // stop the batch through stop_now().
  std::optional<BlobDownloadFailure> failure_;
};

http::GetBatch BlobDownload::make_batch() {
  http::GetBatch batch;
  // One URL per blob in the order of blobs_, so the index given to the callbacks is an index into
  // blobs_.
  for (const auto& blob : blobs_)
    batch.urls.push_back(request_.base_url + "/v1/blobs/" + blob.hash);
  // The stall and the time limit are judged here on the process's clock; the
  // client's own limits stay behind them as a backstop.
  batch.options.stall_timeout = milliseconds(0);
  // Well beyond the limit stop_now() applies, so that one normally acts first: a timeout of 60,000
  // ms gives 130,000 ms here.
  batch.options.total_timeout = 2 * request_.timeout + milliseconds(10'000);
  batch.options.allow_loopback_http = request_.allow_loopback_http;
  batch.options.ca_file = request_.ca_file;
  batch.options.follow_redirects = false;
  batch.options.headers = headers_;
  // A concurrency of zero or less becomes 1.
  batch.max_in_flight = std::clamp(request_.concurrency, 1, kMaxBlobDownloadsInFlight);
  batch.on_start = [this](std::size_t index) { return start(index); };
  batch.on_head = [this](std::size_t index, long status, std::int64_t length) {
    return head(index, status, length);
  };
  batch.on_body = [this](std::size_t index, std::span<const std::uint8_t> chunk) {
    return body(index, chunk);
  };
  batch.on_answer = [this](std::size_t index, const http::GetAnswer& answer) {
    return judge(index, answer);
  };
  batch.cancelled = [this] { return stop_now(); };
  // Retries wait on the process's clock too.
  batch.now = [] { return clock::current()->now(); };
  return batch;
}

// Prepares the blob for a first or repeated attempt and returns the extra header for it. Each
// attempt has a fresh request id, so a recorded failure names the attempt that failed.
std::vector<std::string> BlobDownload::start(std::size_t index) {
  Blob& blob = blobs_[index];
  blob.request_id = uuid::uuid_v4();
  blob.started = blob.last_byte = clock::current()->now();
  blob.success = false;
  blob.too_large = false;
  blob.bytes.clear();
  blob.error_body.clear();
  blob.write_error.clear();
  // Removes a partial staging file that an earlier attempt left open.
  close_stage(blob, true);
  in_flight_.push_back(index);
  return {"X-Request-Id: " + blob.request_id};
}

bool BlobDownload::head(std::size_t index, long status, std::int64_t length) {
  Blob& blob = blobs_[index];
  blob.last_byte = clock::current()->now();
  blob.success = status >= 200 && status < 300;
  // An error answer's body is read on for the failure report; it is held neither to the blob's
  // size nor to a staging file.
  if (!blob.success) return true;
  // A negative length means none was announced. An announced length below the declared size passes
  // here and is caught by the size check in judge().
  if (length >= 0 && static_cast<std::uint64_t>(length) > blob.size) {
    blob.too_large = true;
    return false;
  }
  if (streams()) return open_stage(blob);
  blob.bytes.reserve(static_cast<std::size_t>(blob.size));
  return true;
}

// Opens the staging file and gives the blob a write buffer and a new hash. On failure write_error
// is set, which judge() turns into the reported failure. O_TRUNC empties a leftover file of the
// same name, and O_NOFOLLOW makes the open fail when the name is a symbolic link.
bool BlobDownload::open_stage(Blob& blob) {
  close_stage(blob, true);
  // The owner's alone while it arrives: the writer that moves it into the
  // library gives it the bits of a new file there.
  blob.fd =
      ::open(stage_path(blob).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (blob.fd < 0) {
    blob.write_error = "cannot create the staging file: " + std::string(std::strerror(errno));
    return false;
  }
  // A new buffer is reserved only when the pool is empty, so their number follows the blobs staged
  // at the same time rather than all blobs.
  if (buffers_.empty()) {
    blob.pending.reserve(kStageWriteSize);
  } else {
    blob.pending = std::move(buffers_.back());
    buffers_.pop_back();
  }
  blob.received = 0;
  blob.hasher.emplace();
  return true;
}

// Writes out all pending bytes. One write may take only part of them, so the loop goes on from
// where it ended and repeats an interrupted call. A result of zero counts as a failure, since
// retrying it could loop forever.
bool BlobDownload::flush_stage(Blob& blob) {
  std::size_t at = 0;
  while (at < blob.pending.size()) {
    const ssize_t n = ::write(blob.fd, blob.pending.data() + at, blob.pending.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      blob.write_error =
          "cannot write the staging file: " + std::string(n < 0 ? std::strerror(errno) : "no room");
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  blob.pending.clear();
  return true;
}

// Ends the blob's staging file: closed, and removed when `discard`. Its
// buffer goes back to the pool.
void BlobDownload::close_stage(Blob& blob, bool discard) {
  if (blob.fd >= 0) {
    ::close(blob.fd);
    // Makes a second call harmless, so start(), open_stage(), fail() and the destructor can close
    // without asking whether a file is open.
    blob.fd = -1;
    if (discard) ::unlink(stage_path(blob).c_str());
  }
  // The capacity test passes over blobs that hold no buffer. The fresh string assigned below
  // leaves nothing large behind, so a repeated call does not put a second buffer in the pool.
  if (blob.pending.capacity() >= kStageWriteSize) {
    blob.pending.clear();
    buffers_.push_back(std::move(blob.pending));
    blob.pending = std::string();
  }
  // The hash is gone after this, so judge() must finish it before closing.
  blob.hasher.reset();
}

// Every further file of the blob gets a copy of its staging file of its
// own: each staged file is moved into place once.
Result<void> BlobDownload::stage_copies(const Blob& blob) {
  // The first file takes the staging file itself: for three files with hash h the paths are h, h-1
  // and h-2.
  const std::filesystem::path first = stage_path(blob);
  staged_[blob.files.front()] = first.string();
  for (std::size_t k = 1; k < blob.files.size(); ++k) {
    const std::filesystem::path copy = first.string() + "-" + std::to_string(k);
    if (auto copied = fs_seam::real_fs().copy_file(first, copy); !copied)
      return Err(copied.error());
    staged_[blob.files[k]] = copy.string();
  }
  return Ok();
}

bool BlobDownload::body(std::size_t index, std::span<const std::uint8_t> chunk) {
  Blob& blob = blobs_[index];
  blob.last_byte = clock::current()->now();
  if (!blob.success) {
    // The kept text never exceeds the limit, so this cannot wrap. Reaching the limit returns
    // false, which ends the reading.
    const std::size_t room = kErrorBodyLimit - blob.error_body.size();
    blob.error_body.append(reinterpret_cast<const char*>(chunk.data()),
                           std::min(room, chunk.size()));
    return blob.error_body.size() < kErrorBodyLimit;
  }
  if (streams()) {
    if (blob.fd < 0) return false;
    // received never passes size, so the subtraction cannot wrap: with 90 of 100 bytes in, a chunk
    // of 10 is taken and one of 11 is refused whole.
    if (chunk.size() > blob.size - blob.received) {
      blob.too_large = true;
      return false;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    // Hashing as the bytes arrive spares reading the file back for the check in judge().
    blob.hasher->update(bytes);
    blob.received += chunk.size();
    blob.pending.append(bytes);
    // The buffer is flushed once it reaches the threshold, so it may run over by part of a chunk.
    // A failed flush returns false and leaves its reason in write_error.
    return blob.pending.size() < kStageWriteSize || flush_stage(blob);
  }
  if (chunk.size() > blob.size - blob.bytes.size()) {
    blob.too_large = true;
    return false;
  }
  blob.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  return true;
}

// Records why the download ends, frees the blob's partial data and answers Stop. The failure names
// the first of the blob's files. stop_now() ignores the verdict and ends the batch by its own
// return value.
http::PutVerdict BlobDownload::fail(std::size_t index, BlobDownloadProblem problem, long status,
                                    std::string detail, std::string retry_after) {
  Blob& blob = blobs_[index];
  failure_ = BlobDownloadFailure{
      blob.files.front(),       problem,         status,           utf8::lossy(blob.error_body),
      utf8::lossy(retry_after), blob.request_id, std::move(detail)};
  blob.bytes = std::string();
  close_stage(blob, true);
  return {http::PutVerdict::Kind::Stop};
}

// Decides what becomes of a blob once its request has ended: stored, tried again, or the failure
// that stops the batch.
http::PutVerdict BlobDownload::judge(std::size_t index, const http::GetAnswer& answer) {
  using Kind = http::PutVerdict::Kind;
  // Done first, so that stop_now() does not time a blob that is finished or waiting for its retry.
  std::erase(in_flight_, index);
  Blob& blob = blobs_[index];
  // This and write_error come before the outcome because they are set when the callbacks here cut
  // the request short; the answer alone would not give the reason.
  if (blob.too_large) {
    return fail(index, BlobDownloadProblem::TooLarge, answer.status,
                "the body is larger than the " + std::to_string(blob.size) +
                    " bytes the manifest declares");
  }
  if (!blob.write_error.empty()) {
    return fail(index, BlobDownloadProblem::Unanswered, answer.status, blob.write_error);
  }
  if (blob.success && answer.outcome == http::Outcome::Completed && !answer.stopped && streams()) {
    // The tail below the write threshold is still in memory and must reach the file before it is
    // closed and copied.
    if (!flush_stage(blob)) {
      return fail(index, BlobDownloadProblem::Unanswered, answer.status, blob.write_error);
    }
    // Longer bodies were already refused on arrival, so a size mismatch here means the body was
    // short.
    if (blob.received != blob.size || blob.hasher->finish_hex() != blob.hash) {
      return fail(index, BlobDownloadProblem::Corrupt, answer.status,
                  "the body's size or hash is not the manifest's");
    }
    // Closed but kept: the copies are made from its path, and the destructor no longer removes it.
    close_stage(blob, false);
    if (auto copied = stage_copies(blob); !copied) {
      ::unlink(stage_path(blob).c_str());
      return fail(index, BlobDownloadProblem::Unanswered, answer.status,
                  "cannot copy the staging file: " + copied.error().text());
    }
    blob.stored = true;
    for (const std::size_t file : blob.files) arrived_[file] = true;
    // Progress counts files, not blobs: one blob shared by three files moves it by three.
    done_ += blob.files.size();
    if (request_.on_progress) request_.on_progress(done_, request_.files.size());
    return {Kind::Done};
  }
  if (blob.success && answer.outcome == http::Outcome::Completed && !answer.stopped) {
    if (blob.bytes.size() != blob.size || platform::sha256::sha256_hex(blob.bytes) != blob.hash) {
      return fail(index, BlobDownloadProblem::Corrupt, answer.status,
                  "the body's size or hash is not the manifest's");
    }
    blob.stored = true;
    for (std::size_t k = 0; k < blob.files.size(); ++k) {
      const std::size_t file = blob.files[k];
      // The last file takes the bytes by move, so a blob with a single file is never copied.
      if (k + 1 == blob.files.size()) {
        contents_[file] = std::move(blob.bytes);
      } else {
        contents_[file] = blob.bytes;
      }
      arrived_[file] = true;
    }
    blob.bytes = std::string();
    done_ += blob.files.size();
    if (request_.on_progress) request_.on_progress(done_, request_.files.size());
    return {Kind::Done};
  }
  // Only these two statuses are tried again. With a maximum of 3, retries at 0, 1 and 2 each wait
  // once more, and the fourth such answer falls through to a Status failure.
  if ((answer.status == 429 || answer.status == 503) &&
      blob.retries < request_.rate_limit_max_retries) {
    const auto delay =
        blob_retry_delay(answer.retry_after, blob.retries, request_.rate_limit_base_delay,
                         clock::current()->system_now());
    ++blob.retries;
    return {Kind::Retry, delay};
  }
  // Whatever is left after this is reported by its status, including a redirect, as those are not
  // followed.
  if (answer.status == 0 || answer.outcome == http::Outcome::BodyFailed) {
    return fail(index, BlobDownloadProblem::Unanswered, answer.status, answer.detail);
  }
  return fail(index, BlobDownloadProblem::Status, answer.status, std::string(), answer.retry_after);
}

// Whether the download must end now: cancelled, or a request in flight past
// its stall time or its time limit (then a failure).
bool BlobDownload::stop_now() {
  // Asked before the time limits, so a cancellation seen here leaves failure_ unset and run()
  // reports it as cancelled.
  if (request_.cancelled && request_.cancelled()) return true;
  const auto now = clock::current()->now();
  for (const std::size_t index : in_flight_) {
    const Blob& blob = blobs_[index];
    // Tested before the stall, so a request past both limits is reported as TimedOut. Reaching a
    // limit exactly already counts.
    if (now - blob.started >= request_.timeout) {
      fail(index, BlobDownloadProblem::TimedOut, 0,
           "no whole answer within " + std::to_string(request_.timeout.count()) + " ms");
      return true;
    }
    if (now - blob.last_byte >= request_.stall_timeout) {
      fail(index, BlobDownloadProblem::Stalled, 0,
           "no byte for " + std::to_string(request_.stall_timeout.count()) + " ms");
      return true;
    }
  }
  return false;
}

// Runs the batch, then sorts the request's files into fetched and remaining, both in request
// order. A failed or cancelled download still returns an outcome; an error comes back only when
// the batch reports itself unavailable. With no files no batch is started.
Result<BlobDownloadOutcome> BlobDownload::run() {
  using End = http::GetBatchResult::End;
  BlobDownloadOutcome outcome;
  if (!blobs_.empty()) {
    const http::GetBatchResult ended = http::get_batch(make_batch());
    switch (ended.end) {
      case End::Unavailable:
        return Err(ended.error);
      case End::Cancelled:
        // A stall or a time limit is a failure, not the user's cancellation.
        outcome.cancelled = !failure_.has_value();
        break;
      case End::Finished:
      case End::Stopped:
        break;
    }
  }
  outcome.failure = failure_;
  for (std::size_t i = 0; i < request_.files.size(); ++i) {
    // The flag decides, not the contents: those are empty for a file of zero bytes and for a
    // streamed one too.
    if (!arrived_[i]) {
      outcome.remaining.push_back(i);
      continue;
    }
    DownloadedSkillFile file{request_.files[i].path, std::move(contents_[i]),
                             request_.files[i].hash};
    // A streamed file carries its staging path and size in place of its bytes.
    if (!staged_[i].empty()) {
      file.staged_file = std::move(staged_[i]);
      file.staged_size = request_.files[i].size;
    }
    outcome.files.push_back(std::move(file));
  }
  log::info(kBlobDownloadLogTarget, "{} of {} files fetched{}{}",
            request_.files.size() - outcome.remaining.size(), request_.files.size(),
            outcome.cancelled ? ", cancelled" : "",
            failure_ ? ", ended by status " + std::to_string(failure_->status) : "");
  return outcome;
}

}  // namespace

// Checks the whole request before anything is fetched: the headers, the number of files, then each
// file's hash and size. The later steps rely on this, as the hash becomes part of a URL and a file
// name and the size is reserved in memory.
Result<BlobDownloadOutcome> download_blobs(const BlobDownloadRequest& request) {
  TARNIX_TRY(auto headers, blob_request_headers(request.access_token, request.accept_language));
  if (request.files.size() > ::tarnix::content::kMaxDownloadFiles)
    return Err(ErrorKind::InvalidInput, std::string(kDownloadLimitsText));
  std::uint64_t total = 0;
  for (const auto& file : request.files) {
    if (!platform::sha256::is_sha256_hex(file.hash))
      return Err(ErrorKind::InvalidInput,
                 "无效的文件哈希: " + utf8::elide(utf8::lossy(file.hash), json::kMaxEchoChars));
    if (file.size > ::tarnix::content::kMaxDownloadFileSize)
      return Err(
          ErrorKind::InvalidInput,
          "下载文件超过容量限制: " + utf8::elide(utf8::lossy(file.path), json::kMaxEchoChars));
    // Each size is capped before it is added and the total is tested after each addition, so the
    // sum stays within one file of the limit. Files that share a hash count each time, though
    // their blob is fetched once.
    total += file.size;
    if (total > ::tarnix::content::kMaxDownloadTotalSize)
      return Err(ErrorKind::InvalidInput, std::string(kDownloadLimitsText));
  }
  BlobDownload download(request, std::move(headers));
  return download.run();
}

}  // namespace tarnix::library::cloud
