/*
 * Sends the page's API requests and packs each answer into one block of bytes. The arguments are
 * read and checked first, then the request id is registered with the shared CloudBlobUploads,
 * whose flag the running request polls and the cancel command reaches by the same id. Timeouts and
 * cancellation travel inside a normal answer, while refused arguments come back as errors.
 */
#include "commands/cloud/api_request.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "library/cloud/transfer_limits.h"

namespace tarnix::commands::cloud {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using library::cloud::ApiRequestEnd;
using library::cloud::without_trailing_slashes;

constexpr std::uint64_t kDayMs = 24ull * 3600 * 1000;

// Zero becomes 1 ms, so it never means "no limit", and anything above a day becomes 86,400,000 ms.
// The clamp comes before the conversion to a signed duration, which a huge value could overflow.
std::chrono::milliseconds duration_arg(std::uint64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1, kDayMs));
}

Result<ApiRequestArgs> read_api_request_args(const Invocation& inv) {
  ApiRequestArgs args;
  auto& request = args.request;
  TARNIX_TRY(args.request_id, inv.arg<std::string>("requestId"));
  // The id is the key for begin, cancel and end, so an empty one is refused before anything is
  // registered.
  if (args.request_id.empty()) return Err(ErrorKind::InvalidInput, "empty requestId");
  TARNIX_TRY(request.method, inv.arg<std::string>("method"));
  TARNIX_TRY(request.url, inv.arg<std::string>("url"));
  TARNIX_TRY(const auto headers, inv.arg<std::vector<std::vector<std::string>>>("headers"));
  for (const auto& pair : headers) {
    // The inner lists can have any length; without this check pair[1] could read past the end.
    if (pair.size() != 2) return Err(ErrorKind::InvalidInput, "a header is a name and a value");
    request.headers.emplace_back(pair[0], pair[1]);
  }
  TARNIX_TRY(const auto timeout_ms, inv.arg<std::uint64_t>("timeoutMs"));
  TARNIX_TRY(const auto stall_ms, inv.arg<std::uint64_t>("stallTimeoutMs"));
  TARNIX_TRY(const auto total_ms, inv.arg<std::uint64_t>("totalTimeoutMs"));
  TARNIX_TRY(request.max_bytes, inv.arg<std::uint64_t>("maxBytes"));
  request.head_timeout = duration_arg(timeout_ms);
  request.stall_timeout = duration_arg(stall_ms);
  request.body_timeout = duration_arg(total_ms);
  // has_body keeps a body that is present but empty apart from no body at all.
  if (const auto* body = inv.raw_body()) {
    request.body.assign(body->begin(), body->end());
    request.has_body = true;
  }
  return args;
}

// These names are part of the answer the page reads, so changing one changes the interface. The
// final return covers a value outside the enumeration.
std::string_view end_name(ApiRequestEnd end) {
  switch (end) {
    case ApiRequestEnd::Answered:
      return "answered";
    case ApiRequestEnd::TooLarge:
      return "tooLarge";
    case ApiRequestEnd::TimedOut:
      return "timedOut";
    case ApiRequestEnd::Unanswered:
      return "unanswered";
    case ApiRequestEnd::Cancelled:
      return "cancelled";
  }
  return "unanswered";
}

Json framed_answer(const library::cloud::ApiAnswer& answer) {
  Json headers = Json::array();
  for (const auto& [name, value] : answer.headers) headers.push_back(Json::array({name, value}));
  // Header values and details may hold bytes that are not valid UTF-8. The replace handler
  // substitutes them, where the default handler would throw.
  const std::string head = Json{
      {"end", end_name(answer.end)},
      {"status", answer.status},
      {"headers", std::move(headers)},
      {"complete", answer.complete},
      {"detail",
       answer.detail}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4 + head.size() + answer.body.size());
  // Counts bytes, not characters, and must be taken from the finished text. A head of 300 bytes
  // (0x12C) is written as 00 00 01 2C.
  const auto length = static_cast<std::uint32_t>(head.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  bytes.insert(bytes.end(), head.begin(), head.end());
  bytes.insert(bytes.end(), answer.body.begin(), answer.body.end());
  return json::byte_answer(std::move(bytes));
}

// The authority of `url` ("host:port" as written), empty when it has none.
std::string host_of(std::string_view url) {
  // After the scheme, "h:80/v1?q" yields "h:80"; with no '/', '?' or '#' the whole rest is taken.
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  url.remove_prefix(scheme_end + 3);
  return std::string(url.substr(0, url.find_first_of("/?#")));
}

// A call's line: its lane ("picture", else "api") and its URL's host.
ipc::Dispatcher::WaitingLine line_of(const Invocation& inv) {
  ipc::Dispatcher::WaitingLine line;
  const auto lane = inv.opt<std::string>("lane");
  // An absent, unreadable or unknown lane falls back to "api". Errors are swallowed here because
  // choosing a line cannot fail; a bad URL leaves the host empty and is reported when the handler
  // reads its arguments.
  line.lane = lane && lane->value_or("") == "picture" ? "picture" : "api";
  if (const auto url = inv.arg<std::string>("url")) line.host = host_of(*url);
  return line;
}

}  // namespace

Result<Json> send_cloud_api_request(sync::CloudBlobUploads& transfers, ApiRequestArgs args) {
  auto& request = args.request;
  for (const auto& base : transfers.base_urls())
    request.allowed_base_urls.push_back(without_trailing_slashes(base));
  TARNIX_TRY(const auto cancelled, transfers.begin(args.request_id));
  // No flag means the id was cancelled before the request began, so nothing is sent. This path
  // returns before Running exists and so does not call end().
  if (!cancelled) {
    library::cloud::ApiAnswer answer;
    answer.end = ApiRequestEnd::Cancelled;
    return framed_answer(answer);
  }
  struct Running {
    sync::CloudBlobUploads& transfers;
    const std::string& id;
    // Frees the id on every later exit, including the early return when sending fails. The
    // reference stays valid because `args` outlives this local.
    ~Running() { transfers.end(id); }
  } running{transfers, args.request_id};
  // The lambda holds its own copy of the flag handle, so the request can poll it while
  // cancel_cloud_api_request runs.
  request.cancelled = [cancelled] { return cancelled->load(); };
  TARNIX_TRY(const auto answer, library::cloud::send_api_request(request));
  return framed_answer(answer);
}

void register_api_request_commands(ipc::Dispatcher& d) {
  d.add_waiting(
      "send_cloud_api_request",
      [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto args, read_api_request_args(inv));
        TARNIX_TRY(auto transfers, inv.state<sync::CloudBlobUploads>("blobUploads"));
        return send_cloud_api_request(*transfers, std::move(args));
      },
      line_of);

  d.add("cancel_cloud_api_request", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto request_id, inv.arg<std::string>("requestId"));
    TARNIX_TRY(auto transfers, inv.state<sync::CloudBlobUploads>("blobUploads"));
    transfers->cancel(request_id);
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::cloud
