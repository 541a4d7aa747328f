// The watcher with real inotify: bursts, the quiet window and echo
// suppression. Time is a fake clock that the test moves: the test waits
// until the watcher has taken in a change (its debounce thread begins one
// wait per change received) and then moves the clock, so every window is
// checked to the millisecond without waiting it out.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/detection_fixture.h"
#include "support/fake_clock.h"
#include "watcher/watcher.h"

namespace tarnix::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeHome;
using testing::UseClock;

struct Report {
  clock::SteadyTime at;  // on the fake clock
  std::string path;
};

// Collects the reports of a watcher's debounce thread, stamped with the
// clock's time.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}

  Emitter emitter() {
    auto self = shared_;
    auto clock = clock_;
    return [self, clock](const std::string& path) {
      const auto at = clock->now();
      std::lock_guard lock(self->mu);
      self->reports.push_back({at, path});
      self->cv.notify_all();
    };
  }
  // The reports so far.
  std::vector<Report> reports() {
    std::lock_guard lock(shared_->mu);
    return shared_->reports;
  }
  // The reports once `count` have arrived (ten seconds of real time at most:
  // a safety net, not a timing condition).
  std::vector<Report> wait_for(std::size_t count) {
    std::unique_lock lock(shared_->mu);
    shared_->cv.wait_for(lock, 10s, [&] { return shared_->reports.size() >= count; });
    return shared_->reports;
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Report> reports;
  };
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A change of exactly one inotify event: an empty file created.
void create(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(WatcherEvents, OneReportPerBurstThreeSecondsAfterItsLastChange) {
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  FakeHome fake;
  const fs::path lib = fs::canonical(fake.root()) / "lib";
  fs::create_directories(lib);
  Recorder recorder(clock);
  ScanWatcherState state;
  auto count = configure(state, recorder.emitter(), {}, lib);
  ASSERT_EQ(count.value_or(0), 1u);
  // Wait 1: the debounce thread waits for the first change of a burst.
  ASSERT_TRUE(clock->await_waits(1));

  create(lib / "first.txt");
  ASSERT_TRUE(clock->await_waits(2));
  clock->advance(1s);
  // A directory made after configuration is watched as it appears.
  fs::create_directory(lib / "new");
  ASSERT_TRUE(clock->await_waits(3));
  clock->advance(1s);
  // Artifacts never reach the debounce thread: they neither count nor
  // extend the quiet window. Their events come before the next one, so by
  // the time it is taken in they would have been.
  write(lib / ".DS_Store", "x");
  write(lib / "new" / "._notes.md", "x");
  create(lib / "new" / "last.txt");
  ASSERT_TRUE(clock->await_waits(4));
  const auto last_change = clock->now();

  clock->advance(3s - 1ms);
  EXPECT_EQ(clock->timeouts(), 0u);
  EXPECT_TRUE(recorder.reports().empty());
  clock->advance(1ms);
  auto reports = recorder.wait_for(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, (lib / "new" / "last.txt").string());
  EXPECT_EQ(reports[0].at - last_change, 3s);
  // Then it waits for the next burst: one wait per change, none for the
  // artifacts, one report for the burst.
  ASSERT_TRUE(clock->await_waits(5));
  EXPECT_EQ(clock->waits_begun(), 5u);
  EXPECT_EQ(recorder.reports().size(), 1u);
}

TEST(WatcherEvents, OwnWritesThroughALinkAreMuted) {
  auto clock = std::make_shared<FakeClock>();
  UseClock use(clock);
  FakeHome fake;
  // claude-code's skills directory is a link to the real directory; the
  // watcher lists it under the link, the writer mutes the real path.
  const fs::path real = fs::canonical(fake.root()) / "real-skills";
  fs::create_directories(real / "deployed");
  fs::create_directories(fake.home() / ".claude");
  const fs::path listed = fake.home() / ".claude" / "skills";
  fs::create_directory_symlink(real, listed);
  Recorder recorder(clock);
  ScanWatcherState state;
  ASSERT_EQ(configure(state, recorder.emitter(), {}, std::nullopt).value_or(0), 1u);
  ASSERT_TRUE(clock->await_waits(1));
  const auto start = clock->now();

  // A foreign change, then the application's own write, both inside the
  // mute window: the own write is dropped, the other deferred.
  suppress_self_write_echo({real / "deployed"});
  create(listed / "other.txt");
  ASSERT_TRUE(clock->await_waits(2));
  create(real / "deployed" / "SKILL.md");
  ASSERT_TRUE(clock->await_waits(3));
  // The application writes again before the burst ends: the deferred
  // change is reported only once that new window has closed (at 3.5 s), not
  // when the burst ends (at 3 s).
  clock->advance(2s);
  suppress_self_write_echo({real / "deployed"});
  clock->advance(1s);
  ASSERT_TRUE(clock->await_sleeps(1));
  EXPECT_EQ(clock->timeouts(), 1u);
  EXPECT_TRUE(recorder.reports().empty());
  clock->advance(500ms);
  auto reports = recorder.wait_for(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, (listed / "other.txt").string());
  EXPECT_EQ(reports[0].at - start, 3500ms);
  ASSERT_TRUE(clock->await_waits(4));

  // A burst of nothing but own writes reports nothing: the thread goes back
  // to waiting for the next burst without a report.
  suppress_self_write_echo({real / "deployed"});
  create(real / "deployed" / "notes.md");
  ASSERT_TRUE(clock->await_waits(5));
  clock->advance(3s);
  ASSERT_TRUE(clock->await_waits(6));
  EXPECT_EQ(recorder.reports().size(), 1u);
}

}  // namespace
}  // namespace tarnix::watcher
