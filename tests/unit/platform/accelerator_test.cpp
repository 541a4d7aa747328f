/*
 * Checks the translation of shortcuts typed as Alt+X into GTK accelerator strings, driven by one
 * table. A row with a null expectation must be refused, with an error that quotes the whole input.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

namespace tarnix::platform::accelerator {
namespace {

TEST(Accelerator, InterfaceFormToGtk) {
  struct Case {
    const char* text;
    const char* gtk;  // null: refused
  };
  // Case and spaces do not matter, and a repeated modifier is written once: Alt+Alt+1 gives
  // <Alt>1. F24 passes while F0 and F25 are refused.
  const Case cases[] = {
      {"Alt+X", "<Alt>x"},
      {"Alt+L", "<Alt>l"},
      {"ctrl + shift + f5", "<Control><Shift>F5"},
      {"CommandOrControl+Shift+K", "<Control><Shift>k"},
      {"Option+Space", "<Alt>space"},
      {"Super+PageDown", "<Super>Page_Down"},
      {"Alt+Alt+1", "<Alt>1"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Alt+F24", "<Alt>F24"},
      {"X", nullptr},
      {"", nullptr},
      {"Alt+", nullptr},
      {"Alt++X", nullptr},
      {"Hyper+X", nullptr},
      {"Alt+F25", nullptr},
      {"Alt+F0", nullptr},
      {"Alt+é", nullptr},
      {"Alt+<Shift>x", nullptr},
  };
  for (const Case& c : cases) {
    auto gtk = to_gtk(c.text);
    if (c.gtk == nullptr) {
      // The streamed *gtk is evaluated only when the assertion fails, so only when there is a
      // value.
      ASSERT_FALSE(gtk.has_value()) << c.text << " gave " << *gtk;
      EXPECT_EQ(gtk.error().text(), std::string("unsupported shortcut: ") + c.text);
    } else {
      ASSERT_TRUE(gtk.has_value()) << c.text;
      EXPECT_EQ(*gtk, c.gtk) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarnix::platform::accelerator
