// Sending a skill's files to the cloud service's blob store: one PUT per
// file to "{base}/v1/blobs/{sha256}", read straight from the skill
// directory, many at once over kept-alive connections (platform/http.h
// put_batch).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tarnix::library::cloud {

// The most uploads in flight at once, and the longest wait before a retry.
inline constexpr int kMaxBlobUploadsInFlight = 32;
inline constexpr std::chrono::milliseconds kMaxBlobRetryDelay{30'000};

struct BlobFile {
  std::string path;  // inside the skill directory, as read_skill_file takes it
  std::string hash;  // its SHA-256: 64 lowercase hex digits
};

struct BlobUploadRequest {
  std::string base_url;  // the service's base URL, no trailing "/"
  std::optional<std::string> access_token;
  // The interface's language, sent as "Accept-Language" when not empty
  // (visible ASCII only).
  std::string accept_language;
  std::optional<std::string> session_id;
  std::string root_path;  // the skill directory
  std::vector<BlobFile> files;
  int concurrency = kMaxBlobUploadsInFlight;  // 1 to kMaxBlobUploadsInFlight
  // Each request's time-out, from its start to the end of its answer.
  std::chrono::milliseconds timeout{60'000};
  // 429 and 503 answers are retried up to this many times per file.
  int rate_limit_max_retries = 0;
  std::chrono::milliseconds rate_limit_base_delay{0};
  // Plain http allowed when the base URL is a loopback one.
  bool allow_loopback_http = false;
  // A PEM file of trusted CAs in place of the system store (tests).
  std::string ca_file;
  // Asked at least every 100 ms; true ends the upload. May be empty.
  std::function<bool()> cancelled;
};

// The request that ended an upload: its file's index, the answer's status
// (0 when none came), the first 64 KiB of its body as text, its Retry-After
// header (empty when none), the X-Request-Id it was sent with, and for a
// request without a complete answer the client's text of what failed.
struct BlobUploadFailure {
  std::size_t index = 0;
  long status = 0;
  std::string body;
  std::string retry_after;
  std::string request_id;
  std::string detail;
  // A request without answer that ran out of time.
  bool timed_out = false;
};

struct BlobUploadOutcome {
  // The indices of the files not confirmed stored, ascending.
  std::vector<std::size_t> remaining;
  std::optional<BlobUploadFailure> failure;
  bool cancelled = false;
};

// Sends every file of `request`, each once it has its turn (files start in
// order, at most `concurrency` at once, each opened only for its request),
// as "PUT {base_url}/v1/blobs/{hash}[?session_id={session id, percent-
// encoded}]" with "Content-Type: application/octet-stream", a new
// "X-Request-Id: {uuid v4}" per request and "Authorization: Bearer {token}"
// when a token is given.
//
// A 2xx answer stores the file. A 429 or 503 is sent again, up to
// `rate_limit_max_retries` times per file, after blob_retry_delay() on the
// process's clock (util/clock.h); any other answer, a request without one
// (connection, time-out, a broken transfer) or a file out of retries ends
// the upload with that `failure`, every other request in flight aborted. A
// cancellation ends it with `cancelled`. Either way `remaining` names the
// files not stored.
//
// Fails before any request is sent with "无效的访问令牌" for a token with
// anything but visible ASCII in it, "无效的文件哈希: {hash}" for a hash
// that is not 64 lowercase hex digits, or with the texts of
// readable_skill_root and skill_file_under (skill_files.h) for the root and
// each file; a file that cannot be opened or read when its turn comes fails
// the whole call with "无法读取技能文件 {file}: {system error}" ({file}
// resolved), whatever was stored before it. What is sent of a file is what
// was hashed: each request's body is the file's bytes as read, into memory
// of the upload's own, just before it is sent; when their SHA-256 is not the
// file's `hash` (the file changed after its manifest was built and
// checked), none of them is sent and the whole call fails with
// "文件 {path} 在检查后已被修改，上传已停止，未发送修改后的内容；请重新检查后再上传"
// (code UploadFileChanged, {path} the file's `path`), whatever was stored
// before it. The token appears in no answer, error text or log record.
Result<BlobUploadOutcome> upload_blobs(const BlobUploadRequest& request);

// Sends `bytes` as the one blob of `request`'s single file, whose hash must
// be their SHA-256, the way upload_blobs() sends a file, from memory: the
// request's root path and the file's path are not read. Fails before any
// request is sent as upload_blobs() does for the token, and with
// "无效的文件哈希: {hash}" unless the request names exactly one file whose
// hash is that of `bytes`.
Result<BlobUploadOutcome> upload_blob_bytes(const BlobUploadRequest& request,
                                            std::string_view bytes);

// The wait before retry number `retries` + 1 of a file: the larger of
// base * 2^retries and what `retry_after` asks (whole seconds, or an HTTP
// date compared with `now`; nothing when it is empty, in the past or not
// understood), and never more than kMaxBlobRetryDelay.
std::chrono::milliseconds blob_retry_delay(std::string_view retry_after, int retries,
                                           std::chrono::milliseconds base,
                                           std::chrono::system_clock::time_point now);

// The header lines every blob request carries besides its own:
// "Authorization: Bearer {token}" when a token is given, then
// "Accept-Language: {language}" when the language is not empty. Both go
// into the lines as they are, so fails with kind InvalidInput,
// "无效的访问令牌" for a token with anything but visible ASCII in it and
// "无效的语言标记" for a language with a control character or anything
// outside ASCII (a line break would start a header of the sender's choosing).
Result<std::vector<std::string>> blob_request_headers(
    const std::optional<std::string>& access_token, std::string_view accept_language);

}  // namespace tarnix::library::cloud
