/*
 * Runs captures with a small shell script as the selection tool and checks the outcome and what
 * the app is told. A capture compares the clipboard picture from before the tool ran with the one
 * after it: a changed picture completes it, with the pointer as anchor, and an unchanged one
 * counts as cancelled. start_capture does this on a thread from state.spawn, guarded by the
 * capturing flag, and passes a completed or failed outcome on to delivery. The last test covers
 * the usage triggers kept in the same state, noted per feature and taken once.
 */
#include "library/capture/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_world.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace tarnix::library::capture {
namespace {

using namespace std::chrono_literals;

// A stand-in for the selection tool: a script that prints `picture` and
// ends with `code`.
std::filesystem::path tool(const testing::TempDir& dir, const std::string& picture, int code) {
  // The name holds the code and the picture, so different cases can share one directory. A
  // repeated pair rewrites the same script with the same content.
  const auto path = dir.path() / ("tool-" + std::to_string(code) + "-" + picture);
  // The picture goes unescaped into the file name and between single quotes, so it must contain
  // neither a slash nor a quote. The temporary stream closes at the end of this statement, which
  // matters because Linux refuses to execute a file still open for writing.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s' '" << picture << "'\nexit " << code << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Flattens the outcome to one string, so a table row can state it in full. The coordinates are cut
// to whole numbers, 40.0 giving 40.
std::string kind(const CaptureOutcome& outcome) {
  if (std::holds_alternative<Cancelled>(outcome)) return "cancelled";
  if (auto* failed = std::get_if<Failed>(&outcome)) return "failed: " + failed->message;
  const auto& anchor = std::get<Completed>(outcome).anchor;
  if (!anchor) return "completed";
  return "completed at " + std::to_string(static_cast<int>(anchor->first)) + "," +
         std::to_string(static_cast<int>(anchor->second));
}

TEST(ScreenCapture, OutcomeByToolAndClipboard) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the clipboard's picture before
    std::string picture;                // what the tool answers
    int code;
    bool window;
    std::string expected;
  };
  const Case cases[] = {
      {"no image before, one after", std::nullopt, "A", 0, true, "completed at 40,50"},
      {"another image than before", "B", "A", 0, true, "completed at 40,50"},
      {"the same image as before", "A", "A", 0, true, "cancelled"},
      {"selection cancelled", std::nullopt, "", 1, true, "cancelled"},
      {"tool answers nothing", std::nullopt, "", 0, true, "cancelled"},
      {"no quick-import window: no anchor", std::nullopt, "A", 0, false, "completed"},
  };
  for (const Case& c : cases) {
    app::HeadlessApp app;
    if (c.window) app.add_window(kQuickWindow);
    app.set_pointer(std::pair{40.0, 50.0});
    // The digest covers the size too. The 0 x 0 here has to match the size the headless app gives
    // the tool's picture, or the row with the same image would count as changed.
    if (c.before) app.set_clipboard_image(ipc::RgbaImage{0, 0, *c.before});
    CaptureState state;
    state.capture_tool = tool(dir, c.picture, c.code);
    EXPECT_EQ(kind(capture_once(app, state)), c.expected) << c.name;
  }
}

TEST(ScreenCapture, DigestCoversSizeAndPixels) {
  app::HeadlessApp app;
  EXPECT_EQ(clipboard_digest(app), std::nullopt);
  std::vector<std::optional<std::string>> seen;
  // 1 x 2 and 2 x 1 pixels at four bytes each are both 8 bytes, so the first two pictures differ
  // in shape alone and the third in its last byte alone.
  for (const ipc::RgbaImage& image :
       {ipc::RgbaImage{1, 2, "abcdefgh"}, ipc::RgbaImage{2, 1, "abcdefgh"},
        ipc::RgbaImage{1, 2, "abcdefgX"}}) {
    app.set_clipboard_image(image);
    seen.push_back(clipboard_digest(app));
    ASSERT_TRUE(seen.back());
    EXPECT_EQ(seen.back()->size(), 32u);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[0], seen[2]);
  // The first picture again, after two others: the digest depends on the content and not on how
  // often the clipboard changed.
  app.set_clipboard_image(ipc::RgbaImage{1, 2, "abcdefgh"});
  EXPECT_EQ(clipboard_digest(app), seen[0]);
}

TEST(ScreenCapture, AMissingToolIsReportedAndTheWindowHidden) {
  CaptureWorld w;
  w.state.capture_tool = "/nonexistent/maim";
  start_capture(w.app, w.state);
  w.join();
  EXPECT_FALSE(w.state.capturing.load());
  // The first window-hidden event goes out as the selection starts. The second belongs to the
  // failure and follows the message to the main window.
  EXPECT_EQ(w.events(),
            (std::vector<std::string>{"quick-import quick-import://window-hidden null",
                                      R"(main quick-import://capture-failed "")",
                                      "quick-import quick-import://window-hidden null"}));
}

TEST(ScreenCapture, OneCaptureAtATimeAndNoneStuckWhenNoThreadStarts) {
  CaptureWorld w;
  testing::TempDir dir;
  w.state.capture_tool = tool(dir, "", 1);
  // With no thread started there is no task to clear the flag at its end, so start_capture has to
  // clear it itself.
  w.refuse_threads = true;
  start_capture(w.app, w.state);
  EXPECT_FALSE(w.state.capturing.load());  // a later capture can start
  w.refuse_threads = false;
  w.state.capturing.store(true);  // one is running
  start_capture(w.app, w.state);
  // A capture that finds the flag set returns without asking for a thread.
  EXPECT_TRUE(w.threads.empty());
  w.state.capturing.store(false);
  start_capture(w.app, w.state);
  // Read before join(), which empties the list.
  EXPECT_EQ(w.threads.size(), 1u);
  w.join();
  EXPECT_FALSE(w.state.capturing.load());
}

TEST(ScreenCapture, ACompletedCaptureIsDelivered) {
  CaptureWorld w;
  testing::TempDir dir;
  w.state.capture_tool = tool(dir, "A", 0);
  w.app.set_pointer(std::pair{40.0, 50.0});
  start_capture(w.app, w.state);
  w.join();
  // The page is loaded as the selection starts, and again by the capture
  // held until it is ready.
  const std::string hidden = "quick-import quick-import://window-hidden null";
  EXPECT_EQ(w.events(), (std::vector<std::string>{hidden, hidden}));
  // The page is not ready yet: the capture waits in the queue with its anchor.
  ASSERT_EQ(w.state.pending_deliveries.size(), 1u);
  // The anchor is the bare pointer position. The 12 pixel offset is added when the window is
  // placed.
  EXPECT_EQ(w.state.pending_deliveries.front().anchor, (Anchor{40, 50}));
  EXPECT_EQ(w.app.clipboard_pictures(), (std::vector<std::string>{"A"}));
}

TEST(UsageTriggers, TakenOnceByExactName) {
  auto clock = std::make_shared<testing::FakeClock>();
  testing::UseClock use(clock);
  CaptureState state;
  note_feature_usage_trigger(state, Feature::Link, TriggerSource::Shortcut);
  note_feature_usage_trigger(state, Feature::Link, TriggerSource::Tray);  // replaces
  note_feature_usage_trigger(state, Feature::Capture, TriggerSource::Shortcut);
  clock->advance(2500ms);
  // The name must match in case and in full, though surrounding blanks are ignored. A miss takes
  // nothing: the trigger is still there for the third call.
  EXPECT_EQ(take_feature_usage_trigger(state, "Link"), nullptr);
  EXPECT_EQ(take_feature_usage_trigger(state, "links"), nullptr);
  EXPECT_EQ(take_feature_usage_trigger(state, "  link\n").dump(),
            R"({"feature":"link","source":"tray","elapsed_ms":2500})");
  EXPECT_EQ(take_feature_usage_trigger(state, "link"), nullptr);
  // 2500 ms + 1.999 ms = 2501.999 ms, reported as 2501: the elapsed time is cut, not rounded.
  clock->advance(1999us);
  EXPECT_EQ(take_feature_usage_trigger(state, "capture").dump(),
            R"({"feature":"capture","source":"shortcut","elapsed_ms":2501})");
}

}  // namespace
}  // namespace tarnix::library::capture
