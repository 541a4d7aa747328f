// The blob upload's commands as the interface calls them: through a
// dispatcher with the uploads' state, against a loopback blob store, and
// through the ipc-call tool of the real application, whose start-up
// registers the cloud base URLs.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/headless_app.h"
#include "commands/sync.h"
#include "commands/sync_blobs.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/https_server.h"
#include "support/in_flight_gate.h"
#include "support/ipc_failure.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::commands::sync {
namespace {
namespace sync_blob_upload_test {

namespace fs = std::filesystem;
using json::Json;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;
using tarnix::testing::InFlightGate;
using tarnix::testing::quote;
using tarnix::testing::slurp;

// The upload arguments carry this text as the access token, and the answers are searched for it,
// so it has to be something no other part of an answer could contain.
constexpr char kToken[] = "tok-7f3e-never-shown";

// The answer's text or the error's, each as one string.
std::string text_of(const Result<Json>& answer) {
  // Successes and failures share one string form, so a table row can expect either. The dump is
  // compared character by character: key order and spacing count.
  return answer ? answer->dump() : "error: " + tarnix::testing::failure(answer.error());
}

// Writes the files to upload, then lets a test build a dispatcher for its own server's address.
// Commands run on threads kept in the fixture; a test waits on a future for the answer, and the
// threads are joined in TearDown.
class BlobUploadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forty files are more than the cap of 32 that the concurrency test checks; with 32 or fewer,
    // an upload without a cap would look the same. Each content differs, so each hash does too,
    // and a server can tell files apart by hash.
    for (int i = 0; i < 40; ++i) {
      const std::string path = "files/" + std::to_string(i) + ".txt";
      const std::string bytes = "content of file " + std::to_string(i);
      fs::create_directories((root / path).parent_path());
      // The unnamed stream closes at the end of this statement, so the bytes are on disk before an
      // upload reads them. Binary mode keeps them equal to the bytes hashed below.
      std::ofstream(root / path, std::ios::binary) << bytes;
      files.push_back({{"path", path}, {"hash", platform::sha256::sha256_hex(bytes)}});
    }
  }

  void TearDown() override {
    // Joined while the dispatcher, the states and the app still exist, as the tasks use them. A
    // thread still joinable when the vector is destroyed would end the whole process through
    // std::terminate.
    for (auto& thread : threads) thread.join();
  }

  // A dispatcher whose async commands run on threads of their own, with the
  // uploads' state allowing `base_urls`.
  void make_dispatcher(std::vector<std::string> base_urls) {
    states.manage(std::make_shared<CloudBlobUploads>(std::move(base_urls)));
    // The runner adds to `threads` without a lock, so a test dispatches from its own thread and
    // not from several at once.
    dispatcher = std::make_unique<ipc::Dispatcher>(
        states, app, [this](std::function<void()> task) { threads.emplace_back(std::move(task)); });
    register_sync_commands(*dispatcher);
  }

  // Returns without waiting, which lets a test act while the command runs. The callback shares
  // ownership of the promise, as it may be called after this function has returned.
  std::future<Result<Json>> start(const std::string& name, Json args) {
    auto answer = std::make_shared<std::promise<Result<Json>>>();
    auto future = answer->get_future();
    // If the callback is dropped uncalled, the promise goes with its last owner and the future
    // turns ready with a broken_promise exception, so a waiting test ends instead of using up its
    // time.
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(args), "main", [answer](Result<Json> r) {
      answer->set_value(std::move(r));
    }));
    return future;
  }

  Result<Json> call(const std::string& name, Json args) {
    auto future = start(name, std::move(args));
    // A future that comes from a promise does not block when destroyed, so giving up here returns
    // at once; the command's thread is still waited for in TearDown.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Err("no answer");
    return future.get();
  }

  // Takes the first `count` files, so `count` may not exceed files.size(), which is 40. An index
  // in the answer's "remaining" is then also the index in `files`. The retry delay of 0 keeps a
  // rate-limited retry from slowing the tests.
  Json upload_args(const std::string& base_url, std::size_t count, int concurrency = 4) const {
    return Json{{"transferId", "t-1"},
                {"baseUrl", base_url},
                {"accessToken", kToken},
                {"sessionId", "session 1"},
                {"rootPath", root.string()},
                {"files", Json(std::vector<Json>(files.begin(), files.begin() + count))},
                {"concurrency", concurrency},
                {"timeoutMs", 10'000},
                {"rateLimitMaxRetries", 1},
                {"rateLimitBaseDelayMs", 0}};
  }

  tarnix::testing::TempDir tmp;
  // Built from `tmp`, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path root = tmp / "skill";
  std::vector<Json> files;
  ipc::StateRegistry states;
  app::HeadlessApp app;
  std::vector<std::thread> threads;
  // Declared after the states and the app it refers to, and so destroyed before them.
  std::unique_ptr<ipc::Dispatcher> dispatcher;
};

// Every answer and refusal of upload_skill_blobs, each as the interface
// reads it, and the token in none of them.
TEST_F(BlobUploadCommands, AnswersWhatBecameOfTheFiles) {
  HttpsServer server(
      [](const HttpRequest& r) {
        // Chosen by hash and not by the number of requests so far, so the 401 falls on files[1] in
        // whichever case sends it. Cases with one file send files[0] and get 201. A match at
        // position 0 leaves a query after the hash free to vary.
        if (r.target.find("/v1/blobs/" + platform::sha256::sha256_hex("content of file 1")) == 0)
          return HttpResponse{401, {{"Retry-After", "9"}}, "{\"code\":\"UNAUTHORIZED\"}"};
        return HttpResponse{201, {}, "{}"};
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  const std::string allowed = server.origin();
  const std::string refused = "http://127.0.0.1:1";
  struct Case {
    std::string name;
    Json args;
    std::string want;  // the answer's JSON text, or "error: ..."
    std::size_t requests;
  };
  // Takes the arguments by value and changes the copy, so calls can be nested to change several
  // keys.
  auto with = [&](Json args, const std::string& key, Json value) {
    args[key] = std::move(value);
    return args;
  };
  // One file at a time makes the outcome exact: file 0 is stored, file 1 gets the 401, file 2 is
  // not sent, which is two requests. With more at once, file 2 could already be on its way.
  const Json stops = upload_args(allowed, 3, 1);
  // The base URL check accepts the allowed origin with a slash added, but not with a further path.
  // An empty `want` marks the 401 case, which is compared as JSON further down.
  const std::vector<Case> cases = {
      {"stored", with(upload_args(allowed, 1), "baseUrl", allowed + "/"),
       R"({"remaining":[],"failure":null,"cancelled":false})", 1},
      {"no token, no session",
       with(with(upload_args(allowed, 1), "accessToken", nullptr), "sessionId", nullptr),
       R"({"remaining":[],"failure":null,"cancelled":false})", 1},
      {"401 on the second file", stops, "", 2},
      {"base URL not allowed", upload_args(refused, 3), "error: 云端地址不在允许范围内: " + refused,
       0},
      {"another path of the allowed host", upload_args(allowed + "/v2", 3),
       "error: 云端地址不在允许范围内: " + allowed + "/v2", 0},
      {"bad hash",
       with(upload_args(allowed, 1), "files", Json::array({{{"path", "a"}, {"hash", "AB"}}})),
       "error: 无效的文件哈希: AB", 0},
      {"missing root", with(upload_args(allowed, 1), "rootPath", (tmp / "gone").string()),
       "error: skillDirMissing{path=" + (tmp / "gone").string() + "}", 0},
      {"empty transfer id", with(upload_args(allowed, 1), "transferId", ""),
       "error: empty transferId", 0},
  };
  for (const auto& c : cases) {
    // The cases share one server whose list of requests keeps growing, so each is measured by the
    // difference.
    const std::size_t before = server.requests().size();
    const auto answer = call("upload_skill_blobs", c.args);
    const std::string got = text_of(answer);
    // Comes before the branch below, so the 401 answer is searched for the token as well.
    EXPECT_EQ(got.find(kToken), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
      continue;
    }
    // The 401: the file that ended it and the one never sent remain.
    ASSERT_TRUE(answer) << answer.error();
    // With one file at a time and nothing sent after the refusal, the last request is the one that
    // got the 401. Its request id is read from here because the failure must name the same id the
    // server received.
    const HttpRequest last = server.requests().back();
    EXPECT_EQ(*answer, (Json{{"remaining", {1, 2}},
                             {"failure",
                              {{"index", 1},
                               {"status", 401},
                               {"body", "{\"code\":\"UNAUTHORIZED\"}"},
                               {"retryAfter", "9"},
                               {"requestId", last.headers.at("x-request-id")},
                               {"detail", ""},
                               {"timedOut", false}}},
                             {"cancelled", false}}));
  }
  // The session's space must arrive as %20, and a null session must leave out the query
  // altogether, not send an empty one.
  for (const auto& r : server.requests()) {
    EXPECT_TRUE(r.target.ends_with("?session_id=session%201") ||
                r.target.find('?') == std::string::npos)
        << r.target;
  }
}

// One blob's bytes come as the call's byte body and go as one PUT with the
// session; bytes of another hash, a call without a body and a base URL not
// allowed are refused before any request.
TEST_F(BlobUploadCommands, OneBlobIsSentFromTheCallsBody) {
  // This server accepts whatever reaches it, so a refusal in the cases below can come from the
  // command alone.
  HttpsServer server(
      [](const HttpRequest&) {
        return HttpResponse{201, {}, "{}"};
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  const std::string bytes = "a picture's bytes";
  const std::string hash = platform::sha256::sha256_hex(bytes);
  const std::string refused = "http://127.0.0.1:1";
  // There is no root path or file list here: the hash names the blob, and the bytes travel beside
  // the arguments.
  auto args = [&](const std::string& base_url) {
    return Json{{"transferId", "one"},
                {"baseUrl", base_url},
                {"accessToken", kToken},
                {"sessionId", "session 1"},
                {"hash", hash},
                {"timeoutMs", 10'000},
                {"rateLimitMaxRetries", 1},
                {"rateLimitBaseDelayMs", 0}};
  };
  const auto body = [](const std::string& text) { return ipc::Bytes(text.begin(), text.end()); };
  struct Case {
    std::string name;
    // Holds either arguments with a byte body or plain arguments; the "no body" case passes the
    // latter.
    ipc::Payload payload;
    std::string want;
    std::size_t requests;
  };
  // In the second case the arguments still claim the hash of `bytes` while the body differs, and
  // the error names the claimed hash.
  const std::vector<Case> cases = {
      {"sent", ipc::ArgsWithBody{args(server.origin()), body(bytes)},
       R"({"remaining":[],"failure":null,"cancelled":false})", 1},
      {"bytes of another hash", ipc::ArgsWithBody{args(server.origin()), body("other bytes")},
       "error: 无效的文件哈希: " + hash, 0},
      {"no body", args(server.origin()), "error: upload_cloud_blob: no byte body", 0},
      {"base URL not allowed", ipc::ArgsWithBody{args(refused), body(bytes)},
       "error: 云端地址不在允许范围内: " + refused, 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    std::promise<Result<Json>> answer;
    auto future = answer.get_future();
    // Dispatched directly because start() takes plain JSON arguments and could not pass a byte
    // body.
    ASSERT_TRUE(
        dispatcher->dispatch("upload_cloud_blob", c.payload, "main",
                             [&answer](Result<Json> r) { answer.set_value(std::move(r)); }));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name;
    EXPECT_EQ(text_of(future.get()), c.want) << c.name;
    // Has to stop the test on a mismatch: with no request recorded, back() below would read from
    // an empty list.
    ASSERT_EQ(server.requests().size() - before, c.requests) << c.name;
    if (c.requests == 0) continue;
    const HttpRequest sent = server.requests().back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.target, "/v1/blobs/" + hash + "?session_id=session%201");
    EXPECT_EQ(sent.body, bytes);
    EXPECT_EQ(sent.headers.at("authorization"), std::string("Bearer ") + kToken);
  }
}

// A concurrency of 0 or past 32 sends 32 at a time.
TEST_F(BlobUploadCommands, ConcurrencyZeroOrLargeMeansThirtyTwo) {
  for (const int concurrency : {0, 1000}) {
    // Declared before the server, whose handler refers to it, so the server is destroyed first.
    InFlightGate gate(32, files.size());
    HttpsServer server(
        [&](const HttpRequest&) {
          gate.pass();
          return HttpResponse{201, {}, "{}"};
        },
        /*tls=*/false, /*keep_alive=*/true);
    // Each round has a new server with its own origin, so the allowed base URLs have to be set up
    // again.
    make_dispatcher({server.origin()});
    const auto answer =
        call("upload_skill_blobs", upload_args(server.origin(), files.size(), concurrency));
    EXPECT_EQ(text_of(answer), R"({"remaining":[],"failure":null,"cancelled":false})");
    // Checks the exact peak: a lower one would mean that 0 or 1000 was taken as a smaller limit, a
    // higher one that 1000 was not capped.
    EXPECT_EQ(gate.most(), 32) << concurrency;
    EXPECT_FALSE(gate.gave_up()) << concurrency;
  }
}

// A running upload: a second call of its id fails at once, a cancel ends it
// with the files not stored. A cancel that comes before its upload: the
// upload ends at once, sending nothing, and the id is free again after.
TEST_F(BlobUploadCommands, CancelEndsTheUploadRunningOrYetToCome) {
  // Leaves each request unanswered, so an upload stays on its first file until it is cancelled.
  HttpsServer server(
      [](const HttpRequest&) {
        HttpResponse response;
        response.never_answer = true;
        return response;
      },
      /*tls=*/false);
  make_dispatcher({server.origin()});
  auto running = start("upload_skill_blobs", upload_args(server.origin(), 3, 1));
  // One deadline serves both waiting loops in this test, 30 seconds in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The cancel must find the upload running. Sent before the first request arrived, it might test
  // the other case, a cancel ahead of its upload.
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(text_of(call("upload_skill_blobs", upload_args(server.origin(), 3, 1))),
            "error: 上传已在进行中: t-1");
  EXPECT_EQ(text_of(call("cancel_skill_blob_upload", {{"transferId", "t-1"}})), "null");
  // Five seconds is below the 10 seconds of timeoutMs, so an upload that ended by its own timeout
  // and not by the cancel would be too late here.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // File 0 was sent but got no answer, so it counts as not stored and remains along with the two
  // not yet tried.
  EXPECT_EQ(text_of(running.get()), R"({"remaining":[0,1,2],"failure":null,"cancelled":true})");

  // No upload has this id yet; the cancel still answers null and is kept for the upload that
  // follows.
  EXPECT_EQ(text_of(call("cancel_skill_blob_upload", {{"transferId", "early"}})), "null");
  auto early = upload_args(server.origin(), 2, 1);
  early["transferId"] = "early";
  EXPECT_EQ(text_of(call("upload_skill_blobs", early)),
            R"({"remaining":[0,1],"failure":null,"cancelled":true})");
  // Still the one request of the first upload: neither the refused second call nor the upload
  // cancelled in advance sent anything.
  EXPECT_EQ(server.requests().size(), 1u);
  // The cancellation was used up: the same id uploads again (and is cancelled
  // again, as it stalls).
  auto again = start("upload_skill_blobs", early);
  // A second request in total shows that the upload got past the earlier cancellation.
  while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(text_of(call("cancel_skill_blob_upload", {{"transferId", "early"}})), "null");
  ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(text_of(again.get()), R"({"remaining":[0,1],"failure":null,"cancelled":true})");
}

// The real application's start-up registers the uploads' state with the
// cloud base URLs of its environment.
TEST_F(BlobUploadCommands, IpcCallUploadsToTheConfiguredCloud) {
  // The test points the application at its own server through an environment variable, which needs
  // a build that lets the cloud address be overridden.
  if (!app::config::cloud_address_override_built())
    GTEST_SKIP() << "this build keeps the production cloud address";
  HttpsServer server(
      [](const HttpRequest&) {
        return HttpResponse{201, {}, "{}"};
      },
      /*tls=*/false);
  fs::create_directories(tmp / "home");
  const auto run = [&](const Json& args) {
    // The rest of the environment stays (the sanitizers' settings among
    // it), but for the data directories and any proxy.
    std::string cmd = "env";
    // A data directory set in the tester's environment would take the place of the one under the
    // temporary HOME, and a proxy could draw the requests away from the loopback server.
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "http_proxy",
          "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      cmd += std::string(" -u ") + name;
    // The arguments are JSON with double quotes and a space in the session, so they are quoted to
    // reach ipc-call as one word.
    cmd += " HOME=" + quote((tmp / "home").string()) +
           " TARNIX_CLOUD_BASE_URLS=" + quote(server.origin()) + " " +
           quote(tarnix::testing::test_build_dir() + "/ipc-call") + " upload_skill_blobs " +
           quote(args.dump()) + " >" + quote((tmp / "out.txt").string()) + " 2>" +
           quote((tmp / "err.txt").string());
    // system() returns a wait status, not an exit code. A process ended by a signal has no exit
    // code to read, so it is treated as an error too.
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? slurp(tmp / "out.txt")
               : "error: " + tarnix::testing::ipc_failure_message(slurp(tmp / "err.txt"));
  };
  // The tool ends its output with a newline, which the expected texts here include.
  EXPECT_EQ(run(upload_args(server.origin(), 2)),
            "{\"remaining\":[],\"failure\":null,\"cancelled\":false}\n");
  // system() returned after the tool had exited, so the count is final: one request for each of
  // the two files.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(run(upload_args("https://cloud.example", 2)),
            "error: 云端地址不在允许范围内: https://cloud.example\n");
}

}  // namespace sync_blob_upload_test
}  // namespace
}  // namespace tarnix::commands::sync
