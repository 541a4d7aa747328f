// The framed answer of send_cloud_api_request against its committed
// fixture, answer_frames.json beside this test: for each case a loopback
// server gives the case's answer, the command sends the case's request and
// its frame (the head's length, the head, the body) holds the case's end,
// status, headers, completeness, detail and body. The interface's fake
// bridge answers the same cases the same way, read from the same file
// (web/src/test/cloudAnswerFrames.test.ts): a change on one side fails one
// of the two until the fixture says the new behaviour.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/cloud/api_request.h"
#include "support/https_server.h"
#include "support/test_dirs.h"

namespace tarnix::commands::cloud {
namespace {

using json::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

Json answer_frames() {
  std::ifstream in(tarnix::testing::test_source_dir() +
                   "/tests/unit/commands/cloud/answer_frames.json");
  return Json::parse(in);
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string gzip_of(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

Headers header_pairs(const Json& list) {
  Headers pairs;
  for (const auto& pair : list) pairs.emplace_back(pair.at(0), pair.at(1));
  return pairs;
}

struct Frame {
  Json head;
  std::string body;
};

Frame unframe(const Json& answer) {
  const auto* bytes = json::byte_answer_view(answer);
  EXPECT_NE(bytes, nullptr);
  if (bytes == nullptr || bytes->size() < 4) return {};
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = (length << 8) | (*bytes)[static_cast<std::size_t>(i)];
  EXPECT_LE(4 + length, bytes->size());
  const std::string text(bytes->begin(), bytes->end());
  return {Json::parse(text.substr(4, length)), text.substr(4 + length)};
}

TEST(AnswerFrame, EachCaseOfTheSharedFixtureIsFramedAsItSays) {
  const Json cases = answer_frames().at("cases");
  ASSERT_FALSE(cases.empty());
  tarnix::testing::HttpsServer server(
      [&cases](const tarnix::testing::HttpRequest& request) {
        tarnix::testing::HttpResponse response;
        for (const auto& c : cases) {
          if (c.at("request").at("path") != request.target) continue;
          const Json& answer = c.at("answer");
          response.status = answer.at("status");
          response.headers = header_pairs(answer.at("headers"));
          response.body = answer.at("body");
          if (answer.value("gzip", false)) response.body = gzip_of(response.body);
          return response;
        }
        response.status = 404;
        return response;
      },
      /*tls=*/false, /*keep_alive=*/true);
  sync::CloudBlobUploads transfers({server.origin()});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const Json& sent = c.at("request");
    ApiRequestArgs args;
    args.request_id = "frame-" + sent.at("path").get<std::string>();
    args.request.method = sent.at("method");
    args.request.url = server.origin() + sent.at("path").get<std::string>();
    if (sent.contains("body")) {
      args.request.body = sent.at("body");
      args.request.has_body = true;
    }
    args.request.max_bytes = sent.at("maxBytes");
    const auto answer = send_cloud_api_request(transfers, std::move(args));
    ASSERT_TRUE(answer) << answer.error();
    const Frame frame = unframe(*answer);

    const Json& expected = c.at("frame");
    EXPECT_EQ(frame.head.at("end"), expected.at("end"));
    EXPECT_EQ(frame.head.at("status"), expected.at("status"));
    EXPECT_EQ(frame.head.at("complete"), expected.at("complete"));
    EXPECT_EQ(frame.head.at("detail"), expected.at("detail"));
    EXPECT_EQ(frame.body, expected.at("body").get<std::string>());
    // The headers the answer named, as the fixture writes them; none of
    // the body's travel, whoever added it.
    std::set<std::string> named;
    for (const auto& [name, value] : header_pairs(c.at("answer").at("headers")))
      named.insert(lower(name));
    Headers kept;
    for (auto [name, value] : header_pairs(frame.head.at("headers"))) {
      name = lower(name);
      EXPECT_NE(name, "content-encoding");
      EXPECT_NE(name, "content-length");
      EXPECT_NE(name, "transfer-encoding");
      if (named.contains(name)) kept.emplace_back(name, value);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, header_pairs(expected.at("headers")));
  }
}

}  // namespace
}  // namespace tarnix::commands::cloud
