// The watcher with real inotify: bursts, the quiet window and echo
// suppression. Each test waits out at least one 3-second quiet window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/adapters/detection_fixture.h"
#include "watcher/watcher.h"

namespace tarnix::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::FakeHome;

struct Report {
  Clock::time_point at;
  std::string path;
};

// Collects the reports of a watcher's debounce thread.
class Recorder {
 public:
  Emitter emitter() {
    auto self = shared_;
    return [self](const std::string& path) {
      std::lock_guard lock(self->mu);
      self->reports.push_back({Clock::now(), path});
      self->cv.notify_all();
    };
  }
  // The reports once `count` have arrived or `limit` has passed.
  std::vector<Report> wait_for(std::size_t count, milliseconds limit) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_for(lock, limit, [&] { return shared_->reports.size() >= count; });
    return shared_->reports;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Report> reports;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(WatcherEvents, OneReportPerBurstThreeSecondsAfterItsLastChange) {
  wait_until_mute_closes();
  FakeHome fake;
  const fs::path lib = fs::canonical(fake.root()) / "lib";
  fs::create_directories(lib);
  Recorder recorder;
  ScanWatcherState state;
  auto count = configure(state, recorder.emitter(), {}, lib);
  ASSERT_EQ(count.value_or(0), 1u);

  write(lib / "first.txt", "1");
  std::this_thread::sleep_for(milliseconds(1000));
  // A directory made after configuration is watched as it appears.
  fs::create_directories(lib / "new");
  std::this_thread::sleep_for(milliseconds(300));
  write(lib / "new" / "last.txt", "2");
  const auto last_change = Clock::now();
  std::this_thread::sleep_for(milliseconds(1000));
  // Artifacts neither count nor extend the quiet window.
  write(lib / ".DS_Store", "x");

  auto reports = recorder.wait_for(2, milliseconds(6000));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, (lib / "new" / "last.txt").string());
  const double after = seconds(reports[0].at - last_change);
  EXPECT_GE(after, 2.9);
  EXPECT_LT(after, 3.8);
}

TEST(WatcherEvents, OwnWritesThroughALinkAreMuted) {
  wait_until_mute_closes();
  FakeHome fake;
  // claude-code's skills directory is a link to the real directory; the
  // watcher lists it under the link, the writer mutes the real path.
  const fs::path real = fs::canonical(fake.root()) / "real-skills";
  fs::create_directories(real / "deployed");
  fs::create_directories(fake.home() / ".claude");
  const fs::path listed = fake.home() / ".claude" / "skills";
  fs::create_directory_symlink(real, listed);
  Recorder recorder;
  ScanWatcherState state;
  ASSERT_EQ(configure(state, recorder.emitter(), {}, std::nullopt).value_or(0), 1u);

  // A foreign change, then the application's own write, both inside the
  // mute window: the own write is dropped, the other deferred and reported
  // after the quiet window.
  suppress_self_write_echo({real / "deployed"});
  write(listed / "other.txt", "x");
  std::this_thread::sleep_for(milliseconds(100));
  write(real / "deployed" / "SKILL.md", "mine");
  auto reports = recorder.wait_for(2, milliseconds(5000));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, (listed / "other.txt").string());

  // A burst of nothing but own writes reports nothing.
  suppress_self_write_echo({real / "deployed"});
  write(real / "deployed" / "SKILL.md", "mine again");
  write(real / "deployed" / "notes.md", "more");
  reports = recorder.wait_for(2, milliseconds(4500));
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace tarnix::watcher
