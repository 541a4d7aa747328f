/*
 * Checks where the quick-import window is placed and which window calls its operations make, read
 * from the headless app's log. anchor_placement picks the monitor holding the anchor and works out
 * a position from the monitor's scale and the window's height. show_quick_window uses such a
 * position only while its delivery number is the gate's latest. The pill, its expansion and
 * closing work on the app alone, without the gate.
 */
#include "library/capture/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture_world.h"

namespace tarnix::library::capture {
namespace {

using Position = std::optional<std::pair<std::int32_t, std::int32_t>>;

TEST(QuickWindow, PlacesBesideTheAnchor) {
  struct Case {
    const char* name;
    std::vector<ipc::Monitor> monitors;
    double x, y, height;
    Position expected;
  };
  // The last field is the scale. At 2 the 12 pixel gap counts as 24 and the width of 360 as 720,
  // while monitor and anchor coordinates are used as they are.
  const ipc::Monitor retina{0, 0, 2880, 1800, 2};
  const ipc::Monitor plain{0, 0, 1920, 1080, 1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Right edge: 2700 + 24 + 720 = 3444 is past 2880, so x becomes 2700 - 24 - 720 = 1956. Bottom:
  // 1700 + 24 + 800 is past 1800, so y becomes 1700 - 24 - 800 = 876. At scale 1.25 the gap is 15,
  // and 200.5 + 15 = 215.5 rounds to 216. Where neither side fits, the monitor's own edge is
  // taken: 150 - 12 - 360 = -222 becomes 100. The right edge is outside the monitor, so 1920 lies
  // on no monitor of that width.
  const Case cases[] = {
      {"flips left at the right edge", {retina}, 2700, 300, 280, std::pair{1956, 324}},
      {"flips up at the bottom", {retina}, 100, 1700, 400, std::pair{124, 876}},
      {"rounds half away from zero",
       {{0, 0, 1920, 1080, 1.25}},
       1000.3,
       200.5,
       280,
       std::pair{1015, 216}},
      // 1000 + 12 + 360 ends exactly on 1372: it stays right; one more flips.
      {"exactly on the right edge", {{0, 0, 1372, 1080, 1}}, 1000, 100, 280, std::pair{1012, 112}},
      {"one pixel past the edge", {{0, 0, 1371, 1080, 1}}, 1000, 100, 280, std::pair{628, 112}},
      {"wider than the monitor", {{100, 0, 300, 1080, 1}}, 150, 100, 280, std::pair{100, 112}},
      {"taller than the monitor", {{0, 50, 1920, 200, 1}}, 10, 100, 280, std::pair{22, 50}},
      {"first monitor holding it",
       {plain, {1920, 0, 1920, 1080, 1}},
       1925,
       10,
       280,
       std::pair{1937, 22}},
      {"outside every monitor", {plain}, 1920, 10, 280, std::nullopt},
      {"not a number", {plain}, nan, 10, 280, std::nullopt},
  };
  for (const Case& c : cases) {
    app::HeadlessApp app;
    app.set_monitors(c.monitors);
    EXPECT_EQ(anchor_placement(app, c.x, c.y, c.height), c.expected) << c.name;
  }
  app::HeadlessApp without_monitors;
  // Without a monitor there is no position, even for an ordinary anchor.
  EXPECT_EQ(anchor_placement(without_monitors, 10, 10, 280), std::nullopt);
}

TEST(QuickWindow, ShowMovesOnlyForTheLatestDelivery) {
  CaptureWorld w;
  const auto first = w.state.gate.begin(Anchor{100, 100});
  show_quick_window(w.app, w.state, first, 300);
  EXPECT_EQ(w.app.window_log(),
            (std::vector<std::string>{"quick-import min 360x280", "quick-import size 360x300",
                                      "quick-import move 112,112", "quick-import show",
                                      "quick-import focus"}));
  w.app.clear_window_log();
  // Makes the first delivery stale. Showing it still sets size, visibility and focus, but moves
  // the window neither to its own anchor nor to the new one.
  w.state.gate.begin(Anchor{500, 500});
  show_quick_window(w.app, w.state, first, 280);
  EXPECT_EQ(w.app.window_log(),
            (std::vector<std::string>{"quick-import min 360x280", "quick-import size 360x280",
                                      "quick-import show", "quick-import focus"}));
}

TEST(QuickWindow, PillAndExpansion) {
  CaptureWorld w;
  show_link_pill(w.app);
  // The pill needs a minimum of 0x0, since 48 is below 280, and expanding restores the minimum.
  // Both calls set 360x280, and the one with false also centers the window.
  quick_link_expand(w.app, true);
  quick_link_expand(w.app, false);
  EXPECT_EQ(w.app.window_log(),
            (std::vector<std::string>{"quick-import min 0x0", "quick-import size 360x48",
                                      "quick-import center", "quick-import show",
                                      "quick-import focus", "quick-import min 360x280",
                                      "quick-import size 360x280", "quick-import min 360x280",
                                      "quick-import size 360x280", "quick-import center"}));
}

TEST(QuickWindow, CloseHidesUnlessFocusedOrHiddenWhenAsked) {
  struct Case {
    const char* name;
    bool exists, visible, focused;
    std::optional<bool> only_if_unfocused;
    bool hides;
  };
  // When asked to spare a focused window, the close acts on one that is visible and unfocused. A
  // plain close always announces window-hidden, even when there is no window.
  const Case cases[] = {
      {"plain close", true, true, true, std::nullopt, true},
      {"plain close without a window", false, false, false, false, true},
      {"unfocused and visible", true, true, false, true, true},
      {"focused", true, true, true, true, false},
      {"hidden", true, false, false, true, false},
      {"missing", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    app::HeadlessApp app;
    if (c.exists) app.add_window(kQuickWindow, {c.visible, c.focused});
    quick_import_close(app, c.only_if_unfocused.value_or(false));
    const std::vector<app::HeadlessApp::Event> hidden = {
        {"quick-import", "quick-import://window-hidden", nullptr}};
    EXPECT_EQ(app.events(), c.hides ? hidden : std::vector<app::HeadlessApp::Event>{}) << c.name;
    if (c.exists) {
      // A window that was not closed must keep the visibility it had.
      EXPECT_EQ(app.window(kQuickWindow)->visible, c.visible && !c.hides) << c.name;
    }
  }
}

TEST(QuickWindow, BuiltOnlyWhenMissing) {
  app::HeadlessApp app;
  app.fail_window_builds("no display");
  auto refused = ensure_quick_window(app);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "no display");
  // A failed build must not stick: the next call tries again and succeeds.
  app.fail_window_builds(std::nullopt);
  EXPECT_TRUE(ensure_quick_window(app).has_value());
  EXPECT_TRUE(ensure_quick_window(app).has_value());
  // One entry for three calls: the failed build logs nothing, and the last call finds the window
  // there.
  EXPECT_EQ(app.window_log(), (std::vector<std::string>{"quick-import built"}));
}

}  // namespace
}  // namespace tarnix::library::capture
