// One request of the interface to the cloud service's API, sent by this
// process (platform/http.h exchange) so that its answer is held to its
// limits where its bytes are read: the body is read no further than the
// answer limit, counted after the content encoding is undone a piece at a
// time (a small compressed answer cannot grow past the limit in memory),
// every answer is asked for with "Accept-Encoding: identity", a redirect is
// handed back, never followed, and the request ends at its time-outs or
// when its caller cancels it. The request goes only to an address under one
// of the allowed base URLs, so the interface cannot send anything elsewhere
// through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tarnix::library::cloud {

struct ApiRequest {
  std::string method;  // GET, POST, PUT, PATCH or DELETE
  std::string url;     // under one of `allowed_base_urls`
  // The request headers as (name, value); see send_api_request for those
  // refused.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = false;
  // The base URLs requests may go to, each without trailing "/". Plain http
  // is allowed to these (every allowed http base URL is a loopback one).
  std::vector<std::string> allowed_base_urls;
  // The final head's time limit, from the start.
  std::chrono::milliseconds head_timeout{4'000};
  // No byte of the body for this long ends the request.
  std::chrono::milliseconds stall_timeout{20'000};
  // The body's time limit, after the head's.
  std::chrono::milliseconds body_timeout{120'000};
  // The most body bytes taken (after decoding), never more than
  // kMaxApiAnswerBytes whatever the caller asks.
  std::uint64_t max_bytes = 32 * 1024 * 1024;
  // Asked about once a second; true ends the request. May be empty.
  std::function<bool()> cancelled;
  // A PEM file of trusted CAs in place of the system store (tests).
  std::string ca_file;
};

// The most of an answer's body any request takes, as the backend holds it
// whole in memory: a larger max_bytes counts as this.
inline constexpr std::uint64_t kMaxApiAnswerBytes = 256ull * 1024 * 1024;

enum class ApiRequestEnd {
  Answered,    // the answer came: `status`, `headers`, `body`
  TooLarge,    // a 2xx answer whose body, announced or read, is over max_bytes
  TimedOut,    // no head in time, a stalled body, or past the total time
  Unanswered,  // no answer, or its body broke off (`detail`, the client's text)
  Cancelled,   // `cancelled()` said so
};

struct ApiAnswer {
  ApiRequestEnd end = ApiRequestEnd::Answered;
  long status = 0;
  // The answer's headers (name, value) as they came, without those that
  // describe the body as it travelled (Content-Encoding, Content-Length,
  // Transfer-Encoding): the body handed back is the decoded one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // False when an answer other than 2xx had more body than max_bytes: the
  // body holds its first max_bytes bytes.
  bool complete = true;
  // What failed, in the client's words (Unanswered, TimedOut).
  std::string detail;
};

// Sends `request` and reads its answer within its limits. A 2xx answer's
// body over max_bytes ends it TooLarge at once (its announced length over
// the limit before any byte is read); another status keeps the first
// max_bytes bytes, `complete` false. A redirect's (3xx) body is not read.
// The request is sent with the given headers and "Accept-Encoding:
// identity"; an answer encoded all the same is decoded (gzip, deflate, br,
// zstd), its decoded bytes held to the limit; an unknown encoding ends it
// Unanswered.
//
// Fails before anything is sent, with kind Refused, "云端地址不在允许范围内:
// {url}" for a URL that is not an allowed base URL followed by "/" and more
// (dot segments and a "#" refused), and kind InvalidInput for a method other
// than those above, or a header whose name is not a token, whose value holds
// a control character, or that the client sets itself (Host,
// Content-Length, Transfer-Encoding, Connection, Accept-Encoding, Expect,
// TE, Upgrade, Keep-Alive, Proxy-*). No header value, URL or body is logged.
Result<ApiAnswer> send_api_request(const ApiRequest& request);

}  // namespace tarnix::library::cloud
