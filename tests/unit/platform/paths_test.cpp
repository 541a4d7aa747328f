// The per-application directories when the user has no home directory: a
// process of a user without a password entry and without HOME.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tarnix::platform::paths {
namespace {

// Runs `probe` in a child process as `uid`, with HOME and XDG_DATA_HOME
// unset; returns the text it answered.
template <class Probe>
std::string as_user_without_home(uid_t uid, Probe probe) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    const std::string text = probe();
    const ssize_t written = write(pipe_fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  return text;
}

TEST(Paths, WithoutAHomeDirectoryTheDataDirectoryCannotBeResolved) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can become a user without a password entry";
  constexpr uid_t kNobodyKnown = 54321;
  if (getpwuid(kNobodyKnown) != nullptr) GTEST_SKIP() << "uid 54321 has a password entry here";

  EXPECT_EQ(as_user_without_home(kNobodyKnown,
                                 [] {
                                   auto dir = app_data_dir();
                                   return dir ? "resolved " + dir->string()
                                              : std::string(dir.error().text());
                                 }),
            "failed to resolve app data dir: could not determine the home directory");
}

}  // namespace
}  // namespace tarnix::platform::paths
