// An HTTPS client over libcurl for one GET at a time.
//
// Every request has time-outs: on connecting, on a stalled transfer (no byte
// for the stall time) and in total (from the start of connecting until the
// whole body is read, across redirects). There is no request without them.
//
// Redirects are followed here, not by libcurl, so that each hop is checked:
// only https locations are followed (plain http only to a loopback host, and
// only when the caller allows it: test configurations), at most
// `max_redirects` in a row. TLS uses the system's CA store unless a CA file
// is given; proxies come from the environment as libcurl reads them.
//
// The body is handed to the caller chunk by chunk as it arrives; the caller
// stops the transfer by answering false (its size limit). Nothing is held
// here. Usable from any thread; each call has its own handle. The first
// call makes the process ignore SIGPIPE (a closed peer fails the write).
//
// The client lives in a plugin (platform/plugins/http.h) that the first
// request loads, so a process that sends none never loads libcurl. When the
// plugin cannot be loaded, get() answers RequestFailed with the loader's
// text as its detail (platform/plugin.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::http {

struct RequestOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{60'000};
  // No byte received for this long ends the transfer (rounded up to seconds).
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
