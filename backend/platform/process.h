// Running helper programs: a short-lived one whose output is captured, or
// an application started detached from this process.
//
// run_captured: the program is started directly (posix_spawn, no shell, no PATH search)
// in a process group of its own, with standard input on /dev/null,
// standard output and standard error captured through pipes, no other open
// descriptor of this process, default signal disposition for SIGPIPE, an
// empty signal mask, and this process's environment and working directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace tarnix::platform::process {

// What a finished (or stopped) run left behind.
struct CapturedRun {
  // True when the time limit passed first: the program's whole process
  // group was killed with SIGKILL and the child reaped; `out` and `err`
  // hold what had arrived until then.
  bool timed_out = false;
  std::optional<int> exit_code;    // set when the program exited normally
  std::optional<int> term_signal;  // set when a signal ended it
  std::string out;                 // standard output bytes, unchanged
  std::string err;                 // standard error bytes, unchanged
};

// Runs `program` with `args` (argv[1..]; argv[0] is the program's path) and
// waits until the program has exited and both output pipes are closed, or
// until `limit` has passed since the start, whichever comes first. Safe to
// call from several threads at once; blocks the calling thread.
// Fails only when the program cannot be started ("无法启动程序 {path}:
// {system error}": missing file, no permission, not an executable format,
// or no resources for pipes or a process).
Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 std::chrono::milliseconds limit);

// Starts `program` (an absolute path) with `args` (argv[1..]; argv[0] is the
// program's path) detached from this process, and returns once it has been
// executed, without waiting for it to end. No shell and no PATH search are
// involved: each argument reaches the program exactly as given.
// The program runs in a new session of its own (no controlling terminal,
// untouched by signals sent to this process's group), as a grandchild that
// has been handed to the system's reaper, so it is never this process's
// child and leaves no zombie here. Its standard input, output and error are
// /dev/null; it inherits no other descriptor of this process, gets default
// signal dispositions and an empty signal mask, and this process's
// environment and working directory. Blocks the calling thread only for the
// two forks and the exec. Safe to call from several threads at once.
// Fails with the system's text ("No such file or directory (os error 2)")
// when the program cannot be executed (missing, no permission, not an
// executable format) or no process can be made.
Result<void> start_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// The path of this process's own executable as the kernel names it
// (/proc/self/exe): empty when it cannot be read.
std::string own_executable();

}  // namespace tarnix::platform::process
