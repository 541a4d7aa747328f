#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// What a forked child of start_detached may do: only async-signal-safe
// calls, on data prepared before the fork.

// Sends `error` through the report pipe and ends the child.
[[noreturn]] void report_and_exit(int report_fd, int error) {
  const ssize_t written = ::write(report_fd, &error, sizeof error);
  (void)written;
  ::_exit(127);
}

// Runs in the grandchild: sets up its streams, descriptors and signals and
// executes the program; returns only through report_and_exit.
[[noreturn]] void exec_detached(const char* program, char* const argv[], int report_fd,
                                int max_fd) {
  if (report_fd <= STDERR_FILENO) {
    // Keep the report pipe clear of the three standard descriptors.
    const int moved = ::fcntl(report_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) report_and_exit(report_fd, errno);
    report_fd = moved;
  }
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) report_and_exit(report_fd, errno);
  for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
    if (null_fd != target && ::dup2(null_fd, target) < 0) report_and_exit(report_fd, errno);
  }
  if (null_fd > STDERR_FILENO) ::close(null_fd);
  // Every other descriptor closes at the exec, the report pipe included.
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  ::execve(program, argv, environ);
  report_and_exit(report_fd, errno);
}

// The highest descriptor number to mark close-on-exec by hand when the
// kernel cannot do it in one call.
int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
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

Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int max_fd = descriptor_limit();

  // The grandchild writes its exec error here; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Err(os_error::text(errno));

  // No signal handler of this process may run in the children before they
  // have reset their dispositions.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (::setsid() < 0) report_and_exit(report[1], errno);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    exec_detached(program_text.c_str(), argv.data(), report[1], max_fd);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Err(os_error::text(fork_error));
  }

  // The intermediate child ends right after the second fork.
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);

  int exec_error = 0;
  std::size_t got = 0;
  while (got < sizeof exec_error) {
    const ssize_t n =
        ::read(report[0], reinterpret_cast<char*>(&exec_error) + got, sizeof exec_error - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(report[0]);
  if (got == sizeof exec_error) return Err(os_error::text(exec_error));
  if (reaped == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    return Err(std::string("the launching process ended before the program started"));
  }
  return Ok();
}

std::string own_executable() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace tarnix::platform::process
