#include "platform/plugins/http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tarnix::platform::plugins::http {

namespace {

using platform::http::BodySink;
using platform::http::HeadSink;
using platform::http::Outcome;
using platform::http::RequestOptions;
using platform::http::Result;

using Clock = std::chrono::steady_clock;

// Once per process. A peer that closes a TLS connection while we write
// would raise SIGPIPE inside OpenSSL (libcurl sends its own writes without
// it, but not the TLS library's): the process ignores the signal and sees
// the write fail instead.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct Handle {
  CURL* curl = curl_easy_init();
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

// What every handle of the process shares: TLS sessions and resolved
// names, so that a new connection to a host resumes its TLS session rather
// than making a full handshake. A TLS 1.3 ticket serves one handshake (the
// TLS library drops it once a handshake used it, so that two connections
// cannot be linked by it) and the cache keeps the newest per host, which
// every resumed connection renews: of connections opened at one moment,
// those whose handshake starts after the first of them completed its own
// make a full one. Connections themselves stay with the handle that made
// them (sharing them between threads is not safe in libcurl): see
// HandlePool.
class Shared {
 public:
  static CURLSH* get() {
    static Shared shared;
    return shared.share_;
  }

 private:
  Shared() {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  // Never cleaned up: handles kept by the pool may still point at it when
  // the process ends.

  static std::mutex& mutex_of(void* user, curl_lock_data data) {
    auto* self = static_cast<Shared*>(user);
    return self->mutexes_[static_cast<std::size_t>(data) % self->mutexes_.size()];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    mutex_of(user, data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { mutex_of(user, data).unlock(); }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Easy handles kept between requests, each with the connections it made
// still open (HTTP keep-alive): a request takes the handle last used for
// its origin, so that calls one after another to one host go over one
// connection and one TLS handshake. Requests at the same time each take a
// handle of their own. At most kKept idle handles are kept; libcurl drops
// a kept connection that has been idle too long or that the peer closed.
class HandlePool {
 public:
  static HandlePool& instance() {
    static auto* pool = new HandlePool();  // outlives every thread's last request
    return *pool;
  }

  // A handle reset to libcurl's defaults but for the shared TLS sessions
  // and names, or null when none can be made.
  std::unique_ptr<Handle> take(const std::string& origin) {
    std::unique_ptr<Handle> handle;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const Idle& idle) { return idle.origin == origin; });
      if (it == idle_.rend() && !idle_.empty()) it = idle_.rbegin();
      if (it != idle_.rend()) {
        handle = std::move(it->handle);
        idle_.erase(std::next(it).base());
      }
    }
    if (handle) {
      curl_easy_reset(handle->curl);
    } else {
      handle = std::make_unique<Handle>();
      if (!handle->curl) return nullptr;
    }
    if (CURLSH* share = Shared::get()) curl_easy_setopt(handle->curl, CURLOPT_SHARE, share);
    return handle;
  }

  // Keeps `handle`, last used for `origin`, for the next request.
  void give_back(std::unique_ptr<Handle> handle, const std::string& origin) {
    if (!handle || !handle->curl) return;
    std::unique_ptr<Handle> dropped;
    std::lock_guard lock(mu_);
    idle_.push_back({origin, std::move(handle)});
    if (idle_.size() > kKept) {
      dropped = std::move(idle_.front().handle);
      idle_.erase(idle_.begin());
    }
  }

 private:
  static constexpr std::size_t kKept = 8;
  struct Idle {
    std::string origin;
    std::unique_ptr<Handle> handle;
  };
  std::mutex mu_;
  std::vector<Idle> idle_;  // the last given back at the end
};

// A handle of the pool for one request, given back when it ends.
class PooledHandle {
 public:
  explicit PooledHandle(std::string origin)
      : origin_(std::move(origin)), handle_(HandlePool::instance().take(origin_)) {}
  ~PooledHandle() { HandlePool::instance().give_back(std::move(handle_), origin_); }
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  CURL* curl() const { return handle_ ? handle_->curl : nullptr; }

 private:
  std::string origin_;
  std::unique_ptr<Handle> handle_;
};

struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() {
    if (url) curl_url_cleanup(url);
  }
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// Whether `url` may be requested: https always, http only to loopback when
// allowed. `origin`, when given, becomes the URL's "scheme://host:port".
bool allowed(const std::string& url, bool allow_loopback_http, std::string& why,
             std::string* origin = nullptr) {
  UrlHandle parsed;
  if (!parsed.url || curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "invalid URL";
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  const bool ok_parts =
      curl_url_get(parsed.url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed.url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
  const std::string s = ok_parts ? lower(scheme) : "";
  const std::string h = ok_parts ? lower(host) : "";
  if (ok_parts && origin) *origin = s + "://" + h + ":" + port;
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  if (!ok_parts) {
    why = "invalid URL";
    return false;
  }
  if (s == "https") return true;
  if (s == "http" && allow_loopback_http && is_loopback_host(h)) return true;
  why = "refused scheme " + s;
  return false;
}

// `location` resolved against `base`.
bool resolve(const std::string& base, const std::string& location, std::string& out) {
  UrlHandle parsed;
  if (!parsed.url || curl_url_set(parsed.url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
    return false;
  if (curl_url_set(parsed.url, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return false;
  char* text = nullptr;
  if (curl_url_get(parsed.url, CURLUPART_URL, &text, 0) != CURLUE_OK) return false;
  out = text;
  curl_free(text);
  return true;
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The request headers `common` and then `own`, each "Name: value".
HeaderList header_list_of(const std::vector<std::string>& common,
                          const std::vector<std::string>& own) {
  curl_slist* list = nullptr;
  for (const auto* headers : {&common, &own}) {
    for (const auto& header : *headers) list = curl_slist_append(list, header.c_str());
  }
  return HeaderList(list, &curl_slist_free_all);
}

// What every request sets alike: the schemes allowed, no redirect followed
// by libcurl, no signals, the time-outs (`total` from now), the user agent,
// the CA file, no compressed answers, the headers and the error text's
// buffer.
void set_common_options(CURL* curl, const RequestOptions& options, std::chrono::milliseconds total,
                        curl_slist* headers, char* error) {
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR,
                   options.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(options.connect_timeout, total).count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  if (!options.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
}

// The stall time-out of one request: no byte received or sent for `stall`
// ends it. While the head is awaited it applies only when the head has no
// time-out of its own (which then says how long the head may take). Bytes
// are seen by the header and body callbacks and by the transfer's counts in
// the progress callback, which libcurl calls at least about once a second.
struct StallWatch {
  std::chrono::milliseconds stall{0};
  bool head_has_timeout = false;
  Clock::time_point last_byte = Clock::now();
  curl_off_t counted = 0;  // bytes sent and received as last seen
  bool stalled = false;

  void saw_bytes() { last_byte = Clock::now(); }

  // True when the request has stalled by now.
  bool check(bool head_done, curl_off_t received, curl_off_t sent) {
    if (received + sent != counted) {
      counted = received + sent;
      saw_bytes();
    }
    if (stall.count() <= 0 || (!head_done && head_has_timeout)) return false;
    if (Clock::now() - last_byte < stall) return false;
    stalled = true;
    return true;
  }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status of a response head's first line ("HTTP/1.1 200 OK"), or
// nothing when `line` is not one: each 1xx head and the final head start so.
std::optional<long> status_line(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  const auto space = line.find(' ');
  return space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
}

// The value of header line `line` when it is the header `name` (lower case,
// with its colon: "location:"), trimmed.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || lower(line.substr(0, name.size())) != name) return std::nullopt;
  auto value = line.substr(name.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t'))
    value.remove_suffix(1);
  return std::string(value);
}

bool is_head_end(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

// ---- One request: a hop of get(), or an exchange ---------------------------

using platform::http::ExchangeHead;
using platform::http::ExchangeHeadSink;
using platform::http::ExchangeResult;

// One request's state, shared with libcurl's callbacks. get() sends one per
// hop, following redirects itself; exchange() sends one.
struct Transfer {
  CURL* curl = nullptr;
  const ExchangeHeadSink* on_head = nullptr;
  const BodySink* on_body = nullptr;
  const std::function<bool()>* cancelled = nullptr;  // may be null
  // A redirect with a location ends the hop without the head going to the
  // sink (`redirect`, `location`); otherwise a redirect's head is the final
  // one.
  bool follow_redirects = false;
  ExchangeHead head;
  std::size_t head_bytes = 0;  // of the header lines kept
  std::string location;
  bool head_done = false;  // the final head arrived
  bool redirect = false;
  bool stopped = false;  // a sink said stop
  bool was_cancelled = false;
  bool head_late = false;
  Clock::time_point head_deadline = Clock::time_point::max();
  StallWatch watch;
  char error[CURL_ERROR_SIZE] = {};

  // What failed, for a transfer that ended with `code`.
  std::string failure(CURLcode code) const {
    if (head_late) return "no answer within the time-out";
    if (watch.stalled) return "no byte within the stall time-out";
    return error[0] ? error : curl_easy_strerror(code);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  transfer->watch.saw_bytes();
  if (const auto status = status_line(line)) {
    // A new response head (after 1xx or at the start).
    transfer->head.status = *status;
    transfer->head.headers.clear();
    transfer->head_bytes = 0;
    transfer->location.clear();
    return line.size();
  }
  if (is_head_end(line)) {
    const long status = transfer->head.status;
    if (status >= 100 && status < 200) return line.size();
    if (transfer->follow_redirects && is_redirect(status) && !transfer->location.empty()) {
      transfer->redirect = true;
      return line.size();
    }
    transfer->head_done = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
      length = -1;
    transfer->head.content_length = static_cast<std::int64_t>(length);
    if (transfer->on_head && *transfer->on_head && !(*transfer->on_head)(transfer->head)) {
      transfer->stopped = true;
      return 0;
    }
    return line.size();
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return line.size();
  const std::string name = lower(line.substr(0, colon + 1));
  auto value = header_value(line, name);
  if (name == "location:") transfer->location = value.value_or("");
  transfer->head_bytes += line.size();
  if (transfer->head_bytes > platform::http::kMaxExchangeHeadBytes) return line.size();
  transfer->head.headers.emplace_back(std::string(line.substr(0, colon)),
                                      std::move(value).value_or(""));
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer->watch.saw_bytes();
  if (!transfer->head_done) return length;  // a redirect's body
  if (transfer->stopped) return 0;
  if (transfer->on_body && *transfer->on_body &&
      !(*transfer->on_body)(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
    transfer->stopped = true;
    return 0;
  }
  return length;
}

// Ends the transfer when the caller cancels, the head is late or the
// transfer has stalled.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
    transfer->was_cancelled = true;
    return 1;
  }
  if (!transfer->head_done && Clock::now() >= transfer->head_deadline) {
    transfer->head_late = true;
    return 1;
  }
  return transfer->watch.check(transfer->head_done || transfer->redirect, received, sent) ? 1 : 0;
}

// How one request goes out besides its URL and options.
struct Sending {
  // The request's own headers, sent after the options' ones.
  std::vector<std::string> headers;
  // Sets the method and body on the handle (a GET when empty).
  std::function<void(CURL*)> method;
  bool decode_content = false;
};

// Sends one request for `url` (of `origin`, as allowed() gives it) over a
// pooled handle with `options` (the total time-out `total`) and
// `transfer`'s callbacks, and answers libcurl's code; CURLE_FAILED_INIT
// with "cannot create a request" when no handle could be made.
CURLcode perform(const std::string& origin, const std::string& url, const RequestOptions& options,
                 std::chrono::milliseconds total, const Sending& sending, Transfer& transfer) {
  PooledHandle handle(origin);
  CURL* curl = handle.curl();
  if (!curl) {
    std::snprintf(transfer.error, sizeof transfer.error, "%s", "cannot create a request");
    return CURLE_FAILED_INIT;
  }
  transfer.curl = curl;
  transfer.watch.stall = options.stall_timeout;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (sending.method) {
    sending.method(curl);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const HeaderList header_list = header_list_of(options.headers, sending.headers);
  set_common_options(curl, options, total, header_list.get(), transfer.error);
  if (sending.decode_content) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  return curl_easy_perform(curl);
}

Result get(const std::string& url, const RequestOptions& options, const HeadSink& on_head,
           const BodySink& on_body) {
  global_init();
  Result result;
  const auto deadline = Clock::now() + options.total_timeout;
  const ExchangeHeadSink head_sink = [&on_head](const ExchangeHead& head) {
    return !on_head || on_head(head.status, head.content_length);
  };
  std::string current = url;
  for (int hops = 0;; ++hops) {
    std::string why;
    std::string origin;
    if (!allowed(current, options.allow_loopback_http, why, &origin)) {
      result.detail = why;
      return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.detail = "total time-out";
      return result;
    }
    Transfer hop;
    hop.on_head = &head_sink;
    hop.on_body = &on_body;
    hop.follow_redirects = options.follow_redirects;
    const CURLcode code = perform(origin, current, options, left, {}, hop);
    if (hop.stopped) {
      result.outcome = Outcome::Completed;
      result.status = hop.head.status;
      result.stopped = true;
      return result;
    }
    if (code != CURLE_OK) {
      result.outcome = hop.head_done ? Outcome::BodyFailed : Outcome::RequestFailed;
      result.status = hop.head_done ? hop.head.status : 0;
      result.detail = hop.failure(code);
      return result;
    }
    if (hop.redirect) {
      if (hops + 1 > options.max_redirects) {
        result.detail = "too many redirects";
        return result;
      }
      std::string next;
      if (!resolve(current, hop.location, next)) {
        result.detail = "invalid redirect location";
        return result;
      }
      current = std::move(next);
      continue;
    }
    result.outcome = Outcome::Completed;
    result.status = hop.head.status;
    return result;
  }
}

// Whether a request of `method` carries a body by its nature: one sent
// without a body then says so ("Content-Length: 0"), as front ends require.
bool method_sends_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

bool names_header(const std::vector<std::string>& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(), [&](const std::string& header) {
    const auto colon = header.find(':');
    return colon != std::string::npos &&
           lower(std::string_view(header).substr(0, colon)) == lower_name;
  });
}

ExchangeResult exchange(const platform::http::Exchange& request, const ExchangeHeadSink& on_head,
                        const BodySink& on_body) {
  global_init();
  ExchangeResult result;
  std::string why;
  std::string origin;
  if (!allowed(request.url, request.options.allow_loopback_http, why, &origin)) {
    result.detail = why;
    return result;
  }
  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_body = &on_body;
  transfer.cancelled = &request.cancelled;
  if (request.head_timeout.count() > 0)
    transfer.head_deadline = Clock::now() + request.head_timeout;
  transfer.watch.head_has_timeout = request.head_timeout.count() > 0;
  // "Expect:" sends a body at once, without waiting for a "100 Continue".
  Sending sending;
  sending.headers = {"Expect:"};
  sending.decode_content = request.decode_content;
  const bool sends_body = request.has_body || method_sends_body(request.method);
  // libcurl would call a body without a type a form's.
  if (sends_body && !names_header(request.options.headers, "content-type"))
    sending.headers.emplace_back("Content-Type:");
  sending.method = [&request, sends_body](CURL* curl) {
    if (sends_body) {
      // The body with its length, "Content-Length: 0" for none.
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    if (request.method != (sends_body ? "POST" : "GET"))
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  };
  const CURLcode code = perform(origin, request.url, request.options, request.options.total_timeout,
                                sending, transfer);
  result.status = transfer.head_done ? transfer.head.status : 0;
  if (transfer.stopped) {
    result.outcome = Outcome::Completed;
    result.stopped = true;
    return result;
  }
  if (code != CURLE_OK) {
    result.outcome = transfer.head_done ? Outcome::BodyFailed : Outcome::RequestFailed;
    result.cancelled = transfer.was_cancelled;
    result.timed_out =
        transfer.head_late || transfer.watch.stalled || code == CURLE_OPERATION_TIMEDOUT;
    result.detail = transfer.failure(code);
    return result;
  }
  result.outcome = Outcome::Completed;
  return result;
}

// ---- Batches of requests ---------------------------------------------------

// A batch's stall time-out, by libcurl's low-speed check: less than a byte a
// second over the stall time (rounded up to seconds) ends an attempt.
void set_batch_stall(CURL* curl, const RequestOptions& options) {
  const long stall_seconds = static_cast<long>((options.stall_timeout.count() + 999) / 1000);
  if (stall_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  }
}

using platform::http::PutVerdict;

struct Multi {
  CURLM* multi = curl_multi_init();
  ~Multi() {
    if (multi) curl_multi_cleanup(multi);
  }
};

// The scheduling a batch of PUTs and a batch of GETs share: the queue of
// items, the retries waiting for their time, the slots and the multi handle
// that drives them. `Derived` (the runner of one kind of request) provides
//   std::optional<BatchResult> prepare(Slot&, std::size_t index)
//     sets up a free slot's easy handle for an attempt of item `index`, or
//     ends the batch with the result it returns;
//   std::optional<BatchResult> finish(Slot&, CURLcode)
//     reads a finished attempt's answer and settles it;
//   static void release(Slot&)
//     lets go of what an attempt held once its handle left the multi handle.
// A Slot has `handle`, `busy` and `index`; a Batch has `urls`, `options`,
// `max_in_flight`, `on_answer`, `cancelled` and `now`.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
class BatchRun {
 public:
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  BatchResult run();

 protected:
  using End = typename BatchResult::End;

  explicit BatchRun(const Batch& batch) : batch_(batch) {
    const auto width = static_cast<std::size_t>(std::max(batch.max_in_flight, 1));
    for (std::size_t i = 0; i < width; ++i) slots_.push_back(std::make_unique<Slot>());
  }
  ~BatchRun() { abort_all(); }

  static BatchResult ended(End end, std::size_t index = 0, tarnix::Error error = {}) {
    BatchResult result;
    result.end = end;
    result.index = index;
    result.error = std::move(error);
    return result;
  }

  std::optional<BatchResult> settle(std::size_t index, const Answer& answer);

  const Batch& batch_;

 private:
  struct Retry {
    std::size_t index;
    Clock::time_point due;
  };

  Derived& derived() { return static_cast<Derived&>(*this); }
  // The time retries are due by: the batch's clock, else the steady one.
  Clock::time_point now() const { return batch_.now ? batch_.now() : Clock::now(); }
  std::optional<BatchResult> fill();
  std::optional<BatchResult> start(std::size_t index);
  std::optional<BatchResult> collect();
  Slot* free_slot();
  std::optional<std::size_t> take_due();
  int wait_ms();
  void abort_all();

  Multi multi_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::size_t next_ = 0;  // the first item never started
  std::vector<Retry> retries_;
  std::size_t in_flight_ = 0;
  std::size_t settled_ = 0;  // attempts handed to on_answer so far
};

template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
BatchResult BatchRun<Derived, Batch, Slot, Answer, BatchResult>::run() {
  if (!multi_.multi || std::any_of(slots_.begin(), slots_.end(),
                                   [](const auto& slot) { return slot->handle.curl == nullptr; }))
    return ended(End::Unavailable, 0, Error("cannot create a request"));
  const auto width = static_cast<long>(slots_.size());
  curl_multi_setopt(multi_.multi, CURLMOPT_MAX_HOST_CONNECTIONS, width);
  curl_multi_setopt(multi_.multi, CURLMOPT_MAXCONNECTS, width);
  for (;;) {
    if (batch_.cancelled && batch_.cancelled()) return ended(End::Cancelled);
    if (auto result = fill()) return *result;
    if (in_flight_ == 0 && retries_.empty() && next_ == batch_.urls.size())
      return ended(End::Finished);
    int running = 0;
    curl_multi_perform(multi_.multi, &running);
    const std::size_t settled = settled_;
    if (auto result = collect()) return *result;
    // An attempt that ended may have freed a slot, finished the batch or
    // led to its cancellation: look again before waiting.
    if (settled_ == settled) curl_multi_poll(multi_.multi, nullptr, 0, wait_ms(), nullptr);
  }
}

// Starts items while a slot is free: retries whose time has come first,
// then items never started, in index order.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
std::optional<BatchResult> BatchRun<Derived, Batch, Slot, Answer, BatchResult>::fill() {
  while (in_flight_ < slots_.size()) {
    std::optional<std::size_t> index = take_due();
    if (!index && next_ < batch_.urls.size()) index = next_++;
    if (!index) break;
    if (auto result = start(*index)) return result;
  }
  return std::nullopt;
}

// The retry due first among those whose time has come, out of the list.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
std::optional<std::size_t> BatchRun<Derived, Batch, Slot, Answer, BatchResult>::take_due() {
  const auto now = this->now();
  auto due = retries_.end();
  for (auto it = retries_.begin(); it != retries_.end(); ++it) {
    if (it->due <= now && (due == retries_.end() || it->due < due->due)) due = it;
  }
  if (due == retries_.end()) return std::nullopt;
  const std::size_t index = due->index;
  retries_.erase(due);
  return index;
}

// Sends an attempt of item `index` in a free slot; a URL that may not be
// requested, or a time-out that leaves no time, is answered RequestFailed
// without being sent.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
std::optional<BatchResult> BatchRun<Derived, Batch, Slot, Answer, BatchResult>::start(
    std::size_t index) {
  const std::string& url = batch_.urls[index];
  Answer refused;
  if (!allowed(url, batch_.options.allow_loopback_http, refused.detail)) {
    return settle(index, refused);
  }
  if (batch_.options.total_timeout.count() <= 0) {
    refused.detail = "total time-out";
    return settle(index, refused);
  }
  Slot* slot = free_slot();
  if (auto result = derived().prepare(*slot, index)) return result;
  slot->busy = true;
  slot->index = index;
  curl_easy_setopt(slot->handle.curl, CURLOPT_PRIVATE, slot);
  curl_multi_add_handle(multi_.multi, slot->handle.curl);
  ++in_flight_;
  return std::nullopt;
}

template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
Slot* BatchRun<Derived, Batch, Slot, Answer, BatchResult>::free_slot() {
  for (auto& slot : slots_) {
    if (!slot->busy) return slot.get();
  }
  return nullptr;  // never: start() runs only while fewer are in flight
}

// Hands every finished attempt on to be read and settled.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
std::optional<BatchResult> BatchRun<Derived, Batch, Slot, Answer, BatchResult>::collect() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_.multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Slot* slot = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
    const CURLcode code = message->data.result;
    curl_multi_remove_handle(multi_.multi, slot->handle.curl);
    Derived::release(*slot);
    slot->busy = false;
    --in_flight_;
    if (auto result = derived().finish(*slot, code)) return result;
  }
  return std::nullopt;
}

// Hands an attempt's answer to on_answer and does as its verdict says.
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
std::optional<BatchResult> BatchRun<Derived, Batch, Slot, Answer, BatchResult>::settle(
    std::size_t index, const Answer& answer) {
  ++settled_;
  const PutVerdict verdict = batch_.on_answer(index, answer);
  switch (verdict.kind) {
    case PutVerdict::Kind::Done:
      return std::nullopt;
    case PutVerdict::Kind::Retry:
      retries_.push_back({index, now() + std::max(verdict.delay, std::chrono::milliseconds(0))});
      return std::nullopt;
    case PutVerdict::Kind::Stop:
      return ended(End::Stopped, index);
  }
  return std::nullopt;
}

// How long to wait for the connections: not at all when an item can start
// now, else until the first retry is due, and never past 100 ms (the
// cancellation's poll).
template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
int BatchRun<Derived, Batch, Slot, Answer, BatchResult>::wait_ms() {
  constexpr std::chrono::milliseconds kPoll{100};
  if (in_flight_ >= slots_.size()) return static_cast<int>(kPoll.count());
  if (next_ < batch_.urls.size()) return 0;
  auto wait = kPoll;
  const auto now = this->now();
  for (const auto& retry : retries_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(retry.due - now);
    wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
  }
  return static_cast<int>(wait.count());
}

template <class Derived, class Batch, class Slot, class Answer, class BatchResult>
void BatchRun<Derived, Batch, Slot, Answer, BatchResult>::abort_all() {
  for (auto& slot : slots_) {
    if (!slot->busy) continue;
    curl_multi_remove_handle(multi_.multi, slot->handle.curl);
    Derived::release(*slot);
    slot->busy = false;
  }
  in_flight_ = 0;
}

// The head callback of both kinds of batch. A head's status line and its
// Retry-After go to the slot's `answer` (an interim 1xx head's give way to
// the final head's); the end of the final head sets the slot's `head_done`
// and calls `head_end`, whose false stops the transfer.
template <class Slot, bool (*head_end)(Slot&) = nullptr>
size_t on_batch_header(char* data, size_t size, size_t count, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const std::string_view line(data, size * count);
  if (const auto status = status_line(line)) {
    slot->answer.status = *status;
    slot->answer.retry_after.clear();
    slot->head_done = false;
  } else if (auto retry_after = header_value(line, "retry-after:")) {
    slot->answer.retry_after = std::move(*retry_after);
  } else if (is_head_end(line) && slot->answer.status >= 200) {
    slot->head_done = true;
    if constexpr (head_end != nullptr) {
      if (!head_end(*slot)) return 0;
    }
  }
  return line.size();
}

// ---- Batches of PUT uploads ----------------------------------------------

using platform::http::kPutAnswerBodyLimit;
using platform::http::PutAnswer;
using platform::http::PutBatch;
using platform::http::PutBatchResult;
using platform::http::PutBody;

// One place for an attempt in flight. Its easy handle serves the slot's
// attempts one after another; the connections they use stay in the multi
// handle's pool for whichever slot sends next.
struct Slot {
  Handle handle;
  bool busy = false;
  std::size_t index = 0;
  int fd = -1;
  std::int64_t size = 0;    // the body's length
  off_t start = 0;          // its first byte's offset in the file
  std::int64_t left = 0;    // body bytes still to send
  int read_errno = 0;       // the failed read's error number
  bool read_short = false;  // the file ended before its announced size
  HeaderList headers{nullptr, &curl_slist_free_all};
  PutAnswer answer;
  bool head_done = false;  // the final head arrived
  char error[CURL_ERROR_SIZE] = {};

  void close_body() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

size_t on_put_read(char* buffer, size_t size, size_t count, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const auto want = static_cast<size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size * count), slot->left));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(slot->fd, buffer, want);
    if (n > 0) {
      slot->left -= n;
      return static_cast<size_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      slot->read_errno = errno;
    } else {
      slot->read_short = true;
    }
    return CURL_READFUNC_ABORT;
  }
}

// libcurl sends a body again from its start when a kept connection turned
// out closed before the answer: the file is read again from there.
int on_put_seek(void* user, curl_off_t offset, int origin) {
  auto* slot = static_cast<Slot*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > slot->size) return CURL_SEEKFUNC_CANTSEEK;
  if (::lseek(slot->fd, slot->start + static_cast<off_t>(offset), SEEK_SET) < 0)
    return CURL_SEEKFUNC_CANTSEEK;
  slot->left = slot->size - offset;
  slot->read_short = false;
  return CURL_SEEKFUNC_OK;
}

size_t on_put_write(char* data, size_t size, size_t count, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const size_t length = size * count;
  std::string& body = slot->answer.body;
  if (slot->head_done && body.size() < kPutAnswerBodyLimit)
    body.append(data, std::min(length, kPutAnswerBodyLimit - body.size()));
  return length;  // the rest is read and dropped
}

// One batch's run of PUTs: each attempt sends an item's body from its file.
class PutRun : public BatchRun<PutRun, PutBatch, Slot, PutAnswer, PutBatchResult> {
 public:
  explicit PutRun(const PutBatch& batch) : BatchRun(batch) {}

 private:
  friend BatchRun;

  std::optional<PutBatchResult> prepare(Slot& slot, std::size_t index);
  std::optional<PutBatchResult> finish(Slot& slot, CURLcode code);
  void configure(Slot& slot, const std::string& url, PutBody& body);
  static void release(Slot& slot) { slot.close_body(); }
};

// Opens item `index`'s body for the slot; a body that cannot be opened ends
// the batch.
std::optional<PutBatchResult> PutRun::prepare(Slot& slot, std::size_t index) {
  auto body = batch_.open(index);
  if (!body) return ended(End::OpenFailed, index, std::move(body).error());
  configure(slot, batch_.urls[index], *body);
  return std::nullopt;
}

void PutRun::configure(Slot& slot, const std::string& url, PutBody& body) {
  CURL* curl = slot.handle.curl;
  curl_easy_reset(curl);
  slot.fd = body.fd;
  slot.size = std::max<std::int64_t>(body.size, 0);
  slot.start = std::max<off_t>(::lseek(body.fd, 0, SEEK_CUR), 0);
  slot.left = slot.size;
  slot.read_errno = 0;
  slot.read_short = false;
  slot.answer = PutAnswer();
  slot.head_done = false;
  slot.error[0] = '\0';
  // "Expect:" keeps libcurl from waiting for a 100 Continue before a body.
  body.headers.emplace_back("Expect:");
  slot.headers = header_list_of(batch_.options.headers, body.headers);
  set_common_options(curl, batch_.options, batch_.options.total_timeout, slot.headers.get(),
                     slot.error);
  set_batch_stall(curl, batch_.options);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(slot.left));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_put_read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &slot);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_put_seek);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &slot);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_batch_header<Slot>);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &slot);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_put_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &slot);
}

// A finished attempt: a failed read of its body ends the batch, else its
// answer goes to on_answer.
std::optional<PutBatchResult> PutRun::finish(Slot& slot, CURLcode code) {
  if (slot.read_errno != 0) {
    return ended(End::ReadFailed, slot.index,
                 tarnix::Error::io(slot.read_errno, "read failed", "read failed"));
  }
  if (slot.read_short) {
    return ended(
        End::ReadFailed, slot.index,
        tarnix::Error(tarnix::ErrorKind::Conflict, "the file ended before its announced size"));
  }
  PutAnswer answer = std::move(slot.answer);
  if (code == CURLE_OK) {
    answer.outcome = Outcome::Completed;
  } else {
    answer.outcome = slot.head_done ? Outcome::BodyFailed : Outcome::RequestFailed;
    answer.detail = slot.error[0] ? slot.error : curl_easy_strerror(code);
    if (!slot.head_done) answer = PutAnswer{Outcome::RequestFailed, 0, {}, {}, answer.detail};
    answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  return settle(slot.index, answer);
}

PutBatchResult put_batch(const PutBatch& batch) {
  global_init();
  PutRun run(batch);
  return run.run();
}

// ---- Batches of GET downloads ----------------------------------------------

using platform::http::GetAnswer;
using platform::http::GetBatch;
using platform::http::GetBatchResult;

// One place for a GET in flight, as a PUT's Slot is.
struct GetSlot {
  Handle handle;
  const GetBatch* batch = nullptr;
  bool busy = false;
  std::size_t index = 0;
  HeaderList headers{nullptr, &curl_slist_free_all};
  GetAnswer answer;
  bool head_done = false;  // the final head arrived
  char error[CURL_ERROR_SIZE] = {};
};

// The end of a GET's final head: its status and announced length go to
// the batch's on_head, whose false stops the transfer.
bool on_get_head_end(GetSlot& slot) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(slot.handle.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
    length = -1;
  if (slot.batch->on_head &&
      !slot.batch->on_head(slot.index, slot.answer.status, static_cast<std::int64_t>(length))) {
    slot.answer.stopped = true;
    return false;
  }
  return true;
}

constexpr curl_write_callback on_get_header = on_batch_header<GetSlot, on_get_head_end>;

size_t on_get_write(char* data, size_t size, size_t count, void* user) {
  auto* slot = static_cast<GetSlot*>(user);
  const size_t length = size * count;
  if (!slot->head_done) return length;
  if (slot->answer.stopped) return 0;
  if (slot->batch->on_body &&
      !slot->batch->on_body(slot->index,
                            std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
    slot->answer.stopped = true;
    return 0;
  }
  return length;
}

// One batch's run of GETs: each attempt hands an item's head and body to
// the batch's callbacks.
class GetRun : public BatchRun<GetRun, GetBatch, GetSlot, GetAnswer, GetBatchResult> {
 public:
  explicit GetRun(const GetBatch& batch) : BatchRun(batch) {}

 private:
  friend BatchRun;

  std::optional<GetBatchResult> prepare(GetSlot& slot, std::size_t index);
  std::optional<GetBatchResult> finish(GetSlot& slot, CURLcode code);
  static void release(GetSlot&) {}  // nothing of a body is held here
};

std::optional<GetBatchResult> GetRun::prepare(GetSlot& slot, std::size_t index) {
  std::vector<std::string> own;
  if (batch_.on_start) own = batch_.on_start(index);
  CURL* curl = slot.handle.curl;
  curl_easy_reset(curl);
  slot.batch = &batch_;
  slot.answer = GetAnswer();
  slot.head_done = false;
  slot.error[0] = '\0';
  slot.headers = header_list_of(batch_.options.headers, own);
  set_common_options(curl, batch_.options, batch_.options.total_timeout, slot.headers.get(),
                     slot.error);
  set_batch_stall(curl, batch_.options);
  curl_easy_setopt(curl, CURLOPT_URL, batch_.urls[index].c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_get_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &slot);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_get_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &slot);
  return std::nullopt;
}

// A finished attempt's answer, to on_answer: one the caller stopped counts
// as completed.
std::optional<GetBatchResult> GetRun::finish(GetSlot& slot, CURLcode code) {
  GetAnswer answer = std::move(slot.answer);
  if (answer.stopped) {
    answer.outcome = Outcome::Completed;
  } else if (code == CURLE_OK) {
    answer.outcome = Outcome::Completed;
  } else {
    answer.outcome = slot.head_done ? Outcome::BodyFailed : Outcome::RequestFailed;
    answer.detail = slot.error[0] ? slot.error : curl_easy_strerror(code);
    if (!slot.head_done) {
      answer.status = 0;
      answer.retry_after.clear();
    }
    answer.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  }
  return settle(slot.index, answer);
}

GetBatchResult get_batch(const GetBatch& batch) {
  global_init();
  GetRun run(batch);
  return run.run();
}

std::optional<platform::http::UrlParts> parse_url(const std::string& text) {
  UrlHandle parsed;
  if (!parsed.url ||
      curl_url_set(parsed.url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // The part's text, empty when the URL has none.
  const auto part = [&](CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(parsed.url, which, &value, 0) != CURLUE_OK || value == nullptr)
      return std::string();
    std::string out(value);
    curl_free(value);
    return out;
  };
  platform::http::UrlParts parts;
  parts.url = part(CURLUPART_URL);
  parts.scheme = part(CURLUPART_SCHEME);
  parts.host = part(CURLUPART_HOST);
  parts.user = part(CURLUPART_USER);
  parts.password = part(CURLUPART_PASSWORD);
  parts.path = part(CURLUPART_PATH);
  return parts;
}

// TARNIX_PLUGIN_VERSION: the project version, set by the build for the plugins
// and the loader alone.
const Table kTable{
    {plugin::kAbi, TARNIX_PLUGIN_VERSION}, &get, &parse_url, &put_batch, &get_batch, &exchange};

}  // namespace

}  // namespace tarnix::platform::plugins::http

extern "C" __attribute__((visibility("default"))) const void* tarnix_http_plugin() {
  return &tarnix::platform::plugins::http::kTable;
}
