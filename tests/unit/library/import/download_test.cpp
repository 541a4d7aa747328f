// The bounded package download against loopback HTTPS servers.
#include <gtest/gtest.h>

#include <string>

#include "library/import/download.h"
#include "support/failure.h"
#include "support/https_server.h"

namespace tarnix::library::import {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpsServer;

// Builds the settings the tests start from. The CA file makes the client accept the loopback
// server's certificate. The total limit of 1.5 s is far below the 60 s stall limit, so a server
// that goes quiet costs a test about the shorter time.
ImportNetConfig config_for(const HttpsServer& server) {
  ImportNetConfig config;
  config.ca_file = server.ca_file().string();
  config.connect_timeout = std::chrono::milliseconds(2'000);
  config.total_timeout = std::chrono::milliseconds(1'500);
  config.stall_timeout = std::chrono::milliseconds(60'000);
  return config;
}

// The caller picks the error for a missing package: the 404 case below must answer with this one,
// while a 403 must not.
const Error kNotFound(ErrorCode::RepoNotFound, {}, "仓库不存在或为私有仓库");

// Flattens both outcomes into one string, so a single comparison covers a body or an error. The
// "error: " prefix tells them apart, so a test body must not begin with it.
std::string text(const Result<std::vector<std::uint8_t>>& result) {
  if (!result) return "error: " + testing::failure(result.error());
  return std::string(result->begin(), result->end());
}

TEST(DownloadBytes, AnswersBodiesAndStatusTexts) {
  HttpsServer server([](const HttpRequest& request) {
    HttpResponse response;
    if (request.target == "/ok") response.body = "PK-bytes";
    if (request.target == "/empty") response.body = "";
    if (request.target == "/missing") response.status = 404;
    if (request.target == "/forbidden") response.status = 403;
    if (request.target == "/moved") {
      response.status = 302;
      response.headers.emplace_back("Location", "/ok");
    }
    // Redirects to itself, so the download ends only because the client gives up on the chain,
    // which counts as a network error.
    if (request.target == "/loop") {
      response.status = 302;
      response.headers.emplace_back("Location", "/loop");
    }
    // The head arrives intact but only 1,000 of the 100,000 body bytes follow. A failure after the
    // body has begun reads as downloadInterrupted, not network.
    if (request.target == "/cut") {
      response.body = std::string(100'000, 'x');
      response.cut_after = 1'000;
    }
    return response;
  });
  const auto config = config_for(server);
  const auto get = [&](const std::string& path) {
    return text(download_bytes(server.origin() + path, kNotFound, config));
  };
  EXPECT_EQ(get("/ok"), "PK-bytes");
  EXPECT_EQ(get("/moved"), "PK-bytes");
  // A success status with no bytes is an error of its own, not an empty result.
  EXPECT_EQ(get("/empty"), "error: packageEmpty");
  EXPECT_EQ(get("/missing"), "error: repoNotFound");
  EXPECT_EQ(get("/forbidden"), "error: downloadFailed{status=403}");
  EXPECT_EQ(get("/loop"), "error: network");
  EXPECT_EQ(get("/cut"), "error: downloadInterrupted");
  EXPECT_EQ(text(download_bytes("not a url", kNotFound, config)), "error: network");
  // Redirect hops are requests too, so the second hop of "/moved" must carry the same user agent.
  for (const auto& request : server.requests())
    EXPECT_EQ(request.headers.at("user-agent"), "tarnix-client");
}

// Plain http is refused both as the address given and as a redirect target. One flag then lifts
// the rule for loopback hosts.
TEST(DownloadBytes, RefusesPlainHttpAndRedirectsToIt) {
  // Declared before the TLS server, whose handler holds a reference to it and reads its origin on
  // each request. It therefore also outlives that server.
  HttpsServer plain(
      [](const HttpRequest&) {
        return HttpResponse{200, {}, "plain"};
      },
      /*tls=*/false);
  HttpsServer server([&](const HttpRequest&) {
    HttpResponse response;
    response.status = 301;
    response.headers.emplace_back("Location", plain.origin() + "/x");
    return response;
  });
  auto config = config_for(server);
  EXPECT_EQ(text(download_bytes(plain.origin() + "/x", kNotFound, config)), "error: network");
  EXPECT_EQ(text(download_bytes(server.origin() + "/", kNotFound, config)), "error: network");
  // The errors alone would not show that no request went out in clear, so the server's own record
  // is checked. This has to come before the flag is set, because the next download does reach this
  // server.
  EXPECT_TRUE(plain.requests().empty());
  // Test configurations may allow plain http to loopback hosts.
  config.allow_loopback_http = true;
  EXPECT_EQ(text(download_bytes(server.origin() + "/", kNotFound, config)), "plain");
}

TEST(DownloadBytes, HoldsTheLimitOnBytesReceived) {
  HttpsServer server(
      [](const HttpRequest& request) {
        HttpResponse response;
        // Tests both sides of the limit: "/exact" sends kMaxPackageBytes and must pass, "/over"
        // sends one byte more and must fail.
        response.generated_size = kMaxPackageBytes + (request.target == "/over" ? 1 : 0);
        // Announce nothing: the limit must hold on what arrives.
        response.no_length = request.target == "/over";
        return response;
      },
      /*tls=*/false);  // plain loopback http: the limit, not the cipher, is under test
  auto config = config_for(server);
  config.allow_loopback_http = true;
  // A body of the full size needs more time than the 1.5 s from config_for. Without this the time
  // limit could end the transfer before the size limit is reached.
  config.total_timeout = std::chrono::milliseconds(30'000);
  const auto exact = download_bytes(server.origin() + "/exact", kNotFound, config);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), kMaxPackageBytes);
  EXPECT_EQ(text(download_bytes(server.origin() + "/over", kNotFound, config)),
            "error: packageTooLarge");
}

TEST(DownloadBytes, TimesOutBeforeAndDuringTheBody) {
  HttpsServer server([](const HttpRequest& request) {
    HttpResponse response;
    response.body = std::string(10, 'x');
    // A silent server sends no head, which gives network. One that stalls after the head has
    // already begun its answer, which gives downloadInterrupted.
    response.never_answer = request.target == "/silent";
    response.stall_after_head = request.target == "/stall";
    return response;
  });
  const auto config = config_for(server);
  EXPECT_EQ(text(download_bytes(server.origin() + "/silent", kNotFound, config)), "error: network");
  EXPECT_EQ(text(download_bytes(server.origin() + "/stall", kNotFound, config)),
            "error: downloadInterrupted");
}

}  // namespace
}  // namespace tarnix::library::import
