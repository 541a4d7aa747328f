// Fetching a version's blobs from a loopback blob store: a real server, the
// real client. Every distinct blob is asked for once and each file arrives
// with its bytes; a body larger than the manifest says is stopped, one of
// another size or hash refused, rate limits retried, and anything else ends
// the download with the files not fetched; a stall and the time limit end it
// on the process's clock (a test clock here), a cancellation at once; what
// the limits refuse is refused before any request.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/cloud/blob_download.h"
#include "platform/sha256.h"
#include "support/fake_clock.h"
#include "support/https_server.h"
#include "support/in_flight_gate.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace tarnix::library::cloud {
namespace {
namespace blob_download_test {

using std::chrono::milliseconds;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;

constexpr char kToken[] = "secret-token-4b1d";

std::string hash_of(const std::string& target) {
  const std::string prefix = "/v1/blobs/";
  if (!target.starts_with(prefix)) return {};
  return target.substr(prefix.size());
}

class BlobDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) {
      add("dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin",
          "file " + std::to_string(i) + std::string(i * 3000, static_cast<char>(i)));
    }
    // A ninth file with the same content as the first: one blob for both.
    add("copy/f0.bin", contents.at(files[0].hash));
  }

  void add(const std::string& path, const std::string& bytes) {
    files.push_back({path, platform::sha256::sha256_hex(bytes), bytes.size()});
    contents[files.back().hash] = bytes;
  }

  HttpResponse stored(const HttpRequest& r) const {
    return HttpResponse{200, {}, contents.at(hash_of(r.target))};
  }

  BlobDownloadRequest request_for(const HttpsServer& server, int concurrency) const {
    BlobDownloadRequest request;
    request.base_url = server.origin();
    request.access_token = kToken;
    request.files = files;
    request.concurrency = concurrency;
    request.rate_limit_max_retries = 2;
    request.rate_limit_base_delay = milliseconds(0);
    request.allow_loopback_http = server.origin().starts_with("http:");
    request.ca_file = server.ca_file().string();
    return request;
  }

  std::vector<BlobDownloadFile> files;
  std::map<std::string, std::string> contents;  // hash -> bytes
};

// Nine files, eight blobs, three at a time over TLS: each blob asked for
// once at its URL with the token and a request id of its own, never more
// than three wide; every file arrives in order with its bytes, and progress
// counts up to all nine.
TEST_F(BlobDownloadTest, FetchesEveryBlobOnceAndDeliversEveryFile) {
  tarnix::testing::InFlightGate gate(3, 8);
  HttpsServer server(
      [&](const HttpRequest& r) {
        gate.pass();
        return stored(r);
      },
      /*tls=*/true, /*keep_alive=*/true);
  BlobDownloadRequest request = request_for(server, 3);
  std::vector<std::size_t> progress;
  request.on_progress = [&](std::size_t done, std::size_t total) {
    EXPECT_EQ(total, files.size());
    progress.push_back(done);
  };
  const auto outcome = download_blobs(request);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->failure);
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_TRUE(outcome->remaining.empty());
  ASSERT_EQ(outcome->files.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(outcome->files[i].path, files[i].path);
    EXPECT_EQ(outcome->files[i].content, contents[files[i].hash]) << files[i].path;
  }
  EXPECT_EQ(progress.back(), files.size());
  EXPECT_EQ(gate.most(), 3);
  std::set<std::string> hashes;
  std::set<std::string> ids;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    hashes.insert(hash_of(r.target));
    EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(uuid::is_uuid(r.headers.at("x-request-id")));
    ids.insert(r.headers.at("x-request-id"));
  }
  EXPECT_EQ(server.requests().size(), 8u);
  EXPECT_EQ(hashes.size(), 8u);
  EXPECT_EQ(ids.size(), 8u);
}

// Each case scripts the answers for the second of three blobs (fetched one
// at a time). A body past the declared size is stopped, announced or not,
// however large it would grow; a body of another size or hash is refused;
// rate limits are retried; anything else ends the download there, and the
// third blob is never asked for.
TEST_F(BlobDownloadTest, StopsOversizedOrWrongBodiesAndEndsAtAnyOtherAnswer) {
  files.resize(3);
  const std::string& second = contents.at(files[1].hash);
  HttpResponse announced_huge{200, {}, ""};
  announced_huge.generated_size = std::size_t{1} << 30;
  HttpResponse unannounced_huge = announced_huge;
  unannounced_huge.no_length = true;
  std::string altered = second;
  altered.back() ^= 1;
  HttpResponse dropped;
  dropped.close_without_answer = true;
  const HttpResponse limited{429, {{"Retry-After", "0"}}, "slow"};
  struct Case {
    std::string name;
    std::vector<HttpResponse> answers;  // the second blob's, in turn
    std::optional<BlobDownloadProblem> problem;
    long status = 0;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a 1 GiB body announced", {announced_huge}, BlobDownloadProblem::TooLarge, 200},
      {"a 1 GiB body not announced", {unannounced_huge}, BlobDownloadProblem::TooLarge, 200},
      {"one byte short", {{200, {}, second.substr(1)}}, BlobDownloadProblem::Corrupt, 200},
      {"another hash", {{200, {}, altered}}, BlobDownloadProblem::Corrupt, 200},
      {"429, then the blob", {limited, {200, {}, second}}, std::nullopt},
      {"404",
       {{404, {}, "{\"code\":\"NOT_FOUND\"}"}},
       BlobDownloadProblem::Status,
       404,
       "{\"code\":\"NOT_FOUND\"}"},
      {"a dropped connection", {dropped}, BlobDownloadProblem::Unanswered, 0},
  };
  // In memory, and streamed to a staging directory: there a body refused
  // leaves no file behind.
  for (const bool streamed : {false, true})
    for (const auto& c : cases) {
      std::mutex mu;
      std::size_t served = 0;
      HttpsServer server(
          [&](const HttpRequest& r) {
            if (hash_of(r.target) != files[1].hash) return stored(r);
            std::lock_guard lock(mu);
            return c.answers.at(std::min(served++, c.answers.size() - 1));
          },
          /*tls=*/false);
      tarnix::testing::TempDir stage;
      BlobDownloadRequest request = request_for(server, 1);
      if (streamed) request.stage_dir = stage.path();
      const auto started = std::chrono::steady_clock::now();
      const auto outcome = download_blobs(request);
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      if (streamed) {
        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(stage.path()))
          left.insert(entry.path().filename().string());
        std::set<std::string> arrived;
        for (const auto& file : outcome->files)
          arrived.insert(std::filesystem::path(file.staged_file).filename().string());
        EXPECT_EQ(left, arrived) << c.name;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
      EXPECT_FALSE(outcome->cancelled) << c.name;
      if (!c.problem) {
        EXPECT_FALSE(outcome->failure) << c.name;
        EXPECT_EQ(outcome->files.size(), 3u) << c.name;
        continue;
      }
      ASSERT_TRUE(outcome->failure) << c.name;
      EXPECT_EQ(outcome->failure->problem, *c.problem) << c.name;
      EXPECT_EQ(outcome->failure->index, 1u) << c.name;
      EXPECT_EQ(outcome->failure->status, c.status) << c.name;
      EXPECT_EQ(outcome->failure->body, c.body) << c.name;
      EXPECT_EQ(outcome->remaining, (std::vector<std::size_t>{1, 2})) << c.name;
      ASSERT_EQ(outcome->files.size(), 1u) << c.name;
      EXPECT_EQ(outcome->files[0].path, files[0].path) << c.name;
      EXPECT_EQ(server.requests().size(), 2u) << c.name;
    }
}

// Streamed to a staging directory, every file arrives as a file of its own
// there holding its bytes (a file that shares its blob with another gets a
// copy), with its size and checked hash, and nothing in memory.
TEST_F(BlobDownloadTest, StreamedEveryFileArrivesAsAFileOfItsOwnInTheStagingDirectory) {
  HttpsServer server([&](const HttpRequest& r) { return stored(r); }, /*tls=*/false);
  tarnix::testing::TempDir stage;
  BlobDownloadRequest request = request_for(server, 3);
  request.stage_dir = stage.path();
  const auto outcome = download_blobs(request);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->failure);
  ASSERT_EQ(outcome->files.size(), files.size());
  std::set<std::string> staged;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& file = outcome->files[i];
    EXPECT_EQ(file.path, files[i].path);
    EXPECT_TRUE(file.content.empty()) << file.path;
    EXPECT_EQ(std::filesystem::path(file.staged_file).parent_path(), stage.path()) << file.path;
    EXPECT_EQ(file.staged_size, files[i].size) << file.path;
    EXPECT_EQ(file.checked_hash, files[i].hash) << file.path;
    std::ifstream in(file.staged_file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents[files[i].hash])
        << file.path;
    staged.insert(file.staged_file);
  }
  EXPECT_EQ(staged.size(), files.size());
  EXPECT_EQ(server.requests().size(), 8u);
}

// A blob that never answers, or answers its head and then nothing: the
// download ends once the test clock passes the stall time or the time
// limit, whichever comes first, and only then.
TEST_F(BlobDownloadTest, AStallOrTheTimeLimitEndsTheDownloadOnTheClock) {
  files.resize(2);
  struct Case {
    std::string name;
    bool head_first;
    milliseconds stall;
    milliseconds limit;
    BlobDownloadProblem problem;
  };
  const milliseconds day{24 * 3600 * 1000};
  const std::vector<Case> cases = {
      {"no answer", false, milliseconds(30'000), day, BlobDownloadProblem::Stalled},
      {"a head, then nothing", true, milliseconds(30'000), day, BlobDownloadProblem::Stalled},
      {"no answer within the limit", false, day, milliseconds(30'000),
       BlobDownloadProblem::TimedOut},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<tarnix::testing::FakeClock>();
    tarnix::testing::UseClock use(clock);
    HttpsServer server(
        [&](const HttpRequest& r) {
          if (hash_of(r.target) != files[1].hash) return stored(r);
          HttpResponse response{200, {}, contents.at(files[1].hash)};
          response.stall_after_head = c.head_first;
          response.never_answer = !c.head_first;
          return response;
        },
        /*tls=*/false);
    BlobDownloadRequest request = request_for(server, 1);
    request.stall_timeout = c.stall;
    request.timeout = c.limit;
    auto running = std::async(std::launch::async, [&] { return download_blobs(request); });
    for (int i = 0; i < 2000 && server.requests().size() < 2; ++i)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(server.requests().size(), 2u) << c.name;
    // The clock moves a step at a time until the download ends (a head
    // arriving meanwhile counts as a byte, so a stall may need two).
    while (running.wait_for(milliseconds(20)) != std::future_status::ready)
      clock->advance(std::min(c.stall, c.limit));
    const auto outcome = running.get();
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    ASSERT_TRUE(outcome->failure) << c.name;
    EXPECT_EQ(outcome->failure->problem, c.problem) << c.name;
    EXPECT_EQ(outcome->failure->index, 1u) << c.name;
    EXPECT_FALSE(outcome->cancelled) << c.name;
    EXPECT_EQ(outcome->remaining, std::vector<std::size_t>{1}) << c.name;
  }
}

// A cancellation ends a stalled download at once, with no failure and the
// files not fetched.
TEST_F(BlobDownloadTest, CancellationEndsAStalledDownload) {
  files.resize(4);
  HttpsServer server(
      [&](const HttpRequest& r) {
        HttpResponse response = stored(r);
        response.stall_after_head = hash_of(r.target) != files[0].hash;
        return response;
      },
      /*tls=*/false);
  BlobDownloadRequest request = request_for(server, 2);
  request.cancelled = [&] { return server.requests().size() >= 3; };
  const auto outcome = download_blobs(request);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->failure);
  EXPECT_EQ(outcome->remaining, (std::vector<std::size_t>{1, 2, 3}));
}

// What the limits or the request refuse is refused before the first
// request, whatever else the version holds.
TEST_F(BlobDownloadTest, RefusesBeforeAnyRequestWhatTheLimitsDoNotAllow) {
  HttpsServer server([&](const HttpRequest& r) { return stored(r); }, /*tls=*/false);
  const std::string good = files[0].hash;
  std::vector<BlobDownloadFile> many(50'000, BlobDownloadFile{"f", good, 1});
  for (std::size_t i = 0; i < many.size(); ++i) many[i].path = "f" + std::to_string(i);
  struct Case {
    std::string name;
    std::vector<BlobDownloadFile> files;
    std::string error;
    std::optional<std::string> token = std::string(kToken);
  };
  const std::vector<Case> cases = {
      {"50,000 files", many, "下载技能超过文件数量或总容量限制"},
      {"a file over 50 MiB",
       {{"a.bin", good, 1}, {"big.bin", good, 52428801}},
       "下载文件超过容量限制: big.bin"},
      {"over 100 MiB in all",
       {{"a.bin", good, 52428800}, {"b.bin", good, 52428800}, {"c.bin", good, 1}},
       "下载技能超过文件数量或总容量限制"},
      {"a hash that is not one",
       {{"a.bin", good.substr(1) + "G", 1}},
       "无效的文件哈希: " + good.substr(1) + "G"},
      {"a token with a line break", {{"a.bin", good, 1}}, "无效的访问令牌", "t\r\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    BlobDownloadRequest request = request_for(server, 4);
    request.files = c.files;
    request.access_token = c.token;
    const auto outcome = download_blobs(request);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().text(), c.error) << c.name;
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace blob_download_test
}  // namespace
}  // namespace tarnix::library::cloud
