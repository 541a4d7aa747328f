// Batches of PUT uploads (platform/http.h put_batch) against loopback
// servers: bodies streamed from files opened one attempt at a time, the
// width of the batch held, connections kept alive, every kind of answer
// handed over as it came, retries put back in the queue, and the batch
// ended by a stop, a cancellation or a body that cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/http.h"
#include "support/https_server.h"
#include "support/in_flight_gate.h"
#include "support/temp_dir.h"

namespace tarnix::platform::http {
namespace {

using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;
using tarnix::testing::InFlightGate;
using tarnix::testing::TempDir;
using Kind = PutVerdict::Kind;
using End = PutBatchResult::End;

// Files "0", "1", ... under a temporary directory, each with bytes of its own.
class Bodies {
 public:
  explicit Bodies(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      std::string bytes = "body " + std::to_string(i) + ":";
      bytes += std::string(1000 * i, static_cast<char>('a' + i % 26));
      std::ofstream(dir_ / std::to_string(i), std::ios::binary) << bytes;
      bytes_.push_back(std::move(bytes));
    }
  }

  const std::string& bytes(std::size_t i) const { return bytes_[i]; }

  // Opens file i as PutBatch::open does, with its own request header, and
  // counts the bodies handed over and not yet answered.
  tarnix::Result<PutBody> open(std::size_t i) {
    const int fd = ::open((dir_ / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err("cannot open " + std::to_string(i));
    most_open_ = std::max(most_open_, ++open_);
    return PutBody{
        fd, static_cast<std::int64_t>(bytes_[i].size()), {"X-Item: item-" + std::to_string(i)}};
  }
  void answered() { --open_; }
  int most_open() const { return most_open_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::vector<std::string> bytes_;
  int open_ = 0;
  int most_open_ = 0;
};

RequestOptions options_for(const HttpsServer& server) {
  RequestOptions options;
  options.ca_file = server.ca_file().string();
  options.connect_timeout = std::chrono::milliseconds(5'000);
  options.total_timeout = std::chrono::milliseconds(20'000);
  options.headers = {"X-Common: shared", "Content-Type: application/octet-stream"};
  return options;
}

// A batch of one PUT per file of `bodies` to "/blob/{i}" on `server`, at
// most `width` at once; plain http allowed for a plain server.
PutBatch batch_of(const HttpsServer& server, Bodies& bodies, std::size_t count, int width) {
  PutBatch batch;
  for (std::size_t i = 0; i < count; ++i)
    batch.urls.push_back(server.origin() + "/blob/" + std::to_string(i));
  batch.options = options_for(server);
  batch.options.allow_loopback_http = server.ca_file().empty();
  batch.max_in_flight = width;
  batch.open = [&bodies](std::size_t i) { return bodies.open(i); };
  return batch;
}

// Twelve files, four at a time over TLS: each arrives once with its bytes
// and headers; the server holds every request until four are in flight at
// once (or the last ones have come), so the batch is seen at its full width
// and never past it; the connections are kept alive and reused.
TEST(PutBatch, SendsEveryBodyOnceAtTheBatchWidthOverKeptConnections) {
  constexpr std::size_t kItems = 12;
  constexpr int kWidth = 4;
  InFlightGate gate(kWidth, kItems);
  HttpsServer server(
      [&](const HttpRequest&) {
        gate.pass();
        return HttpResponse{201, {}, "stored"};
      },
      /*tls=*/true, /*keep_alive=*/true);

  Bodies bodies(kItems);
  PutBatch batch = batch_of(server, bodies, kItems, kWidth);
  std::vector<std::size_t> answered;
  batch.on_answer = [&](std::size_t i, const PutAnswer& answer) {
    bodies.answered();
    EXPECT_EQ(answer.outcome, Outcome::Completed) << answer.detail;
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "stored");
    answered.push_back(i);
    return PutVerdict{Kind::Done};
  };

  const PutBatchResult result = put_batch(batch);
  EXPECT_EQ(result.end, End::Finished) << result.error;
  EXPECT_FALSE(gate.gave_up());
  EXPECT_EQ(gate.most(), kWidth);
  EXPECT_LE(bodies.most_open(), kWidth);
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered.size(), kItems);
  EXPECT_EQ(std::unique(answered.begin(), answered.end()), answered.end());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), kItems);
  std::set<std::string> targets;
  std::set<int> connections;
  for (const auto& request : requests) {
    const std::size_t i = std::stoul(request.target.substr(std::string("/blob/").size()));
    targets.insert(request.target);
    connections.insert(request.connection);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, bodies.bytes(i)) << request.target;
    EXPECT_EQ(request.headers.at("x-item"), "item-" + std::to_string(i));
    EXPECT_EQ(request.headers.at("x-common"), "shared");
    EXPECT_EQ(request.headers.at("content-type"), "application/octet-stream");
    EXPECT_EQ(request.headers.count("expect"), 0u);
  }
  EXPECT_EQ(targets.size(), kItems);
  EXPECT_LE(connections.size(), static_cast<std::size_t>(kWidth));
}

// Each kind of answer reaches on_answer as it came: statuses with their
// body (the first 64 KiB) and Retry-After (not an interim head's), a
// redirect not followed, a connection closed before any answer, a body cut
// short, a server that never answers within the time-out (an answer that
// says it timed out), and URLs the client refuses to send.
TEST(PutBatch, HandsOverEveryKindOfAnswer) {
  HttpsServer server(
      [](const HttpRequest& request) {
        HttpResponse response;
        const std::string& t = request.target;
        if (t == "/ok") response = {200, {}, "fine"};
        if (t == "/limited") response = {429, {{"Retry-After", " 7 "}}, "slow down"};
        if (t == "/hinted") {
          response = {200, {}, "fine"};
          response.early_hints = {{{"Retry-After", "9"}, {"Link", "</x>; rel=preload"}}};
        }
        if (t == "/denied") response = {401, {}, "{\"code\":\"UNAUTHORIZED\"}"};
        if (t == "/moved") response = {302, {{"Location", "/ok"}}, ""};
        if (t == "/big") response.generated_size = 100'000;
        if (t == "/dropped") response.close_without_answer = true;
        if (t == "/cut") {
          response.body = std::string(5'000, 'x');
          response.cut_after = 100;
        }
        if (t == "/silent") response.never_answer = true;
        return response;
      },
      /*tls=*/false);
  struct Case {
    std::string url;
    Outcome outcome;
    long status;
    std::string body;  // "<65536>": that many bytes
    std::string retry_after;
    bool detail;  // a failure's text comes along
  };
  const std::string o = server.origin();
  const std::string loopback_tls = "https://127.0.0.1:" + std::to_string(server.port());
  const std::vector<Case> cases = {
      {o + "/ok", Outcome::Completed, 200, "fine", "", false},
      {o + "/limited", Outcome::Completed, 429, "slow down", "7", false},
      {o + "/hinted", Outcome::Completed, 200, "fine", "", false},
      {o + "/denied", Outcome::Completed, 401, "{\"code\":\"UNAUTHORIZED\"}", "", false},
      {o + "/moved", Outcome::Completed, 302, "", "", false},
      {o + "/big", Outcome::Completed, 200, "<65536>", "", false},
      {o + "/dropped", Outcome::RequestFailed, 0, "", "", true},
      {o + "/cut", Outcome::BodyFailed, 200, "", "", true},
      {o + "/silent", Outcome::RequestFailed, 0, "", "", true},
      {"http://example.com/x", Outcome::RequestFailed, 0, "", "", true},
      {"ftp://127.0.0.1/x", Outcome::RequestFailed, 0, "", "", true},
      {"not a url", Outcome::RequestFailed, 0, "", "", true},
      {loopback_tls + "/tls-to-plain", Outcome::RequestFailed, 0, "", "", true},
  };
  Bodies bodies(1);
  PutBatch batch;
  for (const auto& c : cases) batch.urls.push_back(c.url);
  batch.options = options_for(server);
  batch.options.allow_loopback_http = true;
  batch.options.total_timeout = std::chrono::milliseconds(1'500);
  batch.max_in_flight = 4;
  batch.open = [&](std::size_t) { return bodies.open(0); };
  std::map<std::size_t, PutAnswer> answers;
  batch.on_answer = [&](std::size_t i, const PutAnswer& answer) {
    answers[i] = answer;
    return PutVerdict{Kind::Done};
  };
  ASSERT_EQ(put_batch(batch).end, End::Finished);

  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const PutAnswer& got = answers[i];
    EXPECT_EQ(got.outcome, c.outcome) << c.url << ": " << got.detail;
    EXPECT_EQ(got.status, c.status) << c.url;
    if (c.body == "<65536>") {
      EXPECT_EQ(got.body.size(), kPutAnswerBodyLimit) << c.url;
    } else if (c.outcome == Outcome::Completed) {
      EXPECT_EQ(got.body, c.body) << c.url;
    }
    EXPECT_EQ(got.retry_after, c.retry_after) << c.url;
    EXPECT_EQ(!got.detail.empty(), c.detail) << c.url << ": " << got.detail;
    // The plain server waits for a request head the TLS hello never ends.
    const bool waits = c.url.ends_with("/silent") || c.url.ends_with("/tls-to-plain");
    EXPECT_EQ(got.timed_out, waits) << c.url << ": " << got.detail;
  }
  // Neither the redirect's target nor a refused URL was requested.
  std::multiset<std::string> targets;
  for (const auto& request : server.requests()) targets.insert(request.target);
  EXPECT_EQ(targets.count("/ok"), 1u);
  EXPECT_EQ(targets.count("/x"), 0u);
}

// A retry goes back into the queue: due at once, it is sent before the
// items not yet started; due much later, it lets the others go on meanwhile,
// and the cancellation then ends the batch without waiting for it.
TEST(PutBatch, RetriesWaitInTheQueueWithoutHoldingOthersBack) {
  HttpsServer server(
      [](const HttpRequest&) {
        return HttpResponse{503, {{"Retry-After", "0"}}, "busy"};
      },
      /*tls=*/false, /*keep_alive=*/true);
  Bodies bodies(4);
  PutBatch batch = batch_of(server, bodies, 4, 1);
  std::map<std::size_t, int> attempts;
  std::atomic<bool> last_answered{false};
  batch.on_answer = [&](std::size_t i, const PutAnswer& answer) {
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.retry_after, "0");
    const int attempt = ++attempts[i];
    if (i == 3) last_answered = true;
    if (i == 0 && attempt == 1) return PutVerdict{Kind::Retry, std::chrono::milliseconds(0)};
    if (i == 1 && attempt == 1) return PutVerdict{Kind::Retry, std::chrono::hours(1)};
    return PutVerdict{Kind::Done};
  };
  batch.cancelled = [&] { return last_answered.load(); };

  const auto started = std::chrono::steady_clock::now();
  const PutBatchResult result = put_batch(batch);
  EXPECT_EQ(result.end, End::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  std::vector<std::string> order;
  for (const auto& request : server.requests()) order.push_back(request.target);
  EXPECT_EQ(order,
            (std::vector<std::string>{"/blob/0", "/blob/0", "/blob/1", "/blob/2", "/blob/3"}));
  EXPECT_EQ(server.requests()[0].body, server.requests()[1].body);  // the body opened again
}

// A kept connection the server closed without answering: the attempt goes
// again over a new connection, its body read again from its start.
TEST(PutBatch, AClosedKeptConnectionIsReplacedAndTheBodySentWhole) {
  std::atomic<int> seen{0};
  HttpsServer server(
      [&](const HttpRequest& request) {
        HttpResponse response{200, {}, "ok"};
        response.close_without_answer = request.target == "/blob/1" && seen++ == 0;
        return response;
      },
      /*tls=*/false, /*keep_alive=*/true);
  Bodies bodies(3);
  PutBatch batch = batch_of(server, bodies, 3, 1);
  std::map<std::size_t, int> answered;
  batch.on_answer = [&](std::size_t i, const PutAnswer& answer) {
    EXPECT_EQ(answer.status, 200) << i << ": " << answer.detail;
    ++answered[i];
    return PutVerdict{Kind::Done};
  };
  EXPECT_EQ(put_batch(batch).end, End::Finished);
  EXPECT_EQ(answered, (std::map<std::size_t, int>{{0, 1}, {1, 1}, {2, 1}}));
  std::vector<HttpRequest> second;
  for (const auto& request : server.requests()) {
    if (request.target == "/blob/1") second.push_back(request);
  }
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].connection, server.requests()[0].connection);  // the kept one
  EXPECT_NE(second[1].connection, second[0].connection);
  EXPECT_EQ(second[0].body, bodies.bytes(1));
  EXPECT_EQ(second[1].body, bodies.bytes(1));
}

// A stop or a cancellation ends the batch at once: every transfer in flight
// is aborted, nothing further starts.
TEST(PutBatch, StopAndCancellationAbortWhatIsInFlight) {
  HttpsServer server(
      [](const HttpRequest& request) {
        HttpResponse response;
        if (request.target == "/blob/2") return HttpResponse{400, {}, "bad"};
        response.never_answer = true;
        return response;
      },
      /*tls=*/false);
  Bodies bodies(6);
  PutBatch batch = batch_of(server, bodies, 6, 3);
  batch.on_answer = [&](std::size_t, const PutAnswer& answer) {
    EXPECT_EQ(answer.status, 400);
    return PutVerdict{Kind::Stop};
  };
  const PutBatchResult stopped = put_batch(batch);
  EXPECT_EQ(stopped.end, End::Stopped);
  EXPECT_EQ(stopped.index, 2u);
  for (const auto& request : server.requests()) {
    EXPECT_TRUE(request.target == "/blob/0" || request.target == "/blob/1" ||
                request.target == "/blob/2")
        << request.target;
  }

  // Nothing ever answers: only the cancellation ends the batch.
  batch.urls.erase(batch.urls.begin() + 2);
  std::atomic<bool> cancel{false};
  std::size_t opened = 0;
  batch.open = [&](std::size_t i) {
    if (++opened == 3) cancel = true;
    return bodies.open(i);
  };
  batch.cancelled = [&] { return cancel.load(); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(put_batch(batch).end, End::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(opened, 3u);
}

// A body that cannot be opened or read ends the batch with its error:
// open's error passed on whole, a read's error number, a file shorter than
// announced.
TEST(PutBatch, ABodyThatFailsEndsTheBatch) {
  HttpsServer server(
      [](const HttpRequest&) {
        return HttpResponse{200, {}, ""};
      },
      /*tls=*/false);
  Bodies bodies(2);
  const std::string dir = bodies.dir().string();
  struct Case {
    std::string name;
    std::function<tarnix::Result<PutBody>(std::size_t)> open;
    End end;
    ErrorKind kind;
    int sys_errno;
  };
  const std::vector<Case> cases = {
      {"open fails",
       [&](std::size_t i) -> tarnix::Result<PutBody> {
         if (i == 1) return Err(ErrorKind::NotFound, "gone");
         return bodies.open(i);
       },
       End::OpenFailed, ErrorKind::NotFound, 0},
      {"read fails",
       [&](std::size_t i) -> tarnix::Result<PutBody> {
         if (i == 0) return bodies.open(i);
         return PutBody{::open(dir.c_str(), O_RDONLY | O_CLOEXEC), 10, {}};
       },
       End::ReadFailed, ErrorKind::Io, EISDIR},
      {"file shorter than announced",
       [&](std::size_t i) -> tarnix::Result<PutBody> {
         auto body = bodies.open(i);
         if (body && i == 1) body->size += 5;
         return body;
       },
       End::ReadFailed, ErrorKind::Conflict, 0},
  };
  for (const auto& c : cases) {
    PutBatch batch;
    batch.urls = {server.origin() + "/a", server.origin() + "/b"};
    batch.options = options_for(server);
    batch.options.allow_loopback_http = true;
    batch.max_in_flight = 1;
    batch.open = c.open;
    batch.on_answer = [](std::size_t, const PutAnswer&) { return PutVerdict{Kind::Done}; };
    const PutBatchResult result = put_batch(batch);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.index, 1u) << c.name;
    EXPECT_EQ(result.error.kind(), c.kind) << c.name << ": " << result.error;
    EXPECT_EQ(result.error.sys_errno(), c.sys_errno) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::platform::http
