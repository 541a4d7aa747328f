/*
 * Checks the tray menu's fixed entries, the conversion of a shortcut to menu symbols, and the
 * relabelling of the two import items when their shortcut changes. The last test gives recording
 * items to the setters and reads back the labels they were sent.
 */
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix::app::tray_menu {
namespace {

TEST(TrayMenu, EightEntriesInOrder) {
  std::vector<std::string> seen;
  for (const Entry& e : kEntries) {
    // Separators become "---", so their positions are compared along with the labelled entries.
    seen.push_back(
        e.kind == EntryKind::kSeparator ? "---" : std::string(e.id) + "=" + std::string(e.label));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"show=打开应用", "capture=截图导入技能",
                                            "link=链接导入技能", "---", "preferences=偏好设置",
                                            "feedback=意见反馈", "---", "quit=退出"}));
}

TEST(TrayMenu, ShortcutsInMenuSymbols) {
  struct Case {
    const char* shortcut;
    const char* menu;
  };
  // Parts are split at "+", trimmed and dropped when empty, so "ctrl + f5" gives "⌃F5" and
  // "Alt++L" gives "⌥L". Known modifiers become symbols in the order given, repeats included;
  // other parts are put in capitals, but "é" stays as it is.
  const Case cases[] = {
      {"Alt+X", "⌥X"},
      {"Option+Shift+x", "⌥⇧X"},
      {"Super+Space", "⌘SPACE"},
      {"Alt++L", "⌥L"},
      {"", ""},
      {"CommandOrControl+Shift+K", "COMMANDORCONTROL⇧K"},
      {"ctrl + f5", "⌃F5"},
      {"CMD+command+Control+SHIFT", "⌘⌘⌃⇧"},
      {" + + ", ""},
      {"Alt+é", "⌥é"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_shortcut_for_menu(c.shortcut), c.menu) << c.shortcut;
}

class RecordingItem final : public MenuItemHandle {
 public:
  explicit RecordingItem(bool refuse = false) : refuse_(refuse) {}
  Result<void> set_text(std::string_view text) override {
    // A refused text is not recorded, which the final check for an empty list relies on.
    if (refuse_) return Err("refused");
    texts.emplace_back(text);
    return Ok();
  }
  std::vector<std::string> texts;

 private:
  bool refuse_;
};

TEST(TrayMenu, ShortcutMirrorRelabelsTheRegisteredItems) {
  auto capture_item = std::make_shared<RecordingItem>();
  auto link_item = std::make_shared<RecordingItem>();
  auto capture = std::make_shared<TrayCaptureMenuItem>(TrayCaptureMenuItem{capture_item});
  auto link = std::make_shared<TrayLinkMenuItem>(TrayLinkMenuItem{link_item});

  // A label is built afresh from the base text, with two spaces and the symbols added if there is
  // a shortcut, so std::nullopt brings back the bare text.
  set_tray_capture_shortcut(capture, "Alt+X");
  set_tray_link_shortcut(link, std::nullopt);
  set_tray_link_shortcut(link, "Alt+L");
  set_tray_capture_shortcut(capture, std::nullopt);
  EXPECT_EQ(capture_item->texts, (std::vector<std::string>{"截图导入技能  ⌥X", "截图导入技能"}));
  EXPECT_EQ(link_item->texts, (std::vector<std::string>{"链接导入技能", "链接导入技能  ⌥L"}));

  // Not registered (start-up stopped before the tray), or an item that
  // refuses the text: nothing happens beyond a warning.
  set_tray_capture_shortcut(nullptr, "Alt+X");
  set_tray_link_shortcut(nullptr, "Alt+L");
  auto refusing = std::make_shared<RecordingItem>(/*refuse=*/true);
  set_tray_capture_shortcut(std::make_shared<TrayCaptureMenuItem>(TrayCaptureMenuItem{refusing}),
                            "Alt+X");
  EXPECT_TRUE(refusing->texts.empty());
}

}  // namespace
}  // namespace tarnix::app::tray_menu
