/*
 * Checks a caller's request, sends it through the platform's exchange and gathers the answer in
 * memory under a byte limit. The address, the method and the headers are checked before the
 * exchange starts, so a refused request sends nothing. During the exchange a head callback and a
 * body callback fill one shared answer and may end the reading by returning false. Afterwards the
 * too-large flag, cancellation and the outcome are tested in that order, and the first that
 * applies decides how the answer ends.
 */
#include "library/cloud/api_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string_view>

#include "platform/http.h"

namespace tarnix::library::cloud {

namespace {

namespace http = ::tarnix::platform::http;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for a negative value other
  // than EOF.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_token_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether `url` lies under one of `bases`: a base, then "/" and a path with
// no "." or ".." segment, no "#", no white space, control character or
// backslash.
bool under_allowed_base(std::string_view url, const std::vector<std::string>& bases) {
  for (const unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '#') return false;
  }
  const auto base = std::find_if(bases.begin(), bases.end(), [&](const std::string& b) {
    // The "/" must follow the base directly: a base ending in host "h" matches "h/x" but not
    // "h.other/x", which merely shares its prefix. The size test keeps the index in range.
    return !b.empty() && url.size() > b.size() && url.starts_with(b) && url[b.size()] == '/';
  });
  if (base == bases.end()) return false;
  std::string_view path = url.substr(base->size());
  // Segments are judged without the query, so "/a?p=/../b" passes as "/a".
  path = path.substr(0, path.find('?'));
  while (!path.empty()) {
    // The path starts with "/" on each pass: "/a/../b" yields "a", then "..", and is refused.
    path.remove_prefix(1);  // the "/"
    const auto end = path.find('/');
    const auto segment = path.substr(0, end);
    if (segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end);
  }
  return true;
}

bool method_allowed(std::string_view method) {
  static constexpr std::array<std::string_view, 5> kMethods{"GET", "POST", "PUT", "PATCH",
                                                            "DELETE"};
  return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// The request headers the client sets itself, or that would change how the
// request travels.
bool header_reserved(const std::string& lower_name) {
  static constexpr std::array<std::string_view, 9> kReserved{
      "host", "content-length", "transfer-encoding", "connection", "accept-encoding", "expect",
      "te",   "upgrade",        "keep-alive"};
  return lower_name.starts_with("proxy-") ||
         std::find(kReserved.begin(), kReserved.end(), lower_name) != kReserved.end();
}

Result<void> check_header(const std::string& name, const std::string& value) {
  // std::all_of is true for an empty range, so an empty name needs its own test.
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      }))
    return Err(ErrorKind::InvalidInput, "无效的请求头名称");
  if (header_reserved(lower_ascii(name)))
    return Err(ErrorKind::InvalidInput, "请求头不能由调用方设置: " + name);
  if (std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Tab is the one control character let through; a CR or LF would end the header line and
        // begin another.
        return (u < 0x20 && u != '\t') || u == 0x7f;
      }))
    return Err(ErrorKind::InvalidInput, "请求头的值含有控制字符: " + name);
  return {};
}

// The headers that describe the body as it travelled, not as handed back.
bool transport_header(const std::string& name) {
  const std::string lower = lower_ascii(name);
  return lower == "content-encoding" || lower == "content-length" || lower == "transfer-encoding";
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}
bool is_redirect_status(long status) {
  return status >= 300 && status <= 399;
}

}  // namespace

Result<ApiAnswer> send_api_request(const ApiRequest& request) {
  if (!under_allowed_base(request.url, request.allowed_base_urls))
    return Err(ErrorKind::Refused, "云端地址不在允许范围内: " + request.url);
  if (!method_allowed(request.method))
    return Err(ErrorKind::InvalidInput, "不支持的请求方法: " + request.method);
  http::Exchange exchange;
  exchange.method = request.method;
  exchange.url = request.url;
  exchange.body = request.body;
  exchange.has_body = request.has_body;
  exchange.decode_content = true;
  exchange.head_timeout = request.head_timeout;
  exchange.cancelled = request.cancelled;
  auto& options = exchange.options;
  options.connect_timeout = request.head_timeout;
  // Time the head leaves unused passes to the body: the defaults give 4,000 + 120,000 = 124,000 ms
  // in all.
  options.total_timeout = request.head_timeout + request.body_timeout;
  options.stall_timeout = request.stall_timeout;
  options.follow_redirects = false;
  options.allow_loopback_http = true;
  options.ca_file = request.ca_file;
  for (const auto& [name, value] : request.headers) {
    TARNIX_CHECK(check_header(name, value));
    options.headers.push_back(name + ": " + value);
  }
  // check_header refuses this name from the caller, so the list holds it once.
  options.headers.emplace_back("Accept-Encoding: identity");

  const std::uint64_t max_bytes = std::min(request.max_bytes, kMaxApiAnswerBytes);
  ApiAnswer answer;
  bool too_large = false;
  const auto on_head = [&](const http::ExchangeHead& head) {
    answer.status = head.status;
    for (const auto& [name, value] : head.headers) {
      if (!transport_header(name)) answer.headers.emplace_back(name, value);
    }
    if (is_redirect_status(head.status)) return false;
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    if (is_success(head.status) && head.content_length >= 0 &&
        static_cast<std::uint64_t>(head.content_length) > max_bytes) {
      too_large = true;
      return false;
    }
    return true;
  };
  const auto on_body = [&](std::span<const std::uint8_t> chunk) {
    // The stored body never exceeds max_bytes, so this cannot wrap. With a limit of 10 and 8 bytes
    // held, a 2-byte chunk fits; a 3-byte one makes a 2xx answer too large, while another status
    // keeps 2 of its bytes.
    const std::uint64_t room = max_bytes - answer.body.size();
    if (chunk.size() > room) {
      if (is_success(answer.status)) {
        too_large = true;
      } else {
        answer.body.append(reinterpret_cast<const char*>(chunk.data()), room);
        answer.complete = false;
      }
      return false;
    }
    answer.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  const http::ExchangeResult result = http::exchange(exchange, on_head, on_body);
  // Tested before the exchange's own result, because the callbacks set this flag when they end the
  // reading; the partial body is dropped.
  if (too_large) {
    answer.end = ApiRequestEnd::TooLarge;
    answer.body.clear();
    return answer;
  }
  if (result.cancelled) {
    answer.end = ApiRequestEnd::Cancelled;
    return answer;
  }
  if (result.outcome != http::Outcome::Completed) {
    answer.end = result.timed_out ? ApiRequestEnd::TimedOut : ApiRequestEnd::Unanswered;
    answer.detail = result.detail;
    answer.body.clear();
    return answer;
  }
  answer.status = result.status;
  return answer;
}

}  // namespace tarnix::library::cloud
