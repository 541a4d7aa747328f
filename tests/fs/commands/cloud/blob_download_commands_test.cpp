// The blob download's commands as the interface calls them: through a
// dispatcher with the transfers' state, against a loopback blob store. The
// files that arrive are staged for the install that names the staging; an
// address not allowed is refused before any request; a cancellation, running
// or yet to come, leaves nothing staged; progress goes to the calling window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "commands/cloud/blob_download.h"
#include "library/cloud/staged_files.h"
#include "platform/sha256.h"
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
      contents[sha256::sha256_hex(bytes)] = bytes;
      files.push_back({{"path", "f" + std::to_string(i) + ".txt"},
                       {"hash", sha256::sha256_hex(bytes)},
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

}  // namespace
}  // namespace tarnix::commands::cloud
