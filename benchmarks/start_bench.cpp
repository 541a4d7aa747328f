// The fixed start of a process: a cheap command run by ipc-call as a whole
// process (loading its libraries, the start-up steps, the command, the
// answer) against the sqlite3 shell answering "select 1" on the same
// database, the floor of any process that opens it.
//
// Both run against one prepared data directory (the first ipc-call made it;
// the timed ones find it ready), in pairs whose order alternates, and the
// ratio of the two medians is judged.
//
// Flags: --target_ratio=N judges the ratio against N, or against F times N
// with --limit_factor=F (CTest: N = 3, F = 2); --runs=N pairs (at least 5,
// default 15). Exit status 1 above the limit or when a run fails.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_check.h"
#include "db/db.h"
#include "process_timing.h"

namespace {

namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::Judgement judgement;
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--target_ratio=", 15) == 0) {
      judgement.target = std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--limit_factor=", 15) == 0) {
      judgement.limit_factor = std::strtod(argv[i] + 15, nullptr);
    } else if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::max(tarnix::bench::kMinRepetitions, std::atoi(argv[i] + 7));
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  std::string pattern = (fs::temp_directory_path() / "tarnix-start-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const fs::path ipc_call = fs::path(TARNIX_BENCH_BUILD_DIR) / "ipc-call";
  const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  const std::vector<std::string> cheap = {ipc_call.string(), "get_skill_scan_state"};
  int status = 0;
  if (!tarnix::bench::time_process(cheap, env)) {
    std::fprintf(stderr, "ipc-call get_skill_scan_state failed\n");
    status = 1;
  }
  const fs::path db =
      home / ".local" / "share" / "com.tarnix.desktop" / tarnix::db::kDatabaseFileName;
  const std::vector<std::string> floor = {"/usr/bin/sqlite3", db.string(), "select 1"};

  std::vector<double> floor_ms, cheap_ms;
  if (status == 0) {
    if (auto times = tarnix::bench::time_pairs(floor, cheap, env, runs)) {
      floor_ms = std::move(times->floor_ms);
      cheap_ms = std::move(times->command_ms);
    } else {
      std::fprintf(stderr, "a paired run failed\n");
      status = 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double floor_median = tarnix::bench::median(floor_ms);
  const double cheap_median = tarnix::bench::median(cheap_ms);
  std::printf(
      "ipc-call get_skill_scan_state / sqlite3 'select 1' (medians of %d pairs): "
      "%.2f ms / %.2f ms = %.2f\n",
      runs, cheap_median, floor_median, cheap_median / floor_median);
  if (!judgement.target) return 0;
  return tarnix::bench::judge("cheap command / sqlite3", cheap_median / floor_median, judgement,
                              " x")
             ? 0
             : 1;
}
