// The page's requests to the cloud service as it sends them: through a
// dispatcher with the transfers' state, against a loopback service. An
// answer comes back framed (head, then the body's bytes as they came); an
// address outside the service is refused before anything is sent; a service
// that hangs up, breaks off, overflows or stalls ends the request with the
// name of what happened and frees its id; a cancellation, running or yet to
// come, ends it at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/api_request.h"
#include "support/https_server.h"

namespace tarnix::commands::cloud {
namespace {

using json::Json;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;

struct Framed {
  Json head;
  std::string body;
};

// Reads an answer of send_cloud_api_request: a 4-byte length, the head's
// JSON, the body.
Framed unframe(const Json& answer) {
  const auto* bytes = json::byte_answer_view(answer);
  if (bytes == nullptr || bytes->size() < 4) return {Json("not a framed answer"), {}};
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | (*bytes)[i];
  if (bytes->size() < 4 + length) return {Json("a head longer than the answer"), {}};
  const std::string head(bytes->begin() + 4, bytes->begin() + 4 + length);
  return {Json::parse(head), std::string(bytes->begin() + 4 + length, bytes->end())};
}

class ApiRequestCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& thread : threads) thread.join();
  }

  void make_dispatcher(std::vector<std::string> base_urls) {
    states.manage(std::make_shared<sync::CloudBlobUploads>(std::move(base_urls)));
    dispatcher = std::make_unique<ipc::Dispatcher>(
        states, app, [this](std::function<void()> task) { threads.emplace_back(std::move(task)); });
    register_api_request_commands(*dispatcher);
  }

  std::future<Result<Json>> start(const std::string& name, ipc::Payload payload) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(payload), "main", [answer](Result<Json> r) {
      answer->set_value(std::move(r));
    }));
    return future;
  }

  static Result<Json> wait(std::future<Result<Json>>& future) {
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Err("no answer");
    return future.get();
  }

  static Json args(const std::string& id, const std::string& url, std::uint64_t max_bytes = 1024,
                   std::uint64_t stall_ms = 30'000) {
    return Json{{"requestId", id},
                {"method", "POST"},
                {"url", url},
                {"headers", Json::array({Json::array({"Authorization", "Bearer tok-9f2e"})})},
                {"timeoutMs", 30'000},
                {"stallTimeoutMs", stall_ms},
                {"totalTimeoutMs", 30'000},
                {"maxBytes", max_bytes}};
  }

  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::vector<std::thread> threads;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// An answer with its status, headers and bytes as they came (a body that is
// not text included), the request's body and headers as the page gave them;
// a base URL written with a trailing "/" still allows its addresses, and an
// address only textually under it (another port) or of another origin is
// refused with nothing sent.
TEST_F(ApiRequestCommands, FramesTheAnswerAndSendsNothingOutsideTheService) {
  const std::string binary("\xff\x00\x01 not text", 13);
  HttpsServer server(
      [&](const HttpRequest&) {
        return HttpResponse{503, {{"Retry-After", "7"}}, binary + std::string(2000, 'x')};
      },
      /*tls=*/false);
  make_dispatcher({server.origin() + "/"});

  auto sent = start(
      "send_cloud_api_request",
      ipc::ArgsWithBody{args("r1", server.origin() + "/v1/skills?x=1"), ipc::Bytes{'{', '}'}});
  const auto answer = wait(sent);
  ASSERT_TRUE(answer) << answer.error();
  const auto framed = unframe(*answer);
  EXPECT_EQ(framed.head["end"], "answered") << framed.head;
  EXPECT_EQ(framed.head["status"], 503);
  EXPECT_EQ(framed.head["complete"], false) << "2,013 bytes over a limit of 1,024";
  EXPECT_EQ(framed.body, (binary + std::string(2000, 'x')).substr(0, 1024));
  EXPECT_NE(framed.head["headers"].dump().find(R"(["Retry-After","7"])"), std::string::npos)
      << framed.head["headers"];
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/skills?x=1");
  EXPECT_EQ(server.requests()[0].body, "{}");
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer tok-9f2e");

  for (const std::string& url :
       std::vector<std::string>{server.origin() + "0/v1/skills", "http://127.0.0.1:1/v1/skills",
                                server.origin() + "/v1/../../elsewhere"}) {
    auto refused = start("send_cloud_api_request", args("r2", url));
    const auto result = wait(refused);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind(), ErrorKind::Refused) << url << ": " << result.error();
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Each way the service can fail a request, named in the head; the request's
// id is free again after each, so the page can send the next under it.
TEST_F(ApiRequestCommands, NamesWhatEndedARequestTheServiceFailed) {
  struct Case {
    std::string name;
    HttpResponse response;
    std::uint64_t max_bytes;
    std::string end;
  };
  std::vector<Case> cases;
  cases.push_back({"hangs up", {}, 1024, "unanswered"});
  cases.back().response.close_without_answer = true;
  cases.push_back({"breaks off", {200, {}, std::string(500, 'b')}, 1024, "unanswered"});
  cases.back().response.cut_after = 100;
  cases.push_back({"overflows", {200, {}, std::string(2048, 'o')}, 1024, "tooLarge"});
  cases.push_back({"overflows unannounced", {200, {}, std::string(2048, 'o')}, 1024, "tooLarge"});
  cases.back().response.no_length = true;
  cases.push_back({"stalls", {200, {}, "never sent"}, 1024, "timedOut"});
  cases.back().response.stall_after_head = true;

  std::size_t index = 0;
  HttpsServer server([&](const HttpRequest&) { return cases.at(index).response; },
                     /*tls=*/false);
  make_dispatcher({server.origin()});
  for (index = 0; index < cases.size(); ++index) {
    const auto& c = cases[index];
    auto sent = start("send_cloud_api_request",
                      args("same-id", server.origin() + "/v1/x", c.max_bytes, /*stall_ms=*/300));
    const auto answer = wait(sent);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    const auto framed = unframe(*answer);
    EXPECT_EQ(framed.head["end"], c.end) << c.name << ": " << framed.head;
    EXPECT_TRUE(framed.body.empty()) << c.name;
  }
}

// A cancellation ends a request the service holds without an answer, and
// one that came before its request sends nothing at all.
TEST_F(ApiRequestCommands, ACancellationEndsTheRequestRunningOrToCome) {
  HttpResponse silent;
  silent.never_answer = true;
  HttpsServer server([&](const HttpRequest&) { return silent; }, /*tls=*/false);
  make_dispatcher({server.origin()});

  auto held = start("send_cloud_api_request", args("held", server.origin() + "/v1/slow"));
  for (int i = 0; i < 6000 && server.requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.requests().size(), 1u) << "the request never reached the service";
  auto cancel = start("cancel_cloud_api_request", Json{{"requestId", "held"}});
  ASSERT_TRUE(wait(cancel));
  const auto answer = wait(held);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(unframe(*answer).head["end"], "cancelled");

  auto early = start("cancel_cloud_api_request", Json{{"requestId", "early"}});
  ASSERT_TRUE(wait(early));
  auto later = start("send_cloud_api_request", args("early", server.origin() + "/v1/slow"));
  const auto skipped = wait(later);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(unframe(*skipped).head["end"], "cancelled");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tarnix::commands::cloud
