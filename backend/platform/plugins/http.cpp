#include "platform/plugins/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>
#include <string_view>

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

// Whether `url` may be requested: https always, http only to loopback when allowed.
bool allowed(const std::string& url, bool allow_loopback_http, std::string& why) {
  UrlHandle parsed;
  if (!parsed.url || curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "invalid URL";
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  const bool ok_parts = curl_url_get(parsed.url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                        curl_url_get(parsed.url, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const std::string s = ok_parts ? lower(scheme) : "";
  const std::string h = ok_parts ? lower(host) : "";
  curl_free(scheme);
  curl_free(host);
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

// One hop's state, shared with libcurl's callbacks.
struct Hop {
  CURL* curl = nullptr;
  const HeadSink* on_head = nullptr;
  const BodySink* on_body = nullptr;
  long status = 0;
  std::string location;
  bool follow_redirects = true;
  bool head_done = false;  // the final (non-redirect) head arrived
  bool redirect = false;
  bool stopped = false;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx or at the start).
    const auto space = line.find(' ');
    hop->status =
        space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
    hop->location.clear();
    return line.size();
  }
  if (line.size() > 9 && lower(line.substr(0, 9)) == "location:") {
    auto value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    hop->location = std::string(value);
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (hop->status >= 100 && hop->status < 200) return line.size();
    if (hop->follow_redirects && is_redirect(hop->status) && !hop->location.empty()) {
      hop->redirect = true;
      return line.size();
    }
    hop->head_done = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
      length = -1;
    if (hop->on_head && *hop->on_head &&
        !(*hop->on_head)(hop->status, static_cast<std::int64_t>(length))) {
      hop->stopped = true;
      return 0;
    }
  }
  return line.size();
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t length = size * count;
  if (!hop->head_done) return length;  // a redirect's body
  if (hop->stopped) return 0;
  if (hop->on_body && *hop->on_body &&
      !(*hop->on_body)(std::span(reinterpret_cast<const std::uint8_t*>(data), length))) {
    hop->stopped = true;
    return 0;
  }
  return length;
}

Result get(const std::string& url, const RequestOptions& options, const HeadSink& on_head,
           const BodySink& on_body) {
  global_init();
  Result result;
  const auto deadline = Clock::now() + options.total_timeout;
  std::string current = url;
  for (int hops = 0;; ++hops) {
    std::string why;
    if (!allowed(current, options.allow_loopback_http, why)) {
      result.detail = why;
      return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.detail = "total time-out";
      return result;
    }
    Handle handle;
    if (!handle.curl) {
      result.detail = "cannot create a request";
      return result;
    }
    CURL* curl = handle.curl;
    Hop hop;
    hop.curl = curl;
    hop.on_head = &on_head;
    hop.on_body = &on_body;
    hop.follow_redirects = options.follow_redirects;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR,
                     options.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(options.connect_timeout, left).count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    const long stall_seconds = static_cast<long>((options.stall_timeout.count() + 999) / 1000);
    if (stall_seconds > 0) {
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    }
    if (!options.user_agent.empty())
      curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, nullptr);
    struct curl_slist* headers = nullptr;
    for (const auto& header : options.headers) headers = curl_slist_append(headers, header.c_str());
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
        headers, &curl_slist_free_all);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(curl);
    if (hop.stopped) {
      result.outcome = Outcome::Completed;
      result.status = hop.status;
      result.stopped = true;
      return result;
    }
    if (code != CURLE_OK) {
      result.outcome = hop.head_done ? Outcome::BodyFailed : Outcome::RequestFailed;
      result.status = hop.head_done ? hop.status : 0;
      result.detail = error[0] ? error : curl_easy_strerror(code);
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
    result.status = hop.status;
    return result;
  }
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
const Table kTable{{plugin::kAbi, TARNIX_PLUGIN_VERSION}, &get, &parse_url};

}  // namespace

}  // namespace tarnix::platform::plugins::http

extern "C" __attribute__((visibility("default"))) const void* tarnix_http_plugin() {
  return &tarnix::platform::plugins::http::kTable;
}
