// An HTTPS client over libcurl: one GET at a time, and batches of GET
// downloads and PUT uploads sent side by side over kept-alive connections.
//
// Every request has time-outs: on connecting, on a stalled transfer (no byte
// for the stall time) and in total (from the start of connecting until the
// whole body is read, across redirects). There is no request without them.
//
// get() and exchange() keep their connections open after a request (HTTP
// keep-alive) and hand them to the next request to the same origin, and
// every request shares the process's TLS sessions: calls one after another
// to one host go over one connection and one TLS handshake.
//
// Redirects are followed here, not by libcurl, so that each hop is checked:
// only https locations are followed (plain http only to a loopback host, and
// only when the caller allows it: test configurations), at most
// `max_redirects` in a row. TLS uses the system's CA store unless a CA file
// is given; proxies come from the environment as libcurl reads them.
//
// The body is handed to the caller chunk by chunk as it arrives; the caller
// stops the transfer by answering false (its size limit). Nothing is held
// here. Usable from any thread, calls at the same time each over a
// connection of their own. The first
// call makes the process ignore SIGPIPE (a closed peer fails the write).
//
// The client lives in a plugin (platform/plugins/http.h) that the first
// request loads, so a process that sends none never loads libcurl. When the
// plugin cannot be loaded, get() answers RequestFailed with the loader's
// text as its detail and put_batch() ends Unavailable with it
// (platform/plugin.h). Nothing here logs: no header value, URL or body ever
// reaches the log through the client.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::http {

struct RequestOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // No byte received or sent for this long ends the transfer (checked about
  // once a second; for a batch's attempts, less than a byte a second over
  // this long, rounded up to seconds). For an exchange with a head time-out
  // it applies once the head has arrived. Zero: none.
  std::chrono::milliseconds stall_timeout{30'000};
  std::string user_agent;
  int max_redirects = 10;
  // false: a redirect answer is the final response (its status is reported).
  bool follow_redirects = true;
  // Request headers, each "Name: value".
  std::vector<std::string> headers;
  // Lets http:// URLs through when their host is a loopback address.
  bool allow_loopback_http = false;
  // A PEM file of trusted CAs in place of the system store (tests).
  std::string ca_file;
};

enum class Outcome {
  // The final response head arrived and the body was read to its end, or
  // the caller stopped reading (`stopped` tells which).
  Completed,
  // No final response head: bad URL, refused scheme or redirect, name
  // resolution, connection, TLS, a time-out before the head, too many
  // redirects.
  RequestFailed,
  // The head arrived but reading the body failed (broken connection,
  // time-out while the body was arriving).
  BodyFailed,
};

struct Result {
  Outcome outcome = Outcome::RequestFailed;
  long status = 0;       // the final response's status, when its head arrived
  bool stopped = false;  // the caller's head or body callback said stop
  std::string detail;    // what failed, in libcurl's or our words
};

// Called once with the final status and the announced body length (-1 when
// none was announced); answering false skips the body.
using HeadSink = std::function<bool(long status, std::int64_t content_length)>;
// Called for each body chunk of the final response; false stops reading.
using BodySink = std::function<bool(std::span<const std::uint8_t> chunk)>;

// Sends one GET for `url` (no body; the user agent and the given headers).
Result get(const std::string& url, const RequestOptions& options, const HeadSink& on_head,
           const BodySink& on_body);

// ---- Batches of PUT uploads ----------------------------------------------

// The largest part of an answer's body a PUT keeps (the rest is read and
// dropped, so the connection stays usable).
inline constexpr std::size_t kPutAnswerBodyLimit = 64 * 1024;

// The body of one PUT attempt, handed over by PutBatch::open: `size` bytes
// read from `fd` (from its current offset), which the client owns from then
// on and closes when the attempt ends, however it ends. When a kept-alive
// connection turns out closed before any answer, the attempt is sent once
// more over a new one, its body read again from that offset. `headers`
// ("Name: value") are sent with this attempt beside RequestOptions::headers.
struct PutBody {
  int fd = -1;
  std::int64_t size = 0;
  std::vector<std::string> headers;
};

// How one PUT attempt ended, as on_answer sees it. `outcome` as for get():
// Completed when the answer was read to its end, RequestFailed when no
// final head arrived (refused URL, connection, TLS, time-out, a connection
// closed before the head), BodyFailed when the head arrived but its body
// broke off. `status` is the final head's status (0 without one); `body` its
// first kPutAnswerBodyLimit bytes; `retry_after` the Retry-After header's
// value, trimmed (empty when absent); `detail` libcurl's text (or ours) for
// what failed, empty for a Completed attempt.
struct PutAnswer {
  Outcome outcome = Outcome::RequestFailed;
  long status = 0;
  std::string body;
  std::string retry_after;
  std::string detail;
  // The request ran out of one of its time-outs.
  bool timed_out = false;
};

// What becomes of an item after an attempt.
struct PutVerdict {
  enum class Kind {
    Done,   // the item is finished
    Retry,  // send it again once `delay` has passed
    Stop,   // abort every transfer in flight and end the batch
  };
  Kind kind = Kind::Done;
  std::chrono::milliseconds delay{0};
};

struct PutBatch {
  // One PUT per URL; an item is named by its index in this list.
  std::vector<std::string> urls;
  // Time-outs apply to each attempt on its own. Redirects are never
  // followed (a redirect's answer is handed to on_answer like any other);
  // follow_redirects and max_redirects are ignored.
  RequestOptions options;
  // At most this many attempts in flight at once (at least 1).
  int max_in_flight = 1;
  // The body of item i, asked for just before each attempt of it is sent.
  // An error ends the batch (OpenFailed) with that error, whole.
  std::function<tarnix::Result<PutBody>(std::size_t index)> open;
  // Decides each attempt's fate once it has ended.
  std::function<PutVerdict(std::size_t index, const PutAnswer& answer)> on_answer;
  // Asked at least every 100 ms; true aborts every transfer in flight and
  // ends the batch (Cancelled). May be empty (never cancelled).
  std::function<bool()> cancelled;
  // The monotonic time a Retry's delay is measured on, read at least every
  // 100 ms while one waits; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct PutBatchResult {
  enum class End {
    Finished,     // every item was answered Done
    Stopped,      // on_answer said Stop
    Cancelled,    // cancelled() said so
    OpenFailed,   // open(index) failed: `error` is its error
    ReadFailed,   // reading item `index`'s body failed: `error` is an Io error
                  // with the read's error number (sys_errno()), or of kind
                  // Conflict when the file ended before its announced size
    Unavailable,  // the client could not run (the plugin's loader, libcurl)
  };
  End end = End::Finished;
  std::size_t index = 0;
  tarnix::Error error;
};

// Sends one PUT for each of `batch.urls`. Items start in index order, at
// most `max_in_flight` at a time, over at most that many connections to a
// host, kept alive and reused by the items that follow. An item answered
// Retry goes back into the queue: once its delay has passed it is sent
// before any item not yet started, while the others go on meanwhile. Each
// URL is checked as get() checks it (https, or http to a loopback host when
// allowed); a refused one is answered RequestFailed without being sent.
// Every callback runs on the calling thread, one at a time, and no more
// bodies are open at once than attempts in flight. Returns once every item
// is Done, or at the first Stop, cancellation or failed body; nothing is in
// flight and every body handed over is closed by then.
PutBatchResult put_batch(const PutBatch& batch);

// ---- Batches of GET downloads -------------------------------------------

// How one GET attempt ended, as on_answer sees it: `outcome`, `status`,
// `retry_after`, `detail` and `timed_out` as for a PutAnswer; `stopped` when
// the caller's head or body callback said stop (the outcome is then
// Completed).
struct GetAnswer {
  Outcome outcome = Outcome::RequestFailed;
  long status = 0;
  std::string retry_after;
  std::string detail;
  bool timed_out = false;
  bool stopped = false;
};

struct GetBatch {
  // One GET per URL; an item is named by its index in this list.
  std::vector<std::string> urls;
  // Time-outs apply to each attempt on its own. Redirects are never
  // followed (a redirect's answer is handed on like any other).
  RequestOptions options;
  // At most this many attempts in flight at once (at least 1).
  int max_in_flight = 1;
  // Asked just before each attempt of item i is sent: the headers ("Name:
  // value") sent with this attempt beside RequestOptions::headers. May be
  // empty.
  std::function<std::vector<std::string>(std::size_t index)> on_start;
  // The final head of item i's attempt: its status and announced body
  // length (-1 when none); false skips the body (the attempt stops).
  std::function<bool(std::size_t index, long status, std::int64_t content_length)> on_head;
  // Each body chunk of item i's attempt; false stops the attempt.
  std::function<bool(std::size_t index, std::span<const std::uint8_t> chunk)> on_body;
  // Decides each attempt's fate once it has ended.
  std::function<PutVerdict(std::size_t index, const GetAnswer& answer)> on_answer;
  // Asked at least every 100 ms; true aborts every transfer in flight and
  // ends the batch (Cancelled). May be empty (never cancelled).
  std::function<bool()> cancelled;
  // As PutBatch::now.
  std::function<std::chrono::steady_clock::time_point()> now;
};

struct GetBatchResult {
  enum class End {
    Finished,     // every item was answered Done
    Stopped,      // on_answer said Stop
    Cancelled,    // cancelled() said so
    Unavailable,  // the client could not run (the plugin's loader, libcurl)
  };
  End end = End::Finished;
  std::size_t index = 0;
  tarnix::Error error;
};

// Sends one GET for each of `batch.urls`, as put_batch() sends its PUTs:
// items in index order, at most `max_in_flight` at a time over kept-alive
// connections, a Retry sent again once its delay has passed before any item
// not yet started, each URL checked as get() checks it (a refused one is
// answered RequestFailed without being sent). Every callback runs on the
// calling thread, one at a time; nothing of a body is held here. Returns
// once every item is Done, or at the first Stop or cancellation; nothing is
// in flight by then.
GetBatchResult get_batch(const GetBatch& batch);

// ---- One request of any method --------------------------------------------

// One request with the method, headers and body its caller chooses, and the
// final answer's head handed over whole (its header lines).
struct Exchange {
  std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE", ...
  std::string url;
  // Sent with its length when `has_body` (an empty one as "Content-Length:
  // 0"); no body otherwise, but a POST, PUT or PATCH always says its length
  // ("Content-Length: 0" without a body), as front ends require. A body
  // without a Content-Type header in `options.headers` goes without one.
  std::string body;
  bool has_body = false;
  // Time-outs, user agent, headers, loopback http and CA file as for get();
  // the total time-out runs from the start to the body's last byte.
  // Redirects are never followed: a redirect's head is the final one.
  RequestOptions options;
  // No final head within this long from the start ends the request
  // (timed_out; checked about once a second). Zero: the total time-out alone.
  std::chrono::milliseconds head_timeout{0};
  // The answer's content encodings that libcurl knows (gzip, deflate, br,
  // zstd) are decoded before the body reaches the caller, a piece at a time
  // (the caller's size limit then holds for the decoded bytes); one it does
  // not know fails the body. Off: the bytes as they came.
  bool decode_content = false;
  // Asked about once a second and with every piece of the transfer; true
  // ends the request (cancelled). May be empty.
  std::function<bool()> cancelled;
};

// The final answer's head: its status, announced body length (-1 when none;
// the encoded length for an encoded body) and header lines as (name, value)
// in the order they came, values trimmed. At most kMaxExchangeHeadBytes of
// header lines are kept; the rest are dropped.
struct ExchangeHead {
  long status = 0;
  std::int64_t content_length = -1;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline constexpr std::size_t kMaxExchangeHeadBytes = 64 * 1024;

// Called once with the final head; false skips the body.
using ExchangeHeadSink = std::function<bool(const ExchangeHead& head)>;

// How an exchange ended: `outcome`, `status`, `stopped` and `detail` as for
// get(); `timed_out` when a time-out ended it (the head's, the stall's or
// the total one), `cancelled` when `cancelled()` did.
struct ExchangeResult {
  Outcome outcome = Outcome::RequestFailed;
  long status = 0;
  bool stopped = false;
  bool timed_out = false;
  bool cancelled = false;
  std::string detail;
};

// Sends one request as `exchange` says, checked as get() checks its URL,
// and hands the final head and then the body chunk by chunk to the sinks.
ExchangeResult exchange(const Exchange& exchange, const ExchangeHeadSink& on_head,
                        const BodySink& on_body);

// An absolute URL as the client's own parser reads it (the parser get()
// uses), with a scheme of any name; each part empty when the URL has none.
struct UrlParts {
  std::string url;  // the whole URL as parsed (dot segments resolved)
  std::string scheme;
  std::string host;
  std::string user;
  std::string password;
  std::string path;
};

// The parts of `text`, nothing when it is not an absolute URL; fails only
// when the client cannot be loaded (the loader's text).
tarnix::Result<std::optional<UrlParts>> parse_url(const std::string& text);

}  // namespace tarnix::platform::http
