// The directory watcher's own reports: each change named under the path it
// was registered by, below a link as below a plain directory, in
// subdirectories present at registration and in ones made afterwards.
#include "watcher/directory_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace tarnix::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths reported so far, waited for by name (ten seconds of real time at
// most: a safety net, not a timing condition).
class SeenPaths {
 public:
  NotificationHandler handler() {
    return [this](const Notification& notification) {
      std::lock_guard lock(mu_);
      for (const auto& path : notification.paths) seen_.insert(path.string());
      cv_.notify_all();
    };
  }
  bool wait_for(const fs::path& path) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return seen_.contains(path.string()); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> seen_;
};

void touch_new(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(DirectoryWatcherPaths, ChangesAreNamedUnderTheRegisteredPathAtAnyDepth) {
  testing::TempDir tmp;
  const fs::path real = tmp.path() / "real";
  fs::create_directories(real / "a" / "b");
  fs::create_directories(tmp.path() / "plain" / "x");
  fs::create_directory_symlink(real, tmp.path() / "linked");
  SeenPaths seen;
  auto watcher = DirectoryWatcher::create(seen.handler());
  ASSERT_TRUE(watcher) << watcher.error().text();
  // Registered with a trailing separator: the reports name each change once
  // under it, with no doubled separator.
  ASSERT_TRUE((*watcher)->watch(tmp.path() / "linked/", WatchMode::Recursive));
  ASSERT_TRUE((*watcher)->watch(tmp.path() / "plain", WatchMode::Recursive));

  touch_new(real / "a" / "b" / "deep.md");
  EXPECT_TRUE(seen.wait_for(tmp.path() / "linked" / "a" / "b" / "deep.md"));
  touch_new(tmp.path() / "plain" / "x" / "one.md");
  EXPECT_TRUE(seen.wait_for(tmp.path() / "plain" / "x" / "one.md"));

  // A directory made after the registration is watched with its subtree.
  fs::create_directory(real / "a" / "later");
  EXPECT_TRUE(seen.wait_for(tmp.path() / "linked" / "a" / "later"));
  touch_new(real / "a" / "later" / "new.md");
  EXPECT_TRUE(seen.wait_for(tmp.path() / "linked" / "a" / "later" / "new.md"));
}

TEST(DirectoryWatcherPaths, ManyRemovedDirectoriesLeaveTheOthersNamedRight) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root / "kept" / "inner");
  for (int i = 0; i < 1500; ++i) fs::create_directory(root / ("d" + std::to_string(i)));
  SeenPaths seen;
  auto watcher = DirectoryWatcher::create(seen.handler());
  ASSERT_TRUE(watcher) << watcher.error().text();
  ASSERT_TRUE((*watcher)->watch(root, WatchMode::Recursive));

  // Their watches end (most of those kept), the last removal reported
  // after every earlier one; then the directories kept still report under
  // their own paths, and a directory made afterwards too.
  for (int i = 0; i < 1500; ++i) fs::remove(root / ("d" + std::to_string(i)));
  EXPECT_TRUE(seen.wait_for(root / "d1499"));
  touch_new(root / "kept" / "inner" / "after.md");
  EXPECT_TRUE(seen.wait_for(root / "kept" / "inner" / "after.md"));
  fs::create_directory(root / "kept" / "new");
  EXPECT_TRUE(seen.wait_for(root / "kept" / "new"));
  touch_new(root / "kept" / "new" / "file.md");
  EXPECT_TRUE(seen.wait_for(root / "kept" / "new" / "file.md"));
}

}  // namespace
}  // namespace tarnix::watcher
