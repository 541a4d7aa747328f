/*
 * Checks that error texts built from system error numbers stay English when the C library is set
 * to Chinese. A scope guard switches the locale, and each test skips itself where that locale is
 * not installed. One test goes through callers in other modules, the other asks os_error directly.
 */
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "library/scan.h"
#include "platform/export_file.h"
#include "support/temp_dir.h"
#include "util/os_error.h"
#include "watcher/directory_watcher.h"

namespace tarnix {
namespace {

// Runs the test under a Chinese locale, in which the C library's own texts
// (strerror) are Chinese; puts the previous locale back at scope exit.
class ChineseLocale {
 public:
  ChineseLocale() {
    // A null locale only queries. The returned text may be overwritten by the next setlocale, so
    // it is copied before the switch.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    // On failure setlocale returns null and leaves the locale unchanged; the tests read that
    // through active().
    active_ = std::setlocale(LC_ALL, "zh_CN.UTF-8") != nullptr;
  }
  ~ChineseLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ChineseLocale(const ChineseLocale&) = delete;
  ChineseLocale& operator=(const ChineseLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

// Error texts that embed the system's description of an error stay English
// whatever the locale.
TEST(OsErrorTexts, CallersSayTheEnglishDescriptionUnderAChineseLocale) {
  testing::TempDir dir;
  const auto missing = dir / "absent";
  ChineseLocale locale;
  if (!locale.active()) GTEST_SKIP() << "the zh_CN.UTF-8 locale is not installed";

  auto exported = platform::export_file::save_exported_file((missing / "x.png").string(), {1});
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().text(), "写入文件失败：No such file or directory");

  // This caller reports a code instead of a text, so there are no words that could change with the
  // locale.
  auto scanned = library::scan::canonical_scan_source_path(missing.string());
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().code(), ErrorCode::ScanDirUnreachable);

  auto watcher = watcher::DirectoryWatcher::create([](const watcher::Notification&) {});
  ASSERT_TRUE(watcher) << watcher.error();
  auto watched = (*watcher)->watch(missing, watcher::WatchMode::NonRecursive);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().text(),
            "failed to watch " + missing.string() + ": No such file or directory (os error 2)");
}

TEST(OsErrorTexts, EnglishWithTheNumberWhateverTheLocale) {
  ChineseLocale locale;
  if (!locale.active()) GTEST_SKIP() << "the zh_CN.UTF-8 locale is not installed";
  const std::error_code denied(EACCES, std::system_category());
  EXPECT_EQ(os_error::text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error::text(denied), "Permission denied (os error 13)");
  // make_error_code gives the generic category, so this covers an error that does not come from
  // the system category.
  EXPECT_EQ(os_error::text(std::make_error_code(std::errc::file_exists)),
            "File exists (os error 17)");
  // For a number the system doesn't know, text() names it once, in the brackets, while
  // description() keeps it in the words.
  EXPECT_EQ(os_error::text(100000), "Unknown error (os error 100000)");
  EXPECT_EQ(os_error::description(ENOENT), "No such file or directory");
  EXPECT_EQ(os_error::description(denied), "Permission denied");
  EXPECT_EQ(os_error::description(100000), "Unknown error 100000");
}

}  // namespace
}  // namespace tarnix
