/*
 * Sets the capture and link shortcuts and checks that three places agree: the registrations in the
 * app, the status kept in CaptureState, and the labels passed to the tray. A change gives up the
 * old shortcut, tries the new one and takes the old one back on refusal, leaving the error in the
 * status. A press of a registered shortcut runs the same start_capture or open_link_input path
 * that the other tests call directly.
 */
#include "library/capture/shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture_world.h"
#include "library/capture/screen.h"

namespace tarnix::library::capture {
namespace {

// Records the labels the tray would show, with "-" for no shortcut. The callback holds this
// object's address, so a Mirror must stay where it was made. labels is declared first so that it
// exists before the callback can run.
struct Mirror {
  std::vector<std::string> labels;
  TrayShortcutMirror mirror{[this](Feature feature, std::optional<std::string_view> shortcut) {
    labels.push_back(std::string(feature == Feature::Capture ? "capture=" : "link=") +
                     std::string(shortcut.value_or("-")));
  }};
};

TEST(Shortcuts, DefaultsAtStartUpAndTheirPresses) {
  CaptureWorld w;
  // Taken before registration, so the link default fails while the capture default must still
  // succeed.
  w.app.hold_shortcut_elsewhere("Alt+L", "taken");
  register_default_shortcut(w.app, w.state);
  Mirror m;
  sync_tray_shortcut(w.state, &m.mirror);
  EXPECT_EQ(m.labels, (std::vector<std::string>{"capture=Alt+X", "link=-"}));
  EXPECT_EQ(shortcut_status(w.state, Feature::Capture).dump(),
            R"({"shortcut":"Alt+X","error":null})");
  EXPECT_EQ(shortcut_status(w.state, Feature::Link).dump(),
            R"({"shortcut":null,"error":"register link shortcut Alt+L: taken"})");

  // A release does nothing; a press records the trigger and starts a capture.
  ASSERT_TRUE(w.app.press_shortcut("Alt+X", false));
  EXPECT_FALSE(w.state.capturing.load());
  EXPECT_EQ(take_feature_usage_trigger(w.state, "capture"), nullptr);
  // A tool that cannot start ends the capture quickly and leaves an event that proves it ran.
  w.state.capture_tool = "/nonexistent/maim";
  ASSERT_TRUE(w.app.press_shortcut("Alt+X", true));
  w.join();
  EXPECT_EQ(take_feature_usage_trigger(w.state, "capture")["source"], "shortcut");
  // The capture started: the tool's failure is reported.
  const auto events = w.app.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& e) { return e.name == "quick-import://capture-failed"; }));
}

TEST(Shortcuts, AFailedChangeKeepsTheOldOne) {
  CaptureWorld w;
  Mirror m;
  // No shortcut given means the feature's default, here Alt+X.
  ASSERT_TRUE(set_shortcut(w.app, w.state, &m.mirror, Feature::Capture, std::nullopt));
  // Unchanged and without error: no call to the service.
  ASSERT_TRUE(set_shortcut(w.app, w.state, &m.mirror, Feature::Capture, "Alt+X"));
  EXPECT_EQ(w.app.shortcut_log(), (std::vector<std::string>{"+Alt+X"}));

  w.app.hold_shortcut_elsewhere("Ctrl+K", "taken");
  // The second round shows that a refusal is not remembered as the current shortcut: Alt+X is
  // given up and taken back once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = set_shortcut(w.app, w.state, &m.mirror, Feature::Capture, "Ctrl+K");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "register capture shortcut Ctrl+K: taken");
  }
  // Each attempt gives up the old one, tries, and takes the old one back.
  EXPECT_EQ(w.app.shortcut_log(), (std::vector<std::string>{"+Alt+X", "-Alt+X", "+Ctrl+K", "+Alt+X",
                                                            "-Alt+X", "+Ctrl+K", "+Alt+X"}));
  EXPECT_EQ(w.app.shortcuts(), (std::vector<std::string>{"Alt+X"}));
  // The shortcut in force and the error of the last attempt stand side by side. The successful
  // change below clears the error.
  EXPECT_EQ(shortcut_status(w.state, Feature::Capture).dump(),
            R"({"shortcut":"Alt+X","error":"register capture shortcut Ctrl+K: taken"})");

  ASSERT_TRUE(set_shortcut(w.app, w.state, &m.mirror, Feature::Capture, "Ctrl+J"));
  EXPECT_EQ(shortcut_status(w.state, Feature::Capture).dump(),
            R"({"shortcut":"Ctrl+J","error":null})");
  EXPECT_EQ(w.app.shortcuts(), (std::vector<std::string>{"Ctrl+J"}));
  // A synchronisation appends both labels, capture before link, so the capture label is the last
  // but one.
  EXPECT_EQ(m.labels.back(), "link=-");
  EXPECT_EQ(m.labels[m.labels.size() - 2], "capture=Ctrl+J");
}

TEST(Shortcuts, EmptyIsRefusedAndTheTrayStillSynchronised) {
  CaptureWorld w;
  Mirror m;
  ASSERT_TRUE(set_shortcut(w.app, w.state, &m.mirror, Feature::Link, std::nullopt));
  auto refused = set_shortcut(w.app, w.state, &m.mirror, Feature::Link, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "empty shortcut");
  // Unlike a refused registration, an empty shortcut leaves no error in the status.
  EXPECT_EQ(shortcut_status(w.state, Feature::Link).dump(), R"({"shortcut":"Alt+L","error":null})");
  // Two calls with two labels each: the refused call synchronises the tray as well. Capture shows
  // "-" because it was never registered.
  EXPECT_EQ(m.labels,
            (std::vector<std::string>{"capture=-", "link=Alt+L", "capture=-", "link=Alt+L"}));
  // The link press opens the link input (held: the page is not ready).
  ASSERT_TRUE(w.app.press_shortcut("Alt+L", true));
  EXPECT_EQ(w.state.pending_deliveries.size(), 1u);
}

}  // namespace
}  // namespace tarnix::library::capture
