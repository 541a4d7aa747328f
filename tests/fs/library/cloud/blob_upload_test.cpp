// Uploading a skill's files to a loopback blob store: real files in a
// temporary skill directory, a real server. Every file arrives once with its
// bytes, URL and headers; rate limits are retried; any other answer, a
// dropped connection or a cancellation ends the upload with the files not
// stored; what cannot be sent is refused before any request; the token shows
// in no text the upload answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/cloud/blob_upload.h"
#include "platform/sha256.h"
#include "support/failure.h"
#include "support/https_server.h"
#include "support/in_flight_gate.h"
#include "support/temp_dir.h"
#include "util/uuid.h"

namespace tarnix::library::cloud {
namespace {
namespace blob_upload_test {

namespace fs = std::filesystem;
using tarnix::testing::HttpRequest;
using tarnix::testing::HttpResponse;
using tarnix::testing::HttpsServer;
using tarnix::testing::InFlightGate;

constexpr char kToken[] = "secret-token-4b1d";

// The hash a request's target names: "/v1/blobs/{hash}[?...]".
std::string hash_of(const std::string& target) {
  const std::string prefix = "/v1/blobs/";
  if (!target.starts_with(prefix)) return {};
  return target.substr(prefix.size(), target.find('?') - prefix.size());
}

// Everything an outcome says, as one text (to look for the token in).
std::string all_text(const Result<BlobUploadOutcome>& outcome) {
  if (!outcome) return outcome.error().text();
  std::string text;
  if (const auto& f = outcome->failure) text = f->body + f->retry_after + f->request_id + f->detail;
  return text;
}

class BlobUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 9; ++i) {
      std::string bytes = "file " + std::to_string(i) + std::string(i * 3000, '\0');
      bytes += std::string(i, static_cast<char>(0xff));
      add("dir" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", bytes);
    }
  }

  void add(const std::string& path, const std::string& bytes) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary) << bytes;
    files.push_back({path, platform::sha256::sha256_hex(bytes)});
    contents[files.back().hash] = bytes;
  }

  BlobUploadRequest request_for(const HttpsServer& server, int concurrency) const {
    BlobUploadRequest request;
    request.base_url = server.origin();
    request.access_token = kToken;
    request.root_path = root.string();
    request.files = files;
    request.concurrency = concurrency;
    request.timeout = std::chrono::milliseconds(10'000);
    request.rate_limit_max_retries = 2;
    request.rate_limit_base_delay = std::chrono::milliseconds(1);
    request.allow_loopback_http = server.origin().starts_with("http:");
    request.ca_file = server.ca_file().string();
    return request;
  }

  tarnix::testing::TempDir tmp;
  fs::path root = tmp / "skill";
  std::vector<BlobFile> files;
  std::map<std::string, std::string> contents;  // hash -> bytes
};

// Nine files three at a time over TLS, with and without a token and a
// session: each arrives once, with its bytes at its hash's URL, the session
// id percent-encoded, the headers of the request, a request id of its own;
// the upload is seen three wide and never wider.
TEST_F(BlobUploadTest, StoresEveryFileOnceWithItsUrlAndHeaders) {
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> session;
    std::string query;
  };
  const std::vector<Case> cases = {
      {kToken, "s p/ä?&=+#~'", "?session_id=s%20p%2F%C3%A4%3F%26%3D%2B%23~'"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    InFlightGate gate(3, files.size());
    HttpsServer server(
        [&](const HttpRequest&) {
          gate.pass();
          return HttpResponse{201, {}, "{}"};
        },
        /*tls=*/true, /*keep_alive=*/true);
    BlobUploadRequest request = request_for(server, 3);
    request.access_token = c.token;
    request.session_id = c.session;
    const auto outcome = upload_blobs(request);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->remaining, std::vector<std::size_t>{});
    EXPECT_FALSE(outcome->failure);
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_EQ(gate.most(), 3);
    EXPECT_FALSE(gate.gave_up());

    std::set<std::string> hashes;
    std::set<std::string> request_ids;
    std::set<int> connections;
    for (const auto& r : server.requests()) {
      const std::string hash = hash_of(r.target);
      hashes.insert(hash);
      connections.insert(r.connection);
      EXPECT_EQ(r.method, "PUT");
      EXPECT_EQ(r.target, "/v1/blobs/" + hash + c.query);
      EXPECT_EQ(r.body, contents[hash]) << r.target;
      EXPECT_EQ(r.headers.at("content-type"), "application/octet-stream");
      EXPECT_TRUE(uuid::is_uuid(r.headers.at("x-request-id")));
      request_ids.insert(r.headers.at("x-request-id"));
      if (c.token) {
        EXPECT_EQ(r.headers.at("authorization"), std::string("Bearer ") + kToken);
      } else {
        EXPECT_EQ(r.headers.count("authorization"), 0u);
      }
    }
    EXPECT_EQ(server.requests().size(), files.size());
    EXPECT_EQ(hashes.size(), files.size());
    EXPECT_EQ(request_ids.size(), files.size());
    EXPECT_LE(connections.size(), 3u);
  }
}

// Each case scripts the answers for the second of three files (sent one at
// a time); the others are stored. Rate limits are retried at once (no
// back-off, Retry-After 0 or past), before the third file, with a new
// request id; any other answer ends the upload, naming the request that
// ended it, and the third file is never sent.
TEST_F(BlobUploadTest, RetriesRateLimitsAndStopsAtAnyOtherAnswer) {
  files.resize(3);
  const HttpResponse limited{429, {{"Retry-After", "0"}}, "slow"};
  const HttpResponse past{429, {{"Retry-After", "Thu, 01 Jan 1970 00:00:00 GMT"}}, "slow"};
  const HttpResponse busy{503, {{"Retry-After", "0"}}, "{\"code\":\"BUSY\"}"};
  const HttpResponse stored{201, {}, "{}"};
  HttpResponse dropped;
  dropped.close_without_answer = true;
  struct Case {
    std::string name;
    std::vector<HttpResponse> answers;  // the second file's, in turn
    std::vector<std::size_t> remaining;
    long status;  // -1: no failure
    std::string body;
    std::string retry_after;
  };
  const std::vector<Case> cases = {
      {"429 then stored", {limited, stored}, {}, -1, "", ""},
      {"429 with a past date, then stored", {past, stored}, {}, -1, "", ""},
      {"503 until the retries are used up",
       {busy, busy, busy},
       {1, 2},
       503,
       "{\"code\":\"BUSY\"}",
       "0"},
      {"401",
       {{401, {}, "{\"code\":\"UNAUTHORIZED\"}"}},
       {1, 2},
       401,
       "{\"code\":\"UNAUTHORIZED\"}",
       ""},
      {"400", {{400, {}, "bad blob"}}, {1, 2}, 400, "bad blob", ""},
      {"dropped connection", {dropped}, {1, 2}, 0, "", ""},
  };
  for (const auto& c : cases) {
    std::mutex mu;
    std::size_t served = 0;
    HttpsServer server(
        [&](const HttpRequest& r) {
          if (hash_of(r.target) != files[1].hash) return stored;
          std::lock_guard lock(mu);
          return c.answers.at(std::min(served++, c.answers.size() - 1));
        },
        // A connection each: a dropped kept connection would be tried again.
        /*tls=*/false);
    BlobUploadRequest request = request_for(server, 1);
    request.rate_limit_base_delay = std::chrono::milliseconds(0);
    const auto outcome = upload_blobs(request);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->remaining, c.remaining) << c.name;
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_EQ(all_text(outcome).find(kToken), std::string::npos) << c.name;
    std::vector<std::string> ids;  // the second file's requests
    for (const auto& r : server.requests()) {
      if (hash_of(r.target) == files[1].hash) ids.push_back(r.headers.at("x-request-id"));
    }
    EXPECT_EQ(ids.size(), c.answers.size()) << c.name;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << c.name;
    if (c.status < 0) {
      EXPECT_FALSE(outcome->failure) << c.name;
      continue;
    }
    ASSERT_TRUE(outcome->failure) << c.name;
    const BlobUploadFailure& failure = *outcome->failure;
    EXPECT_EQ(failure.index, 1u) << c.name;
    EXPECT_EQ(failure.status, c.status) << c.name;
    EXPECT_EQ(failure.body, c.body) << c.name;
    EXPECT_EQ(failure.retry_after, c.retry_after) << c.name;
    EXPECT_EQ(failure.request_id, ids.back()) << c.name;
    EXPECT_EQ(failure.detail.empty(), c.status != 0) << c.name << ": " << failure.detail;
  }
}

// A server that stalls: the cancellation ends the upload at once, every
// transfer in flight aborted, with the files not stored.
TEST_F(BlobUploadTest, CancellationEndsAStalledUploadWithTheFilesNotStored) {
  files.resize(5);
  HttpsServer server(
      [&](const HttpRequest& r) {
        HttpResponse response{201, {}, "{}"};
        response.never_answer = hash_of(r.target) != files[0].hash;
        return response;
      },
      /*tls=*/false);
  BlobUploadRequest request = request_for(server, 2);
  // Three requests in: the first stored, two stalled.
  request.cancelled = [&] { return server.requests().size() >= 3; };
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = upload_blobs(request);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->failure);
  EXPECT_EQ(outcome->remaining, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_EQ(server.requests().size(), 3u);
}

// What cannot be sent is refused before the first request: a hash that is
// not one, a path leaving the skill directory, a link leading out of it, a
// missing file or skill directory.
TEST_F(BlobUploadTest, RefusesBeforeAnyRequestWhatCannotBeSent) {
  HttpsServer server(
      [](const HttpRequest&) {
        return HttpResponse{201, {}, "{}"};
      },
      /*tls=*/false);
  std::ofstream(tmp / "outside.txt") << "outside";
  fs::create_symlink(tmp / "outside.txt", root / "escape.txt");
  const std::string upper(64, 'A');
  struct Case {
    BlobFile last;  // added after the real files
    std::string root;
    std::string error;
    std::optional<std::string> token = std::nullopt;
  };
  const std::string good_hash(64, '0');
  const std::vector<Case> cases = {
      {{"dir0/f0.bin", upper}, root.string(), "无效的文件哈希: " + upper},
      {{"dir0/f0.bin", good_hash.substr(1)},
       root.string(),
       "无效的文件哈希: " + good_hash.substr(1)},
      {{"dir0/f0.bin", good_hash.substr(1) + "g"},
       root.string(),
       "无效的文件哈希: " + good_hash.substr(1) + "g"},
      {{"../outside.txt", good_hash}, root.string(), "技能文件路径不安全"},
      {{"dir0/../../outside.txt", good_hash}, root.string(), "技能文件路径不安全"},
      {{"escape.txt", good_hash}, root.string(), "技能文件位于技能目录之外或不是普通文件"},
      {{"dir0", good_hash}, root.string(), "技能文件位于技能目录之外或不是普通文件"},
      {{"missing.md", good_hash},
       root.string(),
       "无法读取技能文件 missing.md: No such file or directory (os error 2)"},
      {{"dir0/f0.bin", good_hash},
       (tmp / "gone").string(),
       "skillDirMissing{path=" + (tmp / "gone").string() + "}"},
      {{"dir0/f0.bin", good_hash}, root.string(), "无效的访问令牌", "t\r\nX-Injected: 1"},
      {{"dir0/f0.bin", good_hash}, root.string(), "无效的访问令牌", "with space"},
  };
  for (const auto& c : cases) {
    BlobUploadRequest request = request_for(server, 4);
    request.files.push_back(c.last);
    request.root_path = c.root;
    if (c.token) request.access_token = c.token;
    const auto outcome = upload_blobs(request);
    ASSERT_FALSE(outcome) << c.error;
    EXPECT_EQ(tarnix::testing::failure(outcome.error()), c.error);
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// A file that is gone when its turn comes fails the whole call with the
// read's text, after the files before it were sent.
TEST_F(BlobUploadTest, AFileGoneWhenItsTurnComesFailsTheCall) {
  files.resize(3);
  const fs::path doomed = fs::canonical(root / files[2].path);
  HttpsServer server(
      [&](const HttpRequest&) {
        std::error_code ignored;
        fs::remove(doomed, ignored);
        return HttpResponse{201, {}, "{}"};
      },
      /*tls=*/false, /*keep_alive=*/true);
  const auto outcome = upload_blobs(request_for(server, 1));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(),
            "无法读取技能文件 " + doomed.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(outcome.error().sys_errno(), ENOENT);
  EXPECT_EQ(server.requests().size(), 2u);
}

// A file written after its hash was taken (the manifest built and checked)
// stops the upload when its turn comes, or when a refused request of it is
// sent again: none of its new bytes leaves, the files before it are sent,
// and the text names the file. The same bytes written again (same hash)
// are sent as usual.
TEST_F(BlobUploadTest, AFileChangedAfterItsCheckStopsTheUploadBeforeAnyOfItsBytesGo) {
  const std::string marker = "PASTED-AFTER-CHECK";
  struct Case {
    std::string name;
    std::string written;         // what the third file holds once the first request arrived
    bool refused_first = false;  // its first request answered 429, so it is sent again
    bool stops = true;
  };
  const std::string original = contents[files[2].hash];
  const std::vector<Case> cases = {
      {"appended", original + marker},
      {"replaced in place", marker + original.substr(marker.size())},
      {"cut short", original.substr(0, 3)},
      {"changed before a retry", marker, /*refused_first=*/true},
      {"written again unchanged", original, false, /*stops=*/false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root / files[2].path, std::ios::binary | std::ios::trunc) << original;
    std::mutex mu;
    int third_seen = 0;
    HttpsServer server(
        [&](const HttpRequest& r) {
          std::lock_guard lock(mu);
          if (hash_of(r.target) == files[2].hash && c.refused_first && third_seen++ == 0) {
            std::ofstream(root / files[2].path, std::ios::binary | std::ios::trunc) << c.written;
            return HttpResponse{429, {}, "{}"};
          }
          if (hash_of(r.target) == files[0].hash && !c.refused_first) {
            std::ofstream(root / files[2].path, std::ios::binary | std::ios::trunc) << c.written;
          }
          return HttpResponse{201, {}, "{}"};
        },
        /*tls=*/false, /*keep_alive=*/true);
    BlobUploadRequest request = request_for(server, 1);
    request.files.resize(4);
    const auto outcome = upload_blobs(request);
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.body.find(marker), std::string::npos) << "changed bytes left: " << r.target;
      if (r.body == contents[hash_of(r.target)]) sent.push_back(hash_of(r.target));
    }
    if (!c.stops) {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome->remaining, std::vector<std::size_t>{});
      EXPECT_EQ(sent.size(), 4u);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code(), ErrorCode::UploadFileChanged);
    EXPECT_EQ(outcome.error().text(), "文件 " + files[2].path +
                                          " 在检查后已被修改，上传已停止，未发送修改后的内容；"
                                          "请重新检查后再上传");
    // Every request carried a file's checked bytes. The first two arrived;
    // of the third only its checked bytes, once, when a request of it was
    // refused before the change; the fourth never, unless it went while the
    // refused one waited to be sent again.
    EXPECT_EQ(sent.size(), server.requests().size());
    if (c.refused_first) std::erase(sent, files[3].hash);
    std::vector<std::string> expected = {files[0].hash, files[1].hash};
    if (c.refused_first) expected.push_back(files[2].hash);
    EXPECT_EQ(sent, expected);
  }
}

}  // namespace blob_upload_test
}  // namespace
}  // namespace tarnix::library::cloud
