// A command that only reads answers while another process holds the library
// lock: the real ipc-call binary against a temporary HOME, with a forked
// process holding the lock file. The wait is bounded (a killed ipc-call
// fails the test) and far below the lock's 30-second time-out.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/db.h"
#include "support/shell_text.h"
#include "support/temp_dir.h"
#include "support/test_dirs.h"

namespace tarnix::testing {
namespace {

namespace fs = std::filesystem;

struct LockedOutcome {
  int exit_code;
  std::string out;
  std::string err;
};

class ReadWhileLocked : public ::testing::Test {
 protected:
  void TearDown() override { release(); }

  fs::path data_dir() const { return home_ / ".local/share/com.tarnix.desktop"; }

  // ipc-call, killed after 10 s.
  LockedOutcome run(const std::string& args) {
    const std::string cmd =
        "env -i PATH=/usr/bin:/bin HOME=" + quote(home_.path().string()) + " timeout 10 " +
        quote(tarnix::testing::test_build_dir() + "/ipc-call") + " " + args + " </dev/null >" +
        quote((home_ / "out.txt").string()) + " 2>" + quote((home_ / "err.txt").string());
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(home_ / "out.txt"),
            slurp(home_ / "err.txt")};
  }

  // Forks a process that takes the library lock and keeps it until release().
  void hold_lock() {
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const std::string lock_file = (data_dir() / db::kLockFileName).string();
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char c = 'x';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      while (::read(done[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    release_fd_ = done[1];
    char c = 0;
    const ssize_t got = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    ASSERT_EQ(got, 1) << "the holder could not take the lock";
  }

  void release() {
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    if (holder_ > 0) {
      int status = 0;
      ::waitpid(holder_, &status, 0);
      holder_ = -1;
    }
  }

  TempDir home_;
  pid_t holder_ = -1;
  int release_fd_ = -1;
};

TEST_F(ReadWhileLocked, AListingWithoutRefreshAnswersAtOnce) {
  // A first run makes and migrates the database.
  const auto first = run("list_library_skills '{\"refreshStatus\":false}'");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(first.out, "[]\n");

  hold_lock();
  const auto listed = run("list_library_skills '{\"refreshStatus\":false}'");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");
  const auto state = run("get_skill_scan_state");
  EXPECT_EQ(state.exit_code, 0) << state.err;
  release();

  // Once the holder has let go, a change runs.
  const auto refreshed = run("list_library_skills '{\"refreshStatus\":true}'");
  EXPECT_EQ(refreshed.exit_code, 0) << refreshed.err;
  EXPECT_EQ(refreshed.out, "[]\n");
}

}  // namespace
}  // namespace tarnix::testing
