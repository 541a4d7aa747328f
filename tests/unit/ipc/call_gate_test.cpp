// Calls that arrive while start-up is still preparing the shared state.
#include "ipc/call_gate.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_app.h"

namespace tarnix::ipc {
namespace {
namespace call_gate_test {

struct DbState {};

class CallGateTest : public ::testing::Test {
 protected:
  CallGateTest()
      : dispatcher(states, app,
                   [this](std::function<void()> task) { queued.push_back(std::move(task)); }) {
    dispatcher.add("get_skill_scan_state", Mode::Async, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto db, inv.state<DbState>("state"));
      return Json("scan-state");
    });
    dispatcher.add("open_local_path", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      TARNIX_TRY(auto path, inv.arg<std::string>("path"));
      return Json(path);
    });
    dispatcher.add("main_window_ready", Mode::Sync, [](const Invocation& inv) -> Result<Json> {
      inv.app().restore_main_window();
      return Json(nullptr);
    });
  }

  // A reply that records "tag=ok" or "tag=<error>".
  Reply record(std::string tag) {
    return [this, tag](Result<Json> r) {
      answers.push_back(tag + "=" + (r ? "ok" : r.error().text()));
    };
  }

  void run_queued() {
    while (!queued.empty()) {
      auto task = std::move(queued.front());
      queued.pop_front();
      task();
    }
  }

  StateRegistry states;
  app::HeadlessApp app;
  std::deque<std::function<void()>> queued;
  Dispatcher dispatcher;
  std::vector<std::string> answers;
};

// Until release, calls wait in arrival order (none reaches a command that
// needs the state), the passing ones run at once and unknown names stay
// unhandled; after it, the held ones run in order and new calls go through.
TEST_F(CallGateTest, HeldCallsRunInOrderOnceReleased) {
  CallGate gate(dispatcher, {"main_window_ready"});
  ASSERT_TRUE(gate.dispatch("get_skill_scan_state", Json::object(), "main", record("state")));
  ASSERT_TRUE(
      gate.dispatch("open_local_path", Json::parse(R"({"path":"/a"})"), "main", record("open")));
  ASSERT_TRUE(gate.dispatch("main_window_ready", Json::object(), "main", record("ready")));
  EXPECT_FALSE(gate.dispatch("no_such_command", Json::object(), "main", record("unknown")));
  run_queued();
  EXPECT_EQ(answers, std::vector<std::string>{"ready=ok"});
  EXPECT_EQ(app.restore_requests(), 1u);

  states.manage(std::make_shared<DbState>());
  gate.release();
  // The sync call ran during release; the async one was handed over first.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(answers, (std::vector<std::string>{"ready=ok", "open=ok"}));
  run_queued();
  EXPECT_EQ(answers, (std::vector<std::string>{"ready=ok", "open=ok", "state=ok"}));

  ASSERT_TRUE(
      gate.dispatch("open_local_path", Json::parse(R"({"path":"/b"})"), "main", record("later")));
  EXPECT_EQ(answers.back(), "later=ok");
  gate.release();
  EXPECT_EQ(answers.size(), 4u);
}

// A call made by a held command's reply while the gate releases (a page
// answering one call with the next) waits behind the calls held before it.
TEST_F(CallGateTest, CallsArrivingDuringReleaseKeepTheirTurn) {
  CallGate gate(dispatcher, {});
  Reply chain = [this, &gate](Result<Json> r) {
    answers.push_back(std::string("first=") + (r ? "ok" : r.error().text()));
    gate.dispatch("open_local_path", Json::parse(R"({"path":"/c"})"), "main", record("third"));
  };
  gate.dispatch("open_local_path", Json::parse(R"({"path":"/a"})"), "main", chain);
  gate.dispatch("open_local_path", Json::parse(R"({"path":"/b"})"), "main", record("second"));
  EXPECT_TRUE(answers.empty());
  gate.release();
  EXPECT_EQ(answers, (std::vector<std::string>{"first=ok", "second=ok", "third=ok"}));
}

}  // namespace call_gate_test
}  // namespace
}  // namespace tarnix::ipc
