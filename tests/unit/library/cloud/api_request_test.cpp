// The interface's API requests sent by the backend, against a loopback
// server: the answer is read no further than its limit, decoded bytes
// counted (a small compressed answer that inflates past the limit ends
// TooLarge at once, the limit all it ever held), a redirect is handed back
// and not followed, time-outs and cancellation end the request, and nothing
// goes to an address outside the allowed base URLs or with a header the
// client sets itself. A request without a body that a front end expects one
// on says its length; the stall time-out means no byte for that long; calls
// one after another to one host keep their connection and TLS session.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/cloud/api_request.h"
#include "support/https_server.h"

namespace tarnix::library::cloud {
namespace {

using std::chrono::milliseconds;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;

constexpr std::uint64_t kMiB = 1024 * 1024;

// `size` spaces gzip-compressed (a few KiB per MiB).
std::string gzip_of_spaces(std::size_t size) {
  // Zeroed fields make zlib use its own allocator. Adding 16 to the window bits selects the gzip
  // format, which the Content-Encoding header of the answers promises.
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // One piece is fed again and again, so the uncompressed text is never held whole: 256 MiB goes
  // through as 4096 pieces of 64 KiB.
  const std::string piece(64 * 1024, ' ');
  std::string out;
  std::vector<unsigned char> buffer(64 * 1024);
  for (std::size_t sent = 0; sent < size; sent += piece.size()) {
    // The last piece must carry Z_FINISH, or the gzip trailer is missing and the stream is
    // incomplete. For a size of 1000 the first piece is also the last, with 1000 bytes of it used.
    // The size must be above 0, since otherwise the loop does not run and nothing is written.
    const bool last = sent + piece.size() >= size;
    // The cast is there for the type of next_in; deflate reads its input and does not write to it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(std::min(piece.size(), size - sent));
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room. Stopping after one call could lose compressed bytes.
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

HttpResponse answer_of(int status, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

std::string header_of(const ApiAnswer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    std::string lower = key;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) return value;
  }
  return "<none>";
}

class ApiRequestTest : public ::testing::Test {
 protected:
  // A GET that would succeed against a willing server, with generous limits. A test lowers the one
  // limit it is about, so that the others cannot be what ended the request. The path has to begin
  // with a slash to fall under the allowed base.
  ApiRequest request_for(const HttpsServer& server, const std::string& path) {
    ApiRequest request;
    request.method = "GET";
    request.url = server.origin() + "/api" + path;
    request.allowed_base_urls = {server.origin() + "/api"};
    request.head_timeout = milliseconds(5'000);
    request.stall_timeout = milliseconds(5'000);
    request.body_timeout = milliseconds(20'000);
    request.max_bytes = kMiB;
    return request;
  }
};

TEST_F(ApiRequestTest, AnAnswerIsReadNoFurtherThanItsLimitDecodedOrNot) {
  const std::string small = "{\"items\":[]}";
  const std::string bomb = gzip_of_spaces(256 * kMiB);
  // The compressed bytes alone stay below the limit of 1 MiB, so a TooLarge can come only from
  // counting decoded bytes.
  ASSERT_LT(bomb.size(), kMiB);
  HttpsServer server(
      [&](const HttpRequest& request) {
        if (request.target == "/api/bomb")
          return answer_of(200, bomb,
                           {{"Content-Encoding", "gzip"}, {"Content-Type", "application/json"}});
        if (request.target == "/api/small-gzip") {
          HttpResponse response =
              answer_of(200, gzip_of_spaces(1000), {{"Content-Encoding", "gzip"}});
          return response;
        }
        if (request.target == "/api/declared") {
          HttpResponse response;
          // Twice the limit with its length stated, so the client could refuse it from the head.
          // The next target sends as much without a length, where the excess shows only by
          // counting.
          response.generated_size = 2 * kMiB;
          return response;
        }
        if (request.target == "/api/undeclared") {
          HttpResponse response;
          response.generated_size = 2 * kMiB;
          response.no_length = true;
          return response;
        }
        if (request.target == "/api/over-ceiling") {
          HttpResponse response;
          // One byte over the backend's ceiling, the smallest answer that must fail whatever limit
          // the caller sets.
          response.generated_size = kMaxApiAnswerBytes + 1;
          return response;
        }
        if (request.target == "/api/error-page")
          return answer_of(500, std::string(2 * kMiB, '<'), {{"Content-Type", "text/html"}});
        return answer_of(200, small,
                         {{"Content-Type", "application/json"}, {"X-Request-Id", "r-1"}});
      },
      /*tls=*/false);

  const auto started = std::chrono::steady_clock::now();
  const auto bombed = send_api_request(request_for(server, "/bomb"));
  ASSERT_TRUE(bombed) << bombed.error().text();
  EXPECT_EQ(bombed->end, ApiRequestEnd::TooLarge);
  // What was decoded before the limit was reached is thrown away, so a caller cannot take a cut
  // answer for a whole one.
  EXPECT_TRUE(bombed->body.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_FALSE(server.requests().empty());
  // The client asks for an uncompressed answer. This server compresses anyway, so decoding must
  // work without having been requested.
  EXPECT_EQ(server.requests().front().headers.at("accept-encoding"), "identity");

  const auto decoded = send_api_request(request_for(server, "/small-gzip"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->end, ApiRequestEnd::Answered);
  EXPECT_EQ(decoded->body, std::string(1000, ' '));
  // Both headers described the compressed bytes. Passed on beside 1000 decoded bytes they would
  // mislead the caller, so they are removed.
  EXPECT_EQ(header_of(*decoded, "content-encoding"), "<none>");
  EXPECT_EQ(header_of(*decoded, "content-length"), "<none>");

  for (const char* path : {"/declared", "/undeclared"}) {
    const auto big = send_api_request(request_for(server, path));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->end, ApiRequestEnd::TooLarge) << path;
  }

  // The caller's limit has a ceiling of the backend's own.
  ApiRequest unbounded = request_for(server, "/over-ceiling");
  // The largest value the field can hold. Code that adds to this limit would overflow, so it has
  // to be lowered to the ceiling first.
  unbounded.max_bytes = std::numeric_limits<std::uint64_t>::max();
  const auto over = send_api_request(unbounded);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->end, ApiRequestEnd::TooLarge);

  // An error answer keeps its status and the first bytes up to the limit.
  const auto error_page = send_api_request(request_for(server, "/error-page"));
  ASSERT_TRUE(error_page);
  EXPECT_EQ(error_page->end, ApiRequestEnd::Answered);
  EXPECT_EQ(error_page->status, 500);
  // A successful answer of 2 MiB would be TooLarge, but an error page is cut to 1 MiB and handed
  // over. This flag is how the caller learns that the rest is missing.
  EXPECT_FALSE(error_page->complete);
  EXPECT_EQ(error_page->body.size(), kMiB);

  const auto plain = send_api_request(request_for(server, "/list"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->end, ApiRequestEnd::Answered);
  EXPECT_EQ(plain->status, 200);
  EXPECT_TRUE(plain->complete);
  EXPECT_EQ(plain->body, small);
  EXPECT_EQ(header_of(*plain, "x-request-id"), "r-1");
}

TEST_F(ApiRequestTest, TheRequestGoesAsGivenAndARedirectIsHandedBackNotFollowed) {
  HttpsServer server(
      [](const HttpRequest& request) {
        if (request.target == "/api/moved")
          return answer_of(302, "", {{"Location", "/api/elsewhere"}});
        // Echoes method and body, so the answer itself shows what arrived.
        return answer_of(201, request.method + " " + request.body);
      },
      /*tls=*/false);
  ApiRequest post = request_for(server, "/things?x=1");
  post.method = "PATCH";
  post.body = "{\"name\":\"n\"}";
  // This flag, not the text of the body, says that there is one: an empty body can be sent on
  // purpose.
  post.has_body = true;
  post.headers = {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer t"},
                  {"Accept-Language", "en-US"}};
  const auto sent = send_api_request(post);
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(sent->status, 201);
  EXPECT_EQ(sent->body, "PATCH {\"name\":\"n\"}");
  const auto seen = server.requests().back();
  EXPECT_EQ(seen.target, "/api/things?x=1");
  // The server's record is looked up by lower-case names, although the header was given as
  // "Authorization".
  EXPECT_EQ(seen.headers.at("authorization"), "Bearer t");
  EXPECT_EQ(seen.headers.at("accept-language"), "en-US");

  const auto moved = send_api_request(request_for(server, "/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->end, ApiRequestEnd::Answered);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(header_of(*moved, "location"), "/api/elsewhere");
  // The last request the server saw is still the first target, so the client did not go on to the
  // new location.
  EXPECT_EQ(server.requests().back().target, "/api/moved");
}

TEST_F(ApiRequestTest, NothingGoesOutsideTheAllowedBaseUrlsOrWithAHeaderTheClientSets) {
  HttpsServer server([](const HttpRequest&) { return answer_of(200, "{}"); }, /*tls=*/false);
  const std::string base = server.origin() + "/api";
  // In order: a path beside the base, the base with nothing after it, a longer name that merely
  // starts like the base, two paths with dot segments, a fragment, a space, and another host. In
  // the last one the text before the @ is user information, so the host is example.com although
  // the address starts like the loopback server's.
  for (const std::string& url : std::vector<std::string>{
           server.origin() + "/other", base, base + "x/list", base + "/../admin", base + "/a/./b",
           base + "/a#frag", base + "/a b", "http://example.com/api/list",
           "http://127.0.0.1:" + std::to_string(server.port()) + "@example.com/api/list"}) {
    ApiRequest request = request_for(server, "/list");
    request.url = url;
    const auto refused = send_api_request(request);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind(), ErrorKind::Refused) << url;
  }
  // Three of these the client sets itself, and Proxy-Authorization is meant for a proxy. The line
  // break in X-Ok would start a second header of the caller's making, and a name with a space is
  // not a valid header name. These end as InvalidInput, while a bad address ends as Refused.
  for (const auto& header :
       std::vector<std::pair<std::string, std::string>>{{"Host", "example.com"},
                                                        {"Accept-Encoding", "gzip"},
                                                        {"Content-Length", "3"},
                                                        {"X-Ok", "a\r\nInjected: 1"},
                                                        {"Bad Name", "v"},
                                                        {"Proxy-Authorization", "x"}}) {
    ApiRequest request = request_for(server, "/list");
    request.headers = {header};
    const auto refused = send_api_request(request);
    ASSERT_FALSE(refused) << header.first;
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidInput) << header.first;
  }
  ApiRequest request = request_for(server, "/list");
  // CONNECT asks for a tunnel rather than a resource, so it is refused even with an allowed
  // address.
  request.method = "CONNECT";
  EXPECT_FALSE(send_api_request(request));
  // Covers the 16 requests above, nine addresses, six headers and one method: the checks come
  // before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ApiRequestTest, ALateHeadAStalledBodyAndACancellationEndTheRequest) {
  HttpsServer server(
      [](const HttpRequest& request) {
        HttpResponse response;
        response.body = "[";
        if (request.target == "/api/silent") response.never_answer = true;
        if (request.target == "/api/stalled") response.stall_after_head = true;
        return response;
      },
      /*tls=*/false);
  ApiRequest silent = request_for(server, "/silent");
  // The stall limit stays at 5 s and the body limit at 20 s. An end within 4 s can therefore come
  // only from the head limit of 1 s.
  silent.head_timeout = milliseconds(1'000);
  auto started = std::chrono::steady_clock::now();
  const auto late = send_api_request(silent);
  // A time-out is a way for a request to end, not an error: the result holds an answer whose end
  // says what happened.
  ASSERT_TRUE(late);
  EXPECT_EQ(late->end, ApiRequestEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  ApiRequest stalled = request_for(server, "/stalled");
  // Here the head arrives and the body does not, so the stall limit is the one that runs out, well
  // before the 20 s for the whole body.
  stalled.stall_timeout = milliseconds(1'000);
  started = std::chrono::steady_clock::now();
  const auto stall = send_api_request(stalled);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->end, ApiRequestEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  ApiRequest cancelled = request_for(server, "/silent");
  std::atomic<int> asked{0};
  // Says no the first time and yes from then on. The request gets past its first check and has to
  // ask again while it waits for a server that never answers.
  cancelled.cancelled = [&] { return ++asked > 1; };
  const auto gone = send_api_request(cancelled);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->end, ApiRequestEnd::Cancelled);
}

TEST_F(ApiRequestTest, ARequestWithoutABodyThatAFrontEndRequiresALengthOnSaysItsLength) {
  // As a strict front end: a POST, PUT or PATCH that says neither its
  // length nor its encoding is refused with 411.
  HttpsServer server(
      [](const HttpRequest& request) {
        const bool bodied =
            request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
        if (bodied && !request.headers.contains("content-length") &&
            !request.headers.contains("transfer-encoding"))
          return answer_of(411, "length required");
        return answer_of(200, request.method);
      },
      /*tls=*/false);
  struct Case {
    std::string method;
    bool has_body;
    std::string length;  // the Content-Length the server saw, "<none>" without one
  };
  // Without a body the three bodied methods must state a length of 0, as must a POST whose body is
  // present but empty. DELETE and GET state none, because a server does not expect a body with
  // them.
  for (const Case& c : std::vector<Case>{{"POST", false, "0"},
                                         {"PUT", false, "0"},
                                         {"PATCH", false, "0"},
                                         {"POST", true, "0"},
                                         {"DELETE", false, "<none>"},
                                         {"GET", false, "<none>"}}) {
    ApiRequest request = request_for(server, "/heartbeat");
    request.method = c.method;
    // The body text stays empty in all six cases, so this flag alone makes the difference between
    // the two POST rows.
    request.has_body = c.has_body;
    const auto sent = send_api_request(request);
    ASSERT_TRUE(sent) << c.method;
    EXPECT_EQ(sent->status, 200) << c.method << " " << c.has_body;
    const auto seen = server.requests().back();
    const auto length = seen.headers.find("content-length");
    EXPECT_EQ(length == seen.headers.end() ? "<none>" : length->second, c.length) << c.method;
    // No type of its own for a body the caller gave none.
    EXPECT_FALSE(seen.headers.contains("content-type")) << c.method;
  }
  // A body's own type goes as given.
  ApiRequest typed = request_for(server, "/things");
  typed.method = "POST";
  typed.body = "{}";
  typed.has_body = true;
  typed.headers = {{"Content-Type", "application/json"}};
  ASSERT_TRUE(send_api_request(typed));
  EXPECT_EQ(server.requests().back().headers.at("content-type"), "application/json");
  EXPECT_EQ(server.requests().back().headers.at("content-length"), "2");
}

TEST_F(ApiRequestTest, TheStallTimeOutEndsOnlyATransferThatReceivesNoByteForThatLong) {
  HttpsServer server(
      [](const HttpRequest& request) {
        HttpResponse response;
        response.body = "[1]";
        // The head after longer than the stall time, within the head's.
        if (request.target == "/api/late-head") response.head_delay = milliseconds(2'500);
        // A body that keeps coming, slower than a byte a second.
        if (request.target == "/api/trickle") response.byte_interval = milliseconds(1'200);
        if (request.target == "/api/stopped") response.stall_after_head = true;
        return response;
      },
      /*tls=*/false);
  // The late head takes 2.5 s, over the stall time of 2 s but under the head's 10 s, so the stall
  // clock must not end the wait for a head. The three trickled bytes take longer than 2 s
  // together, yet no gap between them exceeds 1.2 s.
  const auto with_stall = [&](const std::string& path) {
    ApiRequest request = request_for(server, path);
    request.head_timeout = milliseconds(10'000);
    request.stall_timeout = milliseconds(2'000);
    return request;
  };
  for (const char* path : {"/late-head", "/trickle"}) {
    const auto answered = send_api_request(with_stall(path));
    ASSERT_TRUE(answered) << path;
    EXPECT_EQ(answered->end, ApiRequestEnd::Answered) << path << " " << answered->detail;
    EXPECT_EQ(answered->body, "[1]") << path;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto stalled = send_api_request(with_stall("/stopped"));
  ASSERT_TRUE(stalled);
  EXPECT_EQ(stalled->end, ApiRequestEnd::TimedOut);
  // Less than the 10 s for the head and the 20 s for the body, so the stall time ended this one.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(ApiRequestTest, CallsOneAfterAnotherToOneHostKeepOneConnectionAndOneTlsHandshake) {
  // "/held" answers once the test lets it; "/last" closes its connection
  // after answering.
  std::mutex mu;
  std::condition_variable changed;
  bool held_arrived = false;
  bool held_done = false;
  bool release = false;
  HttpsServer server(
      [&](const HttpRequest& request) {
        if (request.target == "/api/held") {
          std::unique_lock lock(mu);
          held_arrived = true;
          changed.notify_all();
          // Waiting gives up the lock, so the test can set release under the same mutex. Until
          // then this answer keeps its connection busy.
          changed.wait(lock, [&] { return release; });
        }
        HttpResponse response = answer_of(200, "{}");
        // Without a length the client learns the end of the answer from the closing of the
        // connection, which therefore cannot serve another call.
        response.no_length = request.target == "/api/last";
        return response;
      },
      /*tls=*/true, /*keep_alive=*/true);
  const auto call = [&](const std::string& method, const std::string& path) {
    // A new request object for each call: the connection and the TLS session must be kept
    // somewhere that outlives a single request.
    ApiRequest request = request_for(server, path);
    request.method = method;
    request.ca_file = server.ca_file();
    const auto sent = send_api_request(request);
    EXPECT_TRUE(sent && sent->status == 200) << method << " " << path;
  };
  // GET and POST alternate to show that the method does not decide which connection is used.
  for (int i = 0; i < 10; ++i) call(i % 2 == 0 ? "GET" : "POST", "/me");
  EXPECT_EQ(server.requests().size(), 10u);
  EXPECT_EQ(server.handshakes(), 1);
  for (const auto& request : server.requests()) EXPECT_EQ(request.connection, 1);

  // A call made while the kept connection is busy needs a connection of its
  // own: it resumes the TLS session rather than making a full handshake, and
  // the call after it goes over it as well.
  std::thread held([&] {
    call("GET", "/held");
    std::lock_guard lock(mu);
    // Set even when the call fails before it reaches the handler. Otherwise the wait below would
    // hang instead of letting the test report the failure.
    held_done = true;
    changed.notify_all();
  });
  {
    std::unique_lock lock(mu);
    // Going on before the held request has arrived could find connection 1 still free, and the
    // next call would use it instead of opening the second.
    changed.wait(lock, [&] { return held_arrived || held_done; });
  }
  call("GET", "/me");
  call("POST", "/last");
  // Connection 2 served both calls, so they added one handshake to the first, and that one was
  // resumed.
  EXPECT_EQ(server.handshakes(), 2);
  EXPECT_EQ(server.resumed_handshakes(), 1);

  // A TLS 1.3 ticket serves one handshake: the resumed connection brought the
  // next one, so a connection made after it resumes too.
  call("GET", "/me");
  // Connection 1 is still busy and connection 2 was closed by "/last", so this call opened a
  // third. Of the three handshakes only the very first was a full one.
  EXPECT_EQ(server.handshakes(), 3);
  EXPECT_EQ(server.resumed_handshakes(), 2);
  {
    std::lock_guard lock(mu);
    // Must come before held.join(), since that thread waits for an answer which the handler holds
    // back until this is set.
    release = true;
    changed.notify_all();
  }
  held.join();

  std::vector<std::pair<std::string, int>> later;
  const auto requests = server.requests();
  // Skips the ten calls of the first part, whose connection has been checked already.
  for (std::size_t i = 10; i < requests.size(); ++i)
    later.emplace_back(requests[i].target, requests[i].connection);
  // "/api/held" stands first although it was answered last, because requests are listed as they
  // arrive.
  EXPECT_EQ(later, (std::vector<std::pair<std::string, int>>{
                       {"/api/held", 1}, {"/api/me", 2}, {"/api/last", 2}, {"/api/me", 3}}));
}

}  // namespace
}  // namespace tarnix::library::cloud
