/*
 * Checks the window settings kept between calls: the pair of shadow densities, and the marker and
 * minimum width for the tray menu. Each test is one sequence in which later expectations rest on
 * earlier calls, so its steps cannot be reordered.
 */
#include "platform/macos_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarnix::platform::macos_window {
namespace {

TEST(MacosWindow, ShadowDensityChecksItsRangeAndKeepsThePair) {
  ASSERT_TRUE(set_shadow_density("main", 0.5, 0.35));
  EXPECT_EQ(shadow_density().active, 0.5);
  EXPECT_EQ(shadow_density().inactive, 0.35);

  struct Case {
    double active;
    double inactive;
    const char* error;
  };
  // One bad value refuses the whole pair. NaN needs a row of its own because it compares false
  // with both bounds, so a plain "below 0 or above 1" test would let it through.
  const Case refused[] = {
      {1.2, 0.35, "shadow density must be between 0 and 1, got 1.2 / 0.35"},
      {-0.1, 0.5, "shadow density must be between 0 and 1, got -0.1 / 0.5"},
      {0.5, NAN, "shadow density must be between 0 and 1, got 0.5 / NaN"},
      {1e20, 0, "shadow density must be between 0 and 1, got 100000000000000000000 / 0"},
  };
  for (const Case& c : refused) {
    auto result = set_shadow_density("main", c.active, c.inactive);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(shadow_density().active, 0.5);  // unchanged
    EXPECT_EQ(shadow_density().inactive, 0.35);
  }
  // The ends of the range pass; a second call only changes the pair.
  ASSERT_TRUE(set_shadow_density("main", 0, 1));
  EXPECT_EQ(shadow_density().active, 0.0);
  EXPECT_EQ(shadow_density().inactive, 1.0);
  EXPECT_TRUE(disable_webview_rubber_banding("main"));
}

TEST(MacosWindow, TrayMenuWidthKeepsTheFirstMarkerAndTheLatestWidth) {
  const std::vector<std::string> plain = {"打开应用", "截图导入技能", "退出"};
  const std::vector<std::string> relabelled = {"打开应用", "截图导入技能  ⌥X", "退出"};
  const std::vector<std::string> without = {"打开应用", "退出"};

  // The explicit length of 10 carries the NUL and the text after it into the string; without it
  // the literal would end at "bad".
  EXPECT_EQ(set_tray_menu_min_width(std::string("bad\0marker", 10), 300.0).error().text(),
            "tray menu marker contains a NUL byte");
  EXPECT_EQ(tray_menu_min_width(plain), std::nullopt);  // nothing kept by the refused call

  ASSERT_TRUE(set_tray_menu_min_width("截图导入技能", 200.0));
  EXPECT_EQ(tray_menu_min_width(plain), 200.0);
  // The marker is still found when its label has more text behind it, here a shortcut.
  EXPECT_EQ(tray_menu_min_width(relabelled), 200.0);
  EXPECT_EQ(tray_menu_min_width(without), std::nullopt);

  ASSERT_TRUE(set_tray_menu_min_width("退出", 240.0));
  EXPECT_EQ(tray_menu_min_width(plain), 240.0);
  // The second call changed the width but not the marker, so a menu holding only the newer marker
  // gets no minimum.
  EXPECT_EQ(tray_menu_min_width(std::vector<std::string>{"退出"}), std::nullopt);

  ASSERT_TRUE(set_tray_menu_min_width("截图导入技能", 0.0));
  EXPECT_EQ(tray_menu_min_width(plain), std::nullopt);  // 0 means no minimum
}

}  // namespace
}  // namespace tarnix::platform::macos_window
