// Whole processes timed as the user pays for them: from the spawn to the
// exit, with loading the shared libraries, the static start-up and the
// argument parsing included. Standard output and error go to /dev/null.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_check.h"

namespace tarnix::bench {

// The wall time of running `argv` (argv[0] a path) with exactly `env`, in
// milliseconds, its standard output into `out`; nothing when it could not
// start or did not exit with 0.
inline std::optional<double> time_process(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& env,
                                          const char* out = "/dev/null") {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const auto& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// Times `floor` and `command` `runs` times as pairs, alternating which goes
// first so neither always meets a warm cache; nothing when a run failed.
struct PairedTimes {
  std::vector<double> floor_ms;
  std::vector<double> command_ms;
};
inline std::optional<PairedTimes> time_pairs(const std::vector<std::string>& floor,
                                             const std::vector<std::string>& command,
                                             const std::vector<std::string>& env, int runs) {
  PairedTimes times;
  for (int run = 0; run < runs; ++run) {
    const bool floor_first = run % 2 == 0;
    const auto first = time_process(floor_first ? floor : command, env);
    const auto second = time_process(floor_first ? command : floor, env);
    if (!first || !second) return std::nullopt;
    times.floor_ms.push_back(floor_first ? *first : *second);
    times.command_ms.push_back(floor_first ? *second : *first);
  }
  return times;
}

// The median (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The flags of the whole-process benchmarks: --target_ratio=N, --limit_factor=F,
// --runs=N (pairs, at least kMinRepetitions) and --ipc_call=PATH (another
// build's ipc-call); false, after saying so, on any other argument.
struct ProcessBenchArgs {
  Judgement judgement;
  int runs = 7;
  std::string ipc_call;
};
inline bool read_process_bench_args(int argc, char** argv, ProcessBenchArgs& args) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0) {
      args.judgement.target = std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--limit_factor=", 15) == 0) {
      args.judgement.limit_factor = std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      args.runs = std::max(kMinRepetitions, std::atoi(argv[i] + 7));
    } else if (std::strncmp(argv[i], "--ipc_call=", 11) == 0) {
      args.ipc_call = argv[i] + 11;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

}  // namespace tarnix::bench
