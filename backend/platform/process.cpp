#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "util/os_error.h"

extern char** environ;

namespace tarnix::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// Closes the descriptors it holds at scope exit.
class Fds {
 public:
  ~Fds() {
    for (int& fd : fds_) close_fd(fd);
  }
  int& operator[](std::size_t i) { return fds_[i]; }
  void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

 private:
  std::array<int, 4> fds_{-1, -1, -1, -1};  // out read, out write, err read, err write
};

// Spawn attributes and file actions, destroyed at scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round up so a poll does not wake a fraction of a millisecond early.
  return static_cast<int>(left.count()) + 1;
}

// Reads what is available from `fd` into `sink`; false at end of input or
// on a read error (the pipe then counts as closed).
bool drain(int fd, std::string& sink) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      sink.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Records how a reaped child ended.
void record_status(int status, CapturedRun& run) {
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
}

// Kills the child's process group (and the child itself, should it have
// left the group) and reaps it.
void kill_and_reap(pid_t pid, CapturedRun& run) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid) record_status(status, run);
}

std::string start_error(const std::filesystem::path& program, int error) {
  return "无法启动程序 " + program.string() + ": " + os_error::description(error);
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit) {
  Fds fds;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Err(start_error(program, errno));
  fds[0] = out_pipe[0];
  fds[1] = out_pipe[1];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Err(start_error(program, errno));
  fds[2] = err_pipe[0];
  fds[3] = err_pipe[1];

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, fds[3], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const Clock::time_point deadline = Clock::now() + limit;
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (spawned != 0) return Err(start_error(program, spawned));

  fds.close_fd(fds[1]);
  fds.close_fd(fds[3]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(fds[2], F_SETFL, ::fcntl(fds[2], F_GETFL) | O_NONBLOCK);

  CapturedRun run;
  // Read both pipes until the program and everything it left running has
  // closed them.
  while (fds[0] >= 0 || fds[2] >= 0) {
    const int wait_ms = milliseconds_left(deadline);
    if (wait_ms == 0) {
      run.timed_out = true;
      kill_and_reap(pid, run);
      return run;
    }
    std::array<pollfd, 2> watched{{{fds[0], POLLIN, 0}, {fds[2], POLLIN, 0}}};
    const int ready = ::poll(watched.data(), watched.size(), wait_ms);
    if (ready < 0 && errno != EINTR) {
      kill_and_reap(pid, run);
      return run;
    }
    if (ready <= 0) continue;
    if (watched[0].revents != 0 && !drain(fds[0], run.out)) fds.close_fd(fds[0]);
    if (watched[1].revents != 0 && !drain(fds[2], run.err)) fds.close_fd(fds[2]);
  }

  // Both pipes are closed; wait for the program itself to end.
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      record_status(status, run);
      return run;
    }
    if (reaped < 0 && errno != EINTR) return run;  // already reaped elsewhere
    const int wait_ms = milliseconds_left(deadline);
    if (wait_ms == 0) {
      run.timed_out = true;
      kill_and_reap(pid, run);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 5)));
  }
}

}  // namespace tarnix::platform::process
