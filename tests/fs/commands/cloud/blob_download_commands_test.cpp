// The blob download's commands as the interface calls them: through a
// dispatcher with the transfers' state, against a loopback blob store. The
// files that arrive are staged for the install that names the staging; an
// address not allowed is refused before any request; a cancellation, running
// or yet to come, leaves nothing staged; progress goes to the calling window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/blob_download.h"
#include "library/cloud/staged_files.h"
#include "platform/sha256.h"
#include "support/fake_clock.h"
#include "support/https_server.h"

namespace tarnix::commands::cloud {
namespace {

using json::Json;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;

constexpr char kToken[] = "tok-51c0-never-shown";

std::string text_of(const Result<Json>& answer) {
  return answer ? answer->dump() : "error: " + answer.error().text();
}

std::string hash_of(const std::string& target) {
  return target.substr(std::string("/v1/blobs/").size());
}

class BlobDownloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const std::string bytes = "content of file " + std::to_string(i);
      contents[platform::sha256::sha256_hex(bytes)] = bytes;
      files.push_back({{"path", "f" + std::to_string(i) + ".txt"},
                       {"hash", platform::sha256::sha256_hex(bytes)},
                       {"size", bytes.size()}});
    }
  }

  void TearDown() override {
    for (auto& thread : threads) thread.join();
  }

  void make_dispatcher(std::vector<std::string> base_urls) {
    states.manage(std::make_shared<sync::CloudBlobUploads>(std::move(base_urls)));
    dispatcher = std::make_unique<ipc::Dispatcher>(
        states, app, [this](std::function<void()> task) { threads.emplace_back(std::move(task)); });
    register_blob_download_commands(*dispatcher);
  }

  std::future<Result<Json>> start(const std::string& name, Json args) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(args), "main", [answer](Result<Json> r) {
      answer->set_value(std::move(r));
    }));
    return future;
  }

  Result<Json> call(const std::string& name, Json args) {
    auto future = start(name, std::move(args));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Err("no answer");
    return future.get();
  }

  Json args(const std::string& base_url, const std::string& staging) const {
    return Json{{"transferId", "t-" + staging},
                {"stagingId", staging},
                {"baseUrl", base_url},
                {"accessToken", kToken},
                {"files", Json(files)},
                {"concurrency", 1},
                {"timeoutMs", 0},
                {"stallTimeoutMs", 0},
                {"rateLimitMaxRetries", 0},
                {"rateLimitBaseDelayMs", 0}};
  }

  std::map<std::string, std::string> contents;
  std::vector<Json> files;
  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::vector<std::thread> threads;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// Every answer of download_skill_blobs as the interface reads it, what each
// leaves staged, and the token in none of them.
TEST_F(BlobDownloadCommands, StagesWhatArrivedAndAnswersWhatEndedIt) {
  const std::string last = files.back()["hash"];
  HttpsServer server(
      [&](const HttpRequest& r) {
        const std::string hash = hash_of(r.target);
        if (hash == last) return HttpResponse{200, {}, contents[hash] + "and then some"};
        return HttpResponse{200, {}, contents[hash]};
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  const std::string refused = "http://127.0.0.1:1";
  struct Case {
    std::string name;
    Json args;
    std::string want;  // the answer's text, "" for the oversized last file
    std::size_t requests;
    std::size_t staged;
  };
  const std::vector<Case> cases = {
      {"the last file too large", args(server.origin() + "/", "s-1"), "", 3, 2},
      {"base URL not allowed", args(refused, "s-2"), "error: 云端地址不在允许范围内: " + refused, 0,
       0},
      {"another path of the allowed host", args(server.origin() + "/v2", "s-3"),
       "error: 云端地址不在允许范围内: " + server.origin() + "/v2", 0, 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    const auto answer = call("download_skill_blobs", c.args);
    const std::string got = text_of(answer);
    EXPECT_EQ(got.find(kToken), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
    const auto staged = library::cloud::take_staged_files(c.args["stagingId"]);
    EXPECT_EQ(staged ? staged->size() : 0u, c.staged) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["remaining"], Json::array({2})) << got;
    EXPECT_EQ((*answer)["failure"]["index"], 2) << got;
    EXPECT_EQ((*answer)["failure"]["problem"], "tooLarge") << got;
    EXPECT_EQ((*answer)["failure"]["requestId"],
              server.requests().back().headers.at("x-request-id"));
    EXPECT_EQ((*answer)["cancelled"], false) << got;
    ASSERT_TRUE(staged);
    EXPECT_EQ((*staged)[0].path, "f0.txt");
    EXPECT_EQ(std::string((*staged)[1].content.begin(), (*staged)[1].content.end()),
              "content of file 1");
  }
  // Progress reached the calling window: a third of the files, then two.
  std::vector<Json> progress;
  for (const auto& event : app.events()) {
    EXPECT_EQ(event.window, "main");
    EXPECT_EQ(event.name, kBlobDownloadProgressEvent);
    progress.push_back(event.payload);
  }
  EXPECT_EQ(progress, (std::vector<Json>{{{"transferId", "t-s-1"}, {"done", 1}, {"total", 3}},
                                         {{"transferId", "t-s-1"}, {"done", 2}, {"total", 3}}}));
}

// A cancel ends a running download and discards what it had staged (the
// first file had arrived); a cancel that comes first ends its download at
// once, asking for nothing.
TEST_F(BlobDownloadCommands, CancelLeavesNothingStaged) {
  const std::string first = files.front()["hash"];
  HttpsServer server(
      [&](const HttpRequest& r) {
        HttpResponse response{200, {}, contents[hash_of(r.target)]};
        response.never_answer = hash_of(r.target) != first;
        return response;
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  auto running = start("download_skill_blobs", args(server.origin(), "s-run"));
  for (int i = 0; i < 2000 && server.requests().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(text_of(call("cancel_skill_blob_download", {{"transferId", "t-s-run"}})), "null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(text_of(running.get()), R"({"remaining":[0,1,2],"failure":null,"cancelled":true})");
  EXPECT_EQ(library::cloud::take_staged_files("s-run").error().text(),
            library::cloud::kStagingUnknown);

  EXPECT_EQ(text_of(call("cancel_skill_blob_download", {{"transferId", "t-s-early"}})), "null");
  EXPECT_EQ(text_of(call("download_skill_blobs", args(server.origin(), "s-early"))),
            R"({"remaining":[0,1,2],"failure":null,"cancelled":true})");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(library::cloud::take_staged_files("s-early").error().text(),
            library::cloud::kStagingUnknown);
}

// One blob fetched for the page: its bytes (or their head) once they arrived
// with their size and hash; a rate limit waited out on the process's clock
// for as long as Retry-After asks, then asked again; any other failure
// answered as download_skill_blobs answers it, with no bytes.
TEST_F(BlobDownloadCommands, OneBlobAnswersItsCheckedBytesAfterWaitingOutARateLimit) {
  const std::string bytes = "the icon's bytes";
  std::string altered = bytes;
  altered.back() ^= 1;
  const HttpResponse good{200, {}, bytes};
  const HttpResponse limited{429, {{"Retry-After", "30"}}, "slow"};
  struct Case {
    std::string name;
    std::vector<HttpResponse> answers;  // in turn
    std::optional<std::uint64_t> limit;
    std::string want;  // the bytes answered, or the answer's JSON
  };
  const std::vector<Case> cases = {
      {"200 with the blob", {good}, std::nullopt, bytes},
      {"200 with the blob, its head asked for", {good}, 3, "the"},
      {"200 with another hash",
       {{200, {}, altered}},
       std::nullopt,
       R"({"remaining":[0],"failure":{"index":0,"problem":"corrupt","status":200,"detail":"the body's size or hash is not the manifest's"},"cancelled":false})"},
      {"429, then the blob", {limited, good}, std::nullopt, bytes},
      {"404",
       {{404, {}, R"({"code":"NOT_FOUND"})"}},
       std::nullopt,
       R"({"remaining":[0],"failure":{"index":0,"problem":"status","status":404,"body":"{\"code\":\"NOT_FOUND\"}"},"cancelled":false})"},
  };
  auto test_clock = std::make_shared<tarnix::testing::FakeClock>();
  tarnix::testing::UseClock use(test_clock);
  std::mutex mu;
  const Case* current = nullptr;
  std::vector<::tarnix::clock::SteadyTime> asked;  // on the test's clock
  HttpsServer server(
      [&](const HttpRequest&) {
        std::lock_guard lock(mu);
        asked.push_back(test_clock->now());
        return current->answers[std::min(asked.size(), current->answers.size()) - 1];
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      current = &c;
      asked.clear();
    }
    const std::size_t before = server.requests().size();
    Json args{{"transferId", "one-" + c.name},
              {"baseUrl", server.origin()},
              {"accessToken", kToken},
              {"path", "icon.png"},
              {"hash", platform::sha256::sha256_hex(bytes)},
              {"size", bytes.size()},
              {"timeoutMs", 24 * 3600 * 1000},
              {"stallTimeoutMs", 24 * 3600 * 1000},
              {"rateLimitMaxRetries", 1},
              {"rateLimitBaseDelayMs", 0}};
    if (c.limit) args["limit"] = *c.limit;
    auto running = start("download_cloud_blob", args);
    // Time passes on the test's clock only, a second at a time.
    for (int step = 0;
         step < 120 && running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++step)
      test_clock->advance(std::chrono::seconds(1));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
    const auto answer = running.get();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    std::string got;
    if (const auto* view = json::byte_answer_view(*answer)) {
      got.assign(view->begin(), view->end());
    } else {
      Json shown = *answer;
      // The request id and the empty texts are not the case's.
      shown["failure"].erase("requestId");
      for (const char* key : {"body", "detail", "retryAfter"}) {
        if (shown["failure"][key] == "") shown["failure"].erase(key);
      }
      got = shown.dump();
    }
    EXPECT_EQ(got, c.want) << c.name;
    std::lock_guard lock(mu);
    ASSERT_EQ(asked.size(), c.answers.size()) << c.name;
    if (asked.size() == 2) {
      EXPECT_GE(asked[1] - asked[0], std::chrono::seconds(30)) << c.name;
    }
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      const auto& request = requests[i];
      EXPECT_EQ(request.target, "/v1/blobs/" + platform::sha256::sha256_hex(bytes)) << c.name;
      EXPECT_EQ(request.headers.at("authorization"), std::string("Bearer ") + kToken) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnix::commands::cloud
