// The session commands as the page calls them, on a temporary home: the
// refresh token's file and the queue of revokes still to send, with calls
// that overlap the way two windows, or the app and ipc-call, make them.
#include "commands/secure_session/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_app.h"
#include "library/secure_session.h"
#include "support/failure.h"
#include "support/temp_dir.h"

namespace tarnix::commands::secure_session {
namespace {

namespace fs = std::filesystem;
using json::Json;

class SessionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
      ::unsetenv(var);
    register_secure_session_commands(dispatcher_);
  }

  // The command's answer as JSON text, or "error: {text}".
  std::string call(const std::string& name, Json args = Json::object()) {
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher_.dispatch(name, std::move(args), "main",
                                     [&](Result<Json> reply) { answer = std::move(reply); }));
    if (!answer) return "no answer";
    if (!*answer) return "error: " + tarnix::testing::failure(answer->error());
    return (*answer)->dump();
  }

  fs::path data_dir() const { return home_.path() / ".local/share/com.tarnix.desktop"; }

  testing::TempDir home_;
  app::HeadlessApp app_;
  ipc::StateRegistry states_;
  // Each call runs on the thread that dispatches it.
  ipc::Dispatcher dispatcher_{states_, app_, [](std::function<void()> task) { task(); }};
};

TEST_F(SessionCommands, TheTokenIsStoredLoadedAndDeletedOnlyAsAsked) {
  const std::string invalid = "error: " + std::string(library::secure_session::kInvalidToken);
  EXPECT_EQ(call("load_refresh_token"), "null");
  EXPECT_EQ(call("store_refresh_token", {{"token", "rt-one"}}), "null");
  EXPECT_EQ(call("load_refresh_token"), "\"rt-one\"");

  // What is no token is refused before anything changes.
  EXPECT_EQ(call("store_refresh_token", {{"token", "two\nlines"}}), invalid);
  EXPECT_EQ(call("store_refresh_token", {{"token", ""}}), invalid);
  EXPECT_TRUE(call("store_refresh_token", {{"token", 7}})
                  .starts_with("error: invalidArgs{command=store_refresh_token,key=token,"));
  EXPECT_EQ(call("load_refresh_token"), "\"rt-one\"");

  // A window whose refresh failed deletes the token it used: not the one
  // another window stored since.
  EXPECT_EQ(call("delete_refresh_token", {{"token", "rt-older"}}), "null");
  EXPECT_EQ(call("load_refresh_token"), "\"rt-one\"");
  EXPECT_EQ(call("delete_refresh_token", {{"token", "rt-one"}}), "null");
  EXPECT_EQ(call("load_refresh_token"), "null");
  // A sign-out deletes whatever is there; null is no condition.
  EXPECT_EQ(call("store_refresh_token", {{"token", "rt-two"}}), "null");
  EXPECT_EQ(call("delete_refresh_token", {{"token", nullptr}}), "null");
  EXPECT_EQ(call("load_refresh_token"), "null");
  EXPECT_EQ(call("delete_refresh_token"), "null");

  // Something not the file at its name is named a failure, and stays.
  fs::create_directories(data_dir() / "refresh-token");
  EXPECT_TRUE(call("load_refresh_token").starts_with("error: 本地会话凭据读取失败: "));
  EXPECT_TRUE(call("store_refresh_token", {{"token", "rt-three"}})
                  .starts_with("error: 本地会话凭据写入失败: "));
  EXPECT_TRUE(fs::is_directory(data_dir() / "refresh-token"));
}

// A sign-out queues its token while a pass sends and forgets the ones queued
// before, or two sign-outs queue at once (each window, or the app and an
// ipc-call, reading and rewriting the one file): every token queued and not
// forgotten is still there afterwards, so no refresh token stays valid on
// the service unrevoked.
TEST_F(SessionCommands, OverlappingQueueAndForgetLoseNoToken) {
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string r = std::to_string(round);
    ASSERT_EQ(call("queue_token_revoke", {{"token", "sent-" + r}}), "null");
    std::barrier start(3);
    std::vector<std::thread> windows;
    windows.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(call("forget_queued_revoke", {{"token", "sent-" + r}}), "null");
    });
    for (const char* who : {"a-", "b-"}) {
      windows.emplace_back([&, who] {
        start.arrive_and_wait();
        EXPECT_EQ(call("queue_token_revoke", {{"token", who + r}}), "null");
      });
    }
    for (auto& t : windows) t.join();
    const auto queued = Json::parse(call("load_queued_revokes"));
    const std::vector<std::string> tokens = queued;
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "a-" + r), 1) << queued.dump();
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "b-" + r), 1) << queued.dump();
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "sent-" + r), 0) << queued.dump();
    ASSERT_EQ(call("forget_queued_revoke", {{"token", "a-" + r}}), "null");
    ASSERT_EQ(call("forget_queued_revoke", {{"token", "b-" + r}}), "null");
    ASSERT_EQ(call("load_queued_revokes"), "[]");
  }
}

}  // namespace
}  // namespace tarnix::commands::secure_session
