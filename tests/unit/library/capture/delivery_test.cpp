/*
 * Drives deliveries to the quick-import window from the call that makes them to the moment the
 * window shows. A delivery made before the page reports ready waits in pending_deliveries, and
 * quick_import_ready hands the held ones to state.spawn. A delivery's thread takes a number from
 * the gate, sends its event with that number, waits for an acknowledgement or the time-out, and
 * shows the window if nothing newer has come. Relayouts go through the same gate, so the number
 * also decides whether a new height still counts. Results written by those threads are compared
 * after w.join().
 */
#include "library/capture/delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "capture_world.h"
#include "library/capture/window.h"
#include "support/fake_clock.h"

namespace tarnix::library::capture {
namespace {

using testing::FakeClock;
using testing::UseClock;
using namespace std::chrono_literals;

TEST(Delivery, AnAckBeforeTheWaitShowsAtOnceBesideTheAnchor) {
  CaptureWorld w;
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  quick_import_ready(w.app, w.state);
  // Numbers start at 1 in a fresh state, so the first delivery can be acknowledged before it
  // exists. The state has to remember this, because nobody is waiting yet.
  quick_import_delivery_ack(w.state, 1);
  deliver_completed(w.app, w.state, Anchor{100, 100});
  w.join();  // no time passed: the wait saw the early acknowledgement
  EXPECT_EQ(clock->timeouts(), 0u);
  EXPECT_EQ(
      w.events(),
      (std::vector<std::string>{R"(quick-import quick-import://capture-completed {"seq":1})"}));
  // The window goes 12 pixels right of and below the anchor: 100 + 12 = 112 on both axes. No
  // relayout came, so the height is the smallest one, 280.
  EXPECT_EQ(w.app.window_log(),
            (std::vector<std::string>{"quick-import min 360x280", "quick-import size 360x280",
                                      "quick-import move 112,112", "quick-import show",
                                      "quick-import focus"}));
}

TEST(Delivery, WithoutAckTheWindowShowsAfterTheWait) {
  CaptureWorld w;
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  quick_import_ready(w.app, w.state);
  open_link_input(w.app, w.state);
  // The delivery thread must have begun its wait before the clock moves, so that the time advanced
  // below counts toward that wait.
  ASSERT_TRUE(clock->await_waits(1));
  EXPECT_TRUE(w.app.window_log().empty());
  // 499 + 1 makes 500 ms of fake time, by which the unacknowledged wait has run out exactly once.
  clock->advance(499ms);
  clock->advance(1ms);
  w.join();
  EXPECT_EQ(clock->timeouts(), 1u);
  EXPECT_EQ(w.app.window(kQuickWindow)->height, 48);
  EXPECT_TRUE(w.app.window(kQuickWindow)->visible);
}

TEST(Delivery, OnlyTheNewestOfTwoIsShown) {
  CaptureWorld w;
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  quick_import_ready(w.app, w.state);
  deliver_completed(w.app, w.state, Anchor{100, 100});
  ASSERT_TRUE(clock->await_waits(1));
  open_link_input(w.app, w.state);
  // Deliveries take their numbers on their own threads. Seeing the capture in its wait before the
  // link request starts, and the link request in its wait here, fixes the capture as 1 and the
  // link as 2.
  ASSERT_TRUE(clock->await_waits(2));
  // Both numbers are acknowledged because the fake clock stands still: a wait that depended on the
  // time-out would never end, and join() would hang.
  quick_import_delivery_ack(w.state, 1);
  quick_import_delivery_ack(w.state, 2);
  w.join();
  // The capture saw itself superseded: only the pill was shown.
  EXPECT_EQ(
      w.app.window_log(),
      (std::vector<std::string>{"quick-import min 0x0", "quick-import size 360x48",
                                "quick-import center", "quick-import show", "quick-import focus"}));
}

TEST(Delivery, HeldUntilReadyAndReplayedInOrder) {
  CaptureWorld w;
  w.app.set_pointer(std::pair{5.0, 5.0});
  deliver_completed(w.app, w.state, Anchor{100, 100});
  open_link_input(w.app, w.state);
  // Only a loaded page reports ready: each held request has it loaded by
  // telling it the window is hidden, which it is.
  const std::string hidden = "quick-import quick-import://window-hidden null";
  EXPECT_EQ(w.events(), (std::vector<std::string>{hidden, hidden}));
  EXPECT_EQ(w.state.pending_deliveries.size(), 2u);
  // No fake clock is in use here. Acknowledging both numbers ahead spares the replayed deliveries
  // a wait in real time.
  quick_import_delivery_ack(w.state, 1);
  quick_import_delivery_ack(w.state, 2);
  quick_import_ready(w.app, w.state);
  quick_import_ready(w.app, w.state);  // a second report changes nothing
  w.join();
  // Each replayed delivery takes its number on its own thread.
  std::vector<std::string> names;
  std::vector<std::uint64_t> numbers;
  for (const auto& e : w.app.events()) {
    // The window-hidden events carry null, so there is no seq to read from them.
    if (e.name == kWindowHiddenEvent) continue;
    names.push_back(e.window + " " + e.name);
    numbers.push_back(e.payload["seq"].get<std::uint64_t>());
  }
  // The two threads race for the numbers and for their place in the event list. Names and numbers
  // are therefore sorted apart, which leaves open which delivery got number 1.
  std::sort(names.begin(), names.end());
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quick-import quick-import://capture-completed",
                                             "quick-import quick-import://link-open"}));
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(w.state.pending_deliveries.empty());
}

TEST(Delivery, AHeldLinkRequestBuildsTheMissingWindow) {
  // A bare app and state, because CaptureWorld adds the very window that has to be missing here.
  app::HeadlessApp app;
  CaptureState state;
  std::vector<std::function<void()>> started;
  // Tasks are stored and never run, so the window log holds what the calling thread did by itself.
  state.spawn = [&](std::function<void()> task) {
    started.push_back(std::move(task));
    return true;
  };
  open_link_input(app, state);
  // The pill shows at once, before the page that is not there yet.
  const std::vector<std::string> pill = {"quick-import built",       "quick-import min 0x0",
                                         "quick-import size 360x48", "quick-import center",
                                         "quick-import show",        "quick-import focus"};
  EXPECT_EQ(app.window_log(), pill);
  EXPECT_TRUE(started.empty());
  quick_import_ready(app, state);
  EXPECT_EQ(app.window_log(), pill);
  // The held request is replayed as one task. Since that task never runs, the pill has not been
  // shown a second time.
  EXPECT_EQ(started.size(), 1u);
}

// A capture completed while the page reports ready is either queued before
// the queue is drained or delivered at once: never left in the queue.
TEST(Delivery, ReadyAndDeliveryInterleavedLoseNothing) {
  for (int round = 0; round < 500; ++round) {
    app::HeadlessApp app;
    CaptureState state;
    std::atomic<int> started{0};
    // Counts the task and drops it, so a round measures how often a delivery is started and
    // nothing of what it does.
    state.spawn = [&](std::function<void()>) {
      ++started;
      return true;
    };
    // Releases both threads together, to make the report and the delivery overlap in as many of
    // the 500 rounds as possible.
    std::barrier go(2);
    std::thread deliver([&] {
      go.arrive_and_wait();
      deliver_completed(app, state, std::nullopt);
    });
    std::thread ready([&] {
      go.arrive_and_wait();
      quick_import_ready(app, state);
    });
    deliver.join();
    ready.join();
    // 0 would mean that the capture was lost between the ready check and the queue, 2 that it was
    // both queued and delivered at once.
    ASSERT_EQ(started.load(), 1) << "round " << round;
    ASSERT_TRUE(state.pending_deliveries.empty()) << "round " << round;
  }
}

TEST(Delivery, RelayoutHeightOfTheCurrentCapture) {
  struct Case {
    double height;
    double shown;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // 420 passes unchanged, 200 is raised to the minimum of 280, and a height that is not finite
  // becomes 280 as well.
  const Case cases[] = {{420, 420}, {200, 280}, {std::nan(""), 280}, {inf, 280}, {-inf, 280}};
  for (const Case& c : cases) {
    CaptureWorld w;
    quick_import_ready(w.app, w.state);
    w.state.gate.begin(std::nullopt);  // what the delivery thread does first
    quick_import_relayout(w.app, w.state, c.height, 1);
    EXPECT_EQ(w.app.window(kQuickWindow)->height, c.shown) << c.height;
    // The gate must record the corrected height, not the one asked for, since a later show takes
    // its height from there.
    EXPECT_EQ(w.state.gate.relayout().height, c.shown) << c.height;
  }
}

TEST(Delivery, RelayoutForAnOlderDeliveryChangesNothing) {
  CaptureWorld w;
  w.state.gate.begin(Anchor{100, 100});
  w.state.gate.begin(Anchor{200, 200});
  // The second begin made 2 the latest number, so a relayout for 1 is stale and must touch neither
  // the window nor the record.
  quick_import_relayout(w.app, w.state, 400, 1);
  EXPECT_TRUE(w.app.window_log().empty());
  EXPECT_EQ(w.state.gate.relayout().seq, 0u);
  // Without a number: the latest anchor places it, the record stays.
  quick_import_relayout(w.app, w.state, 400, std::nullopt);
  // The latest anchor is 200,200, and 200 + 12 = 212 on both axes.
  EXPECT_EQ(w.app.window_log(),
            (std::vector<std::string>{"quick-import size 360x400", "quick-import move 212,212"}));
  EXPECT_EQ(w.state.gate.relayout().seq, 0u);
}

TEST(Delivery, ARelayoutBeforeTheShowSetsItsHeight) {
  CaptureWorld w;
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  quick_import_ready(w.app, w.state);
  deliver_completed(w.app, w.state, Anchor{100, 100});
  ASSERT_TRUE(clock->await_waits(1));
  // Arrives while delivery 1 is still waiting. The height is kept under that number, and the show
  // uses 420 in place of 280.
  quick_import_relayout(w.app, w.state, 420, 1);
  quick_import_delivery_ack(w.state, 1);
  w.join();
  EXPECT_EQ(w.app.window(kQuickWindow)->height, 420);
  EXPECT_TRUE(w.app.window(kQuickWindow)->visible);
}

TEST(Delivery, AFailedCaptureTellsTheMainWindowAndHides) {
  CaptureWorld w;
  // The window starts visible and focused, so the test proves that a failure hides it even while
  // it has the focus.
  w.app.add_window(kQuickWindow, {true, true});
  deliver_failed(w.app, "failed to launch maim: no such file");
  EXPECT_EQ(w.events(),
            (std::vector<std::string>{R"(main quick-import://capture-failed "")",
                                      "quick-import quick-import://window-hidden null"}));
  EXPECT_FALSE(w.app.window(kQuickWindow)->visible);
}

}  // namespace
}  // namespace tarnix::library::capture
