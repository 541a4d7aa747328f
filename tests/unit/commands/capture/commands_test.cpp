// The quick-import commands as the page and the settings call them, through
// the dispatcher, on the headless app: the arguments they read beyond the
// first, and the tray's labels when a shortcut change fails.
#include "commands/capture/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/capture/shortcuts.h"
#include "support/failure.h"
#include "unit/library/capture/capture_world.h"

namespace tarnix::commands::capture {
namespace {

namespace engine = ::tarnix::library::capture;
using json::Json;

struct CommandWorld {
  CommandWorld() {
    register_capture_commands(dispatcher);
    // The world owns the state; the registry only refers to it.
    states.manage(std::shared_ptr<engine::CaptureState>(&world.state, [](auto*) {}));
  }

  // The command's answer as JSON text, or "error: {text}".
  std::string call(const std::string& name, Json args = Json::object()) {
    std::optional<Result<Json>> answer;
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), "quick-import",
                                    [&](Result<Json> reply) { answer = std::move(reply); }));
    if (!answer) return "no answer";
    if (!*answer) return "error: " + tarnix::testing::failure(answer->error());
    return (*answer)->dump();
  }

  engine::CaptureWorld world;
  ipc::StateRegistry states;
  ipc::Dispatcher dispatcher{states, world.app, [](std::function<void()> task) { task(); }};
};

// A refused change answers the service's words, keeps the old accelerator,
// and the tray (once start-up has one) shows what is registered after
// every change, refused or not.
TEST(CaptureCommands, ShortcutChangesAndTheTrayLabels) {
  CommandWorld w;
  w.world.app.hold_shortcut_elsewhere("Ctrl+K", "taken");
  // Before the tray exists the change is made all the same.
  EXPECT_EQ(w.call("set_capture_shortcut", {{"shortcut", nullptr}}), "null");
  EXPECT_EQ(w.call("capture_shortcut_status"), R"({"shortcut":"Alt+X","error":null})");

  std::vector<std::string> labels;
  w.states.manage(std::make_shared<engine::TrayShortcutMirror>(engine::TrayShortcutMirror{
      [&](engine::Feature feature, std::optional<std::string_view> shortcut) {
        labels.push_back(std::string(feature == engine::Feature::Capture ? "capture=" : "link=") +
                         std::string(shortcut.value_or("-")));
      }}));
  EXPECT_EQ(w.call("set_capture_shortcut", {{"shortcut", "Ctrl+K"}}),
            "error: register capture shortcut Ctrl+K: taken");
  EXPECT_EQ(w.call("capture_shortcut_status"),
            R"({"shortcut":"Alt+X","error":"register capture shortcut Ctrl+K: taken"})");
  EXPECT_EQ(labels, (std::vector<std::string>{"capture=Alt+X", "link=-"}));
  EXPECT_EQ(w.world.app.shortcuts(), std::vector<std::string>{"Alt+X"});

  // The link shortcut is its own: its default when none is given.
  labels.clear();
  EXPECT_EQ(w.call("set_link_shortcut"), "null");
  EXPECT_EQ(w.call("link_shortcut_status"), R"({"shortcut":"Alt+L","error":null})");
  EXPECT_EQ(labels, (std::vector<std::string>{"capture=Alt+X", "link=Alt+L"}));
  EXPECT_EQ(w.call("set_link_shortcut", {{"shortcut", ""}}), "error: empty shortcut");
  EXPECT_EQ(w.call("link_shortcut_status"), R"({"shortcut":"Alt+L","error":null})");
}

// The page's relayout names the delivery it was made for: a late one for an
// earlier delivery leaves the window as the current one has it.
TEST(CaptureCommands, RelayoutAckAndCloseReadWhatThePageSends) {
  CommandWorld w;
  auto& gate = w.world.state.gate;
  gate.begin(std::nullopt);
  gate.begin(std::nullopt);
  EXPECT_EQ(w.call("quick_import_relayout", {{"height", 500.0}, {"seq", 1}}), "null");
  EXPECT_EQ(gate.relayout().seq, 0u);
  EXPECT_EQ(w.world.app.window(engine::kQuickWindow)->height, 0.0);
  EXPECT_EQ(w.call("quick_import_relayout", {{"height", 420.0}, {"seq", 2}}), "null");
  EXPECT_EQ(gate.relayout().seq, 2u);
  EXPECT_EQ(w.world.app.window(engine::kQuickWindow)->height, 420.0);
  EXPECT_TRUE(w.call("quick_import_relayout", {{"height", 420.0}, {"seq", -1}})
                  .starts_with("error: invalidArgs{command=quick_import_relayout,key=seq,"));

  EXPECT_FALSE(gate.wait(2, std::chrono::milliseconds(0)));
  EXPECT_EQ(w.call("quick_import_delivery_ack", {{"seq", 2}}), "null");
  EXPECT_TRUE(gate.wait(2, std::chrono::milliseconds(0)));

  // Closing "only if unfocused" leaves the window the user is typing in.
  w.world.app.add_window(engine::kQuickWindow, {.visible = true, .focused = true});
  EXPECT_EQ(w.call("quick_import_close", {{"onlyIfUnfocused", true}}), "null");
  EXPECT_TRUE(w.world.app.window(engine::kQuickWindow)->visible);
  EXPECT_EQ(w.call("quick_import_close"), "null");
  EXPECT_FALSE(w.world.app.window(engine::kQuickWindow)->visible);
}

}  // namespace
}  // namespace tarnix::commands::capture
