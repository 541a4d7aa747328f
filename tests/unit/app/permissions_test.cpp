/*
 * Checks which windows may call which framework operations, which names count as framework
 * operations, and which addresses the shell opener accepts. The first test passes a window label
 * and an operation name to check, first from a fixed table and then from the two lists that
 * granted_operations and quick_import_operations return. The other tests feed single strings to
 * is_framework_operation and check_shell_open_url. Refusals are compared by their full text, so
 * rewording a message means changing it here too. The tests share no state.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnix::app::permissions {
namespace {

TEST(Permissions, EachWindowOfTheAppGetsTheDefaultSetAndNothingElse) {
  struct Case {
    const char* label;
    const char* operation;
    bool allowed;
  };
  // The answer depends on the label as well as on the operation: take_held_keys is allowed on
  // quick-import and refused on main. These names are written out, so dropping one from a granted
  // list fails here, while the loops at the end of the test would just run over fewer names.
  const Case cases[] = {
      {"main", "plugin:window|minimize", true},
      {"quick-import", "plugin:window|minimize", true},
      {"main", "plugin:window|set_size", true},
      {"quick-import", "plugin:clipboard-manager|read_image", true},
      {"quick-import", "plugin:clipboard-manager|read_image_png", true},
      {"main", "plugin:dialog|open", true},
      {"main", "plugin:autostart|is_enabled", true},
      {"main", "plugin:shell|open", true},
      {"main", "plugin:app|version", true},
      {"main", "plugin:event|emit", true},
      // Quitting from the main window where no tray shows its quit item.
      {"main", "plugin:process|exit", true},
      // Reading a clipboard picture, then releasing it.
      {"quick-import", "plugin:image|size", true},
      {"quick-import", "plugin:image|rgba", true},
      {"quick-import", "plugin:resources|close", true},
      {"main", "plugin:image|from_bytes", false},
      // Putting a picture the page made on the clipboard.
      {"main", "plugin:clipboard-manager|write_image", true},
      // Taking the keys held for the page: the quick-import window's alone.
      {"quick-import", "plugin:window|take_held_keys", true},
      {"main", "plugin:window|take_held_keys", false},
      {"settings", "plugin:window|take_held_keys", false},
      // Not granted to either window.
      {"main", "plugin:window|hide", false},
      {"quick-import", "plugin:window|hide", false},
      {"main", "plugin:window|set_always_on_top", false},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:clipboard-manager|read_text", false},
      {"main", "plugin:clipboard-manager|clear", false},
      {"main", "plugin:shell|execute", false},
      {"main", "plugin:shell|spawn", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:updater|check", false},
      // Exact names only.
      {"main", "plugin:window|Minimize", false},
      {"main", "plugin:window|minimize ", false},
      {"main", "window|minimize", false},
      // Windows that are not the app's have no permission set.
      {"", "plugin:window|minimize", false},
      {"settings", "plugin:app|version", false},
      {"Main", "plugin:app|version", false},
  };
  for (const Case& c : cases) {
    auto result = check(c.label, c.operation);
    EXPECT_EQ(result.has_value(), c.allowed) << c.label << " " << c.operation;
    if (!c.allowed) {
      // The message repeats the operation and the label unchanged, so hide on main reads
      // "plugin:window|hide not allowed on window `main`". An empty label leaves an empty pair of
      // backquotes.
      EXPECT_EQ(result.error().text(),
                std::string(c.operation) + " not allowed on window `" + c.label + "`");
    }
  }
  // Both windows may call the default set; the quick-import window's own
  // operations are refused to the main window.
  for (std::string_view operation : granted_operations()) {
    EXPECT_TRUE(check("main", operation)) << operation;
    EXPECT_TRUE(check("quick-import", operation)) << operation;
  }
  // The two lists must not overlap: a name in both would have to be allowed on main by the loop
  // above and refused by this one.
  for (std::string_view operation : quick_import_operations()) {
    EXPECT_TRUE(check("quick-import", operation)) << operation;
    EXPECT_FALSE(check("main", operation)) << operation;
  }
}

TEST(Permissions, FrameworkOperationsAreTheNamesWithThePluginPrefix) {
  EXPECT_TRUE(is_framework_operation("plugin:window|close"));
  // The bare prefix is enough; nothing has to follow the colon.
  EXPECT_TRUE(is_framework_operation("plugin:"));
  EXPECT_FALSE(is_framework_operation("main_window_ready"));
  // The prefix is matched with its exact case and at the very start, so a capital letter or a
  // leading space makes the name an ordinary one.
  EXPECT_FALSE(is_framework_operation("Plugin:window|close"));
  EXPECT_FALSE(is_framework_operation(" plugin:window|close"));
}

TEST(Permissions, ShellOpenTakesOnlyWebAndMailAddresses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/docs?q=1#top", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:support@example.com", true},
      {"MailTo:someone@example.com?subject=hi", true},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"~/Documents", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"tarnix://localhost/index.html", false},
      {"smb://server/share", false},
      {"-e https://example.com", false},
      {"--help", false},
      {"https:", false},
      {"https:///path-without-host", false},
      {"https:example.com", false},
      {"mailto:", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto result = check_shell_open_url(c.url);
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!c.allowed) {
      // One fixed message covers every refusal in the table and does not repeat the address.
      EXPECT_EQ(result.error().text(),
                "shell open refused: only http, https and mailto addresses may be opened");
    }
  }
}

}  // namespace
}  // namespace tarnix::app::permissions
