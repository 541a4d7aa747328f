/*
 * Uploads blobs by PUT to a "/v1/blobs/{hash}" address, many in one batch, and sends a file's
 * bytes only after a private copy of them has matched the declared hash. The two entry points
 * check headers and hashes first, then build a BlobUpload whose run() hands put_batch a batch of
 * callbacks. For an index, open() supplies the body and judge() rules on the answer: done, retry
 * after a delay, or stop. That index ties together the request's files, the URLs and the per-file
 * state. A refusal by the service comes back inside the outcome, while a local file or preparation
 * error fails the whole Result.
 */
#include "library/cloud/blob_upload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "library/cloud/skill_files.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "util/clock.h"
#include "util/json.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::cloud {

namespace {

namespace http = ::tarnix::platform::http;
using std::chrono::milliseconds;

constexpr std::string_view kBlobUploadLogTarget = "tarnix_lib::library::cloud::blob_upload";

// `text` as encodeURIComponent writes it: every byte but letters, digits
// and -_.!~*'() percent-encoded.
std::string encode_uri_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  for (const char ch : text) {
    // Unsigned first: where char is signed, a byte from 0x80 up would be negative, and the shift
    // below would index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      // High half first: a space (0x20) becomes "%20", and the two bytes C3 A9 of "é" become
      // "%C3%A9".
      out += {'%', kHex[c >> 4], kHex[c & 0x0F]};
    }
  }
  return out;
}

// The time an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") names.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string copy(text);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  char month_name[4] = {};
  // The weekday is matched but dropped, so a wrong one is not noticed. %n does not count among the
  // 6 conversions; `used` stays 0 when "GMT" is missing and falls short of the length when text
  // follows it, so both cases are refused by the comparison after it.
  if (std::sscanf(copy.c_str(), "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day,
                  month_name, &year, &hour, &minute, &second, &used) != 6 ||
      static_cast<std::size_t>(used) != copy.size())
    return std::nullopt;
  const auto month = std::find(kMonths.begin(), kMonths.end(), std::string_view(month_name));
  if (month == kMonths.end()) return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year(year),
      std::chrono::month(static_cast<unsigned>(month - kMonths.begin() + 1)),
      std::chrono::day(static_cast<unsigned>(day))};
  // ok() refuses days the month lacks, such as 30 Feb. A second of 60 passes, as a leap second is
  // written that way, and simply runs into the next minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// What a Retry-After value asks for; zero when it asks nothing understood.
milliseconds asked_wait(std::string_view retry_after, std::chrono::system_clock::time_point now) {
  const std::string value = utf8::trim(retry_after);
  if (value.empty()) return milliseconds(0);
  // Digits alone are a count of seconds; a sign or a decimal point sends the value on to the date
  // parser, which refuses it, so "-5" asks for nothing.
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past the cap waits the cap: no need to read more digits.
    if (value.size() > 6) return kMaxBlobRetryDelay;
    // At most six digits get here, so stol cannot overflow; the result may still exceed the cap,
    // which blob_retry_delay() applies.
    return std::chrono::seconds(std::stol(value));
  }
  const auto when = http_date(value);
  if (!when || *when <= now) return milliseconds(0);
  // Rounded up, so that the wait does not end a fraction of a millisecond before the named time.
  return std::chrono::ceil<milliseconds>(*when - now);
}

}  // namespace

// The longer of our own backoff and the service's wish, never above kMaxBlobRetryDelay. `retries`
// counts the retries already made: with a base of 500 ms the backoff is 500 ms at 0, 1000 ms at 1
// and 4000 ms at 3, as far as the cap allows. A base of zero or less leaves only the service's
// wish.
milliseconds blob_retry_delay(std::string_view retry_after, int retries, milliseconds base,
                              std::chrono::system_clock::time_point now) {
  milliseconds backoff = std::max(base, milliseconds(0));
  // Stopping at the cap also keeps the doubling from overflowing, however large `retries` is.
  for (int k = 0; k < retries && backoff < kMaxBlobRetryDelay; ++k) backoff *= 2;
  return std::min(std::max(backoff, asked_wait(retry_after, now)), kMaxBlobRetryDelay);
}

namespace {

// A memory file holding what was read of a skill file, and its length.
struct CheckedBody {
  // Owned by whoever holds the struct; there is no destructor to close it.
  int fd = -1;
  std::int64_t size = 0;
};

// The refusal of a file whose bytes are no longer those its manifest was
// built from (and checked) with.
Error upload_file_changed(const BlobFile& file) {
  // The path may hold bytes that are not UTF-8 and be of any length, so it is made valid and
  // shortened before it enters a message.
  const std::string shown = utf8::elide(utf8::lossy(file.path), json::kMaxEchoChars);
  return Error(
      ErrorCode::UploadFileChanged, {{"path", shown}},
      "文件 " + shown + " 在检查后已被修改，上传已停止，未发送修改后的内容；请重新检查后再上传");
}

// Copies the open skill file `fd` (at `path`) into a memory file of the
// upload's own while hashing it, so that the bytes sent are exactly the
// bytes hashed: a file written meanwhile cannot slip other bytes in. Bytes
// whose hash is not `file`'s are refused (upload_file_changed) before any of
// them is sent; a failed read is "无法读取技能文件 {path}: {system error}".
Result<CheckedBody> checked_copy(int fd, const std::filesystem::path& path, const BlobFile& file) {
  // Two failure texts: this one blames the skill file being read, prepare_failed the memory file
  // being written.
  const auto read_failed = [&](int err) {
    return IoErr(err,
                 "无法读取技能文件 " +
                     utf8::elide(utf8::lossy(path.native()), json::kMaxEchoChars) + ": " +
                     os_error::text(err),
                 os_error::text(err));
  };
  const auto prepare_failed = [](int err) {
    return IoErr(err, "无法准备上传内容: " + os_error::text(err), os_error::text(err));
  };
  CheckedBody body;
  body.fd = ::memfd_create("blob", MFD_CLOEXEC);
  if (body.fd < 0) return prepare_failed(errno);
  // Once the memory file exists, error returns go through here so that it is closed. The argument,
  // errno included, is evaluated before close() can overwrite errno. `fd` stays open, as it
  // belongs to the caller.
  const auto fail = [&](auto error) {
    ::close(body.fd);
    return error;
  };
  platform::sha256::Sha256 hasher;
  std::string buffer(262144, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_failed(errno));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    hasher.update(piece);
    // write() may take only part of the piece, so the rest is offered again from where it stopped.
    for (std::size_t written = 0; written < piece.size();) {
      const ssize_t w = ::write(body.fd, piece.data() + written, piece.size() - written);
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno; it is reported as EIO instead of looping forever.
      if (w <= 0) return fail(prepare_failed(w < 0 ? errno : EIO));
      written += static_cast<std::size_t>(w);
    }
    body.size += n;
  }
  // The hash can be judged only after the last byte, which is why the whole copy is made before
  // any of it is handed on.
  if (hasher.finish_hex() != file.hash) {
    log::warn(kBlobUploadLogTarget, "a file changed after its check; the upload stops: {}",
              log::path(path));
    return fail(tl::unexpected(upload_file_changed(file)));
  }
  // Writing left the offset at the end, where a reader would find nothing.
  if (::lseek(body.fd, 0, SEEK_SET) != 0) return fail(prepare_failed(errno));
  return body;
}

// One upload's state between the batch's callbacks.
class BlobUpload {
 public:
  // The files of `request`, read from `files` (resolved), or its one blob
  // from `bytes` when they are given.
  // `headers`: what blob_request_headers() gave for the request.
  BlobUpload(const BlobUploadRequest& request, std::vector<std::string> headers,
             std::vector<std::filesystem::path> files,
             std::optional<std::string_view> bytes = std::nullopt)
      : request_(request),
        headers_(std::move(headers)),
        files_(std::move(files)),
        bytes_(bytes),
        stored_(request.files.size(), false),
        retries_(request.files.size(), 0),
        request_ids_(request.files.size()) {}

  // Meant for one call per object, since the stored flags, retry counts and failure are not reset.
  Result<BlobUploadOutcome> run();

 private:
  http::PutBatch make_batch();
  Result<http::PutBody> open(std::size_t index);
  Result<http::PutBody> open_bytes(std::size_t index);
  http::PutVerdict judge(std::size_t index, const http::PutAnswer& answer);
  tl::unexpected<Error> read_failure(const http::PutBatchResult& ended) const;

  // A reference, not a copy: the request must outlive this object. Both entry points run the
  // upload to its end before they return.
  const BlobUploadRequest& request_;
  std::vector<std::string> headers_;
  std::vector<std::filesystem::path> files_;
  // When set, files_ is empty and must not be indexed; open() and read_failure() test this first.
  std::optional<std::string_view> bytes_;
  // Indexed like request_.files, as are retries_ and request_ids_. Nothing here takes a lock, so
  // the batch's callbacks must not overlap.
  std::vector<bool> stored_;
  std::vector<int> retries_;
  std::vector<std::string> request_ids_;  // each file's latest X-Request-Id
  // Set only by judge() when it stops the batch; empty after a full or cancelled upload with no
  // refusal.
  std::optional<BlobUploadFailure> failure_;
};

// URLs are pushed in the order of request_.files, so the index the batch passes to its callbacks
// is the file's own index.
http::PutBatch BlobUpload::make_batch() {
  http::PutBatch batch;
  std::string query;
  if (request_.session_id) query = "?session_id=" + encode_uri_component(*request_.session_id);
  for (const auto& file : request_.files)
    batch.urls.push_back(request_.base_url + "/v1/blobs/" + file.hash + query);
  batch.options.total_timeout = request_.timeout;
  batch.options.allow_loopback_http = request_.allow_loopback_http;
  batch.options.ca_file = request_.ca_file;
  batch.options.headers.push_back("Content-Type: application/octet-stream");
  batch.options.headers.insert(batch.options.headers.end(), headers_.begin(), headers_.end());
  // A concurrency of 0 or less becomes 1, and one above the limit becomes the limit.
  batch.max_in_flight = std::clamp(request_.concurrency, 1, kMaxBlobUploadsInFlight);
  // The callbacks hold `this`, so the batch must not outlive the object; run() passes it straight
  // to put_batch.
  batch.open = [this](std::size_t index) { return open(index); };
  batch.on_answer = [this](std::size_t index, const http::PutAnswer& answer) {
    return judge(index, answer);
  };
  batch.cancelled = request_.cancelled;
  // A retry waits on the process's clock.
  batch.now = [] { return clock::current()->now(); };
  return batch;
}

// The bytes as a body of their own: a memory file the batch reads and
// closes like any other.
Result<http::PutBody> BlobUpload::open_bytes(std::size_t index) {
  const int fd = ::memfd_create("blob", MFD_CLOEXEC);
  if (fd < 0)
    return IoErr(errno, "无法准备上传内容: " + os_error::text(errno), os_error::text(errno));
  for (std::size_t written = 0; written < bytes_->size();) {
    const ssize_t n = ::write(fd, bytes_->data() + written, bytes_->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close(), which may change it.
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return IoErr(err, "无法准备上传内容: " + os_error::text(err), os_error::text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    ::close(fd);
    return IoErr(err, "无法准备上传内容: " + os_error::text(err), os_error::text(err));
  }
  // A new id per call, kept so that judge() can name the request that failed.
  request_ids_[index] = uuid::uuid_v4();
  return http::PutBody{
      fd, static_cast<std::int64_t>(bytes_->size()), {"X-Request-Id: " + request_ids_[index]}};
}

// Opens the file, checks it and returns a verified copy, so the skill file itself is closed again
// before anything is sent.
Result<http::PutBody> BlobUpload::open(std::size_t index) {
  if (bytes_) return open_bytes(index);
  const std::filesystem::path& file = files_[index];
  // O_NOFOLLOW refuses a path whose last part is a symbolic link, even one put there after the
  // path was resolved.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat st {};
  // fstat looks at the opened descriptor rather than the path, so the file judged below is the one
  // that is read.
  const int err = fd < 0 ? errno : (::fstat(fd, &st) != 0 ? errno : 0);
  if (err != 0) {
    if (fd >= 0) ::close(fd);
    return IoErr(err,
                 "无法读取技能文件 " +
                     utf8::elide(utf8::lossy(file.native()), json::kMaxEchoChars) + ": " +
                     os_error::text(err),
                 os_error::text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err("技能文件位于技能目录之外或不是普通文件");
  }
  auto checked = checked_copy(fd, file, request_.files[index]);
  ::close(fd);
  if (!checked) return tl::unexpected(std::move(checked).error());
  request_ids_[index] = uuid::uuid_v4();
  return http::PutBody{checked->fd, checked->size, {"X-Request-Id: " + request_ids_[index]}};
}

// Rules on one answer. With a limit of 2 retries, a file answered 503 three times is retried
// twice, and the third answer becomes the failure. Redirects, other errors and status 0 (no
// answer) stop the batch at once.
http::PutVerdict BlobUpload::judge(std::size_t index, const http::PutAnswer& answer) {
  using Kind = http::PutVerdict::Kind;
  if (answer.status >= 200 && answer.status < 300) {
    stored_[index] = true;
    return {Kind::Done};
  }
  if ((answer.status == 429 || answer.status == 503) &&
      retries_[index] < request_.rate_limit_max_retries) {
    // The count is passed before it is raised, so the first retry waits the plain base. The wall
    // clock is used because Retry-After may name a date.
    const auto delay =
        blob_retry_delay(answer.retry_after, retries_[index], request_.rate_limit_base_delay,
                         clock::current()->system_now());
    ++retries_[index];
    return {Kind::Retry, delay};
  }
  failure_ = BlobUploadFailure{index,
                               answer.status,
                               utf8::lossy(answer.body),
                               utf8::lossy(answer.retry_after),
                               request_ids_[index],
                               answer.status == 0 ? answer.detail : std::string(),
                               answer.status == 0 && answer.timed_out};
  return {Kind::Stop};
}

// Turns an error met while reading a body during the send into one that names the skill file, or,
// for given bytes, into the text open_bytes() uses.
tl::unexpected<Error> BlobUpload::read_failure(const http::PutBatchResult& ended) const {
  if (bytes_) return Err(ended.error.kind(), "无法准备上传内容: " + ended.error.text());
  const std::string file = utf8::lossy(files_[ended.index].native());
  // An I/O error is rebuilt from its system number, so it reads like the one open() gives; other
  // kinds keep their kind and text.
  if (ended.error.kind() == ErrorKind::Io) {
    const std::string reason = os_error::text(ended.error.sys_errno());
    return IoErr(ended.error.sys_errno(),
                 "无法读取技能文件 " + utf8::elide(file, json::kMaxEchoChars) + ": " + reason,
                 reason);
  }
  return Err(ended.error.kind(), "无法读取技能文件 " + utf8::elide(file, json::kMaxEchoChars) +
                                     ": " + ended.error.text());
}

Result<BlobUploadOutcome> BlobUpload::run() {
  using End = http::PutBatchResult::End;
  BlobUploadOutcome outcome;
  // With no files there is nothing to send, and the outcome is empty and successful.
  if (!stored_.empty()) {
    const http::PutBatchResult ended = http::put_batch(make_batch());
    switch (ended.end) {
      case End::OpenFailed:
      case End::Unavailable:
        // Passed on unchanged: an error from open() already carries its full text.
        return Err(ended.error);
      case End::ReadFailed:
        return read_failure(ended);
      case End::Cancelled:
        outcome.cancelled = true;
        break;
      case End::Finished:
      case End::Stopped:
        break;
    }
  }
  // Copied, not moved: the log line below still reads it.
  outcome.failure = failure_;
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    // Whatever got no 2xx answer counts as remaining: the refused file, those in flight when the
    // batch ended and those never started. The indices come out ascending.
    if (!stored_[i]) outcome.remaining.push_back(i);
  }
  log::info(kBlobUploadLogTarget, "{} of {} files stored{}{}",
            stored_.size() - outcome.remaining.size(), stored_.size(),
            outcome.cancelled ? ", cancelled" : "",
            failure_ ? ", ended by status " + std::to_string(failure_->status) : "");
  return outcome;
}

}  // namespace

Result<std::vector<std::string>> blob_request_headers(
    const std::optional<std::string>& access_token, std::string_view accept_language) {
  std::vector<std::string> headers;
  if (access_token) {
    // Refusing spaces and control characters keeps a line break in the token from starting another
    // header. Bytes from 0x80 up fail whether char is signed (negative) or not. The error text
    // leaves the token out.
    if (!std::all_of(access_token->begin(), access_token->end(),
                     [](char c) { return c > ' ' && c < 0x7f; }))
      return Err(ErrorKind::InvalidInput, "无效的访问令牌");
    headers.push_back("Authorization: Bearer " + *access_token);
  }
  // Unlike in the token, a space is allowed here, as in "zh-CN, en;q=0.5".
  if (!std::all_of(accept_language.begin(), accept_language.end(),
                   [](char c) { return c >= ' ' && c < 0x7f; }))
    return Err(ErrorKind::InvalidInput, "无效的语言标记");
  if (!accept_language.empty())
    headers.push_back("Accept-Language: " + std::string(accept_language));
  return headers;
}

Result<BlobUploadOutcome> upload_blobs(const BlobUploadRequest& request) {
  TARNIX_TRY(auto headers, blob_request_headers(request.access_token, request.accept_language));
  // Hashes and paths are checked for the whole request before the first send, so one bad entry
  // means nothing is uploaded.
  for (const auto& file : request.files) {
    if (!platform::sha256::is_sha256_hex(file.hash))
      return Err(ErrorKind::InvalidInput, "无效的文件哈希: " + file.hash);
  }
  TARNIX_TRY(const std::filesystem::path root, readable_skill_root(request.root_path));
  std::vector<std::filesystem::path> files;
  files.reserve(request.files.size());
  for (const auto& file : request.files) {
    TARNIX_TRY(auto resolved, skill_file_under(root, file.path));
    // One resolved path per file in the same order, which open() relies on when it uses one index
    // for both lists.
    files.push_back(std::move(resolved));
  }
  BlobUpload upload(request, std::move(headers), std::move(files));
  return upload.run();
}

Result<BlobUploadOutcome> upload_blob_bytes(const BlobUploadRequest& request,
                                            std::string_view bytes) {
  TARNIX_TRY(auto headers, blob_request_headers(request.access_token, request.accept_language));
  // The order matters: the count is tested before front() is touched. The bytes are hashed here,
  // so open_bytes() copies them without checking again.
  if (request.files.size() != 1 || !platform::sha256::is_sha256_hex(request.files.front().hash) ||
      platform::sha256::sha256_hex(bytes) != request.files.front().hash) {
    const std::string hash = request.files.empty() ? std::string() : request.files.front().hash;
    return Err(ErrorKind::InvalidInput,
               "无效的文件哈希: " + utf8::elide(utf8::lossy(hash), json::kMaxEchoChars));
  }
  // `bytes` is only viewed, so the caller must keep it alive until this returns. No paths are
  // passed, as nothing is read from disk.
  BlobUpload upload(request, std::move(headers), {}, bytes);
  return upload.run();
}

}  // namespace tarnix::library::cloud
