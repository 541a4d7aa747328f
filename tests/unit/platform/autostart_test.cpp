/*
 * Checks the autostart entry that starts the application at login: where it is placed, what it
 * contains, and how enabling and disabling change it. The tests point XDG_CONFIG_HOME or HOME into
 * a temporary directory, so the real user's configuration stays untouched. The variables must be
 * set before the calls under test, and the scoped setters put them back at the end of each test.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tarnix::platform::autostart {
namespace {

// Sets an environment variable for the scope; restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the variable changes, since setenv and unsetenv may invalidate the pointer
    // getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  testing::TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  const auto entry = dir.path() / "config" / "autostart" / "Brevandor.desktop";
  ASSERT_EQ(*entry_path(), entry);

  EXPECT_EQ(*is_enabled(), false);
  EXPECT_TRUE(disable());  // nothing to remove is fine

  ASSERT_TRUE(enable("/opt/brevandor/bin/brevandor"));
  EXPECT_EQ(*is_enabled(), true);
  // The file must hold exactly what entry_text gives, so the Exec cases below, which call
  // entry_text alone, also hold for the written file.
  EXPECT_EQ(read_all(entry), entry_text("/opt/brevandor/bin/brevandor"));
  EXPECT_NE(read_all(entry).find("\nExec=/opt/brevandor/bin/brevandor\n"), std::string::npos);
  EXPECT_NE(read_all(entry).find("\nName=Brevandor\n"), std::string::npos);
  // Enabling again replaces the entry; no temporary file is left beside it.
  ASSERT_TRUE(enable("/usr/bin/brevandor"));
  EXPECT_NE(read_all(entry).find("\nExec=/usr/bin/brevandor\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);

  ASSERT_TRUE(disable());
  EXPECT_EQ(*is_enabled(), false);
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(Autostart, WithoutAnAbsoluteConfigHomeTheEntryGoesUnderHome) {
  testing::TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  // The cast gives both list elements the type const char*; a bare nullptr would keep the list's
  // type from being deduced. Null unsets the variable, and the relative value must be treated the
  // same way.
  for (const char* config : {static_cast<const char*>(nullptr), "relative/config"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", config);
    EXPECT_EQ(*entry_path(), dir.path() / ".config" / "autostart" / "Brevandor.desktop");
  }
}

TEST(Autostart, TheExecLineStartsExactlyTheGivenFile) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping add up inside quotes: a backslash is doubled for the quoted argument
  // and doubled again for the entry's string value, so /opt/a\b ends up with four. A dollar sign,
  // quote or backtick gets two backslashes. A percent sign is doubled, without quotes, because a
  // single one starts a field code.
  const Case cases[] = {
      {"/usr/bin/brevandor", "Exec=/usr/bin/brevandor"},
      {"/home/ann/My Apps/brevandor", "Exec=\"/home/ann/My Apps/brevandor\""},
      {"/opt/100%/brevandor", "Exec=/opt/100%%/brevandor"},
      {"/opt/$HOME/b", "Exec=\"/opt/\\\\$HOME/b\""},
      {"/opt/a\"b/c", "Exec=\"/opt/a\\\\\"b/c\""},
      {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\""},
      {"/opt/`id`/b", "Exec=\"/opt/\\\\`id\\\\`/b\""},
      {"/opt/x;rm -rf ~/b", "Exec=\"/opt/x;rm -rf ~/b\""},
  };
  for (const Case& c : cases) {
    const std::string text = entry_text(c.path);
    // The newlines on both sides make the match cover a whole line, so extra text after the path
    // would fail.
    EXPECT_NE(text.find("\n" + std::string(c.exec) + "\n"), std::string::npos) << c.path << "\n"
                                                                               << text;
  }
}

}  // namespace
}  // namespace tarnix::platform::autostart
