// Registering linked skills as a whole process: `ipc-call scan_agents` over
// a fake home whose library holds N skill directories without records,
// each linked from one agent's skills directory, so that the scan registers
// every link in place (a record and a deployment row each). Measured at 500
// and at 2,000 links; the figure is the ratio of their medians, which stays
// near 4 when registering costs the same per link whatever the library's
// size.
//
// Each repetition copies a prepared home (untimed) and times the one
// ipc-call process that registers it all, start-up included. PATH points at
// an empty directory, so no tool is probed.
//
//   register_links_bench --ipc_call=PATH [--target_ratio=N] [--limit_factor=F]
//                        [--sync_counter=PATH [--target_sync_ratio=N]
//                         [--max_temp_bytes=N]]
//
// Extra flags (bench_check.h): --target_ratio=N judges the ratio of the
// medians of at least five repetitions against N (CTest: 5, limit factor 2).
// With --sync_counter=PATH (the preloaded sync_counter library) each scan
// also counts the calls that wait for the disk (fsync, fdatasync), and the
// medians at both sizes are printed; --target_sync_ratio=N judges the ratio
// of those at 2,000 links to those at 500 against N as it stands (a count
// does not vary with the machine's load): registering in one transaction
// keeps it near 1, a commit per link makes it 4. Beside the syncs the
// same library sums the bytes each scan wrote to SQLite's temporary files
// (a statement journal moved to disk, say), and the medians at both sizes
// are printed with the scans' peak resident memory; --max_temp_bytes=N
// judges the median at 2,000 links against N as it stands: a scan that
// keeps its journals in memory writes none, one whose savepoints spill
// writes a hundred kilobytes or more per link.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_check.h"
#include "process_timing.h"

namespace {

namespace fs = std::filesystem;

std::string g_ipc_call;
std::string g_sync_counter;
// The syncs counted per scan, the bytes it wrote to temporary files and its
// peak resident memory in KiB, by number of links.
std::map<int, std::vector<double>> g_syncs;
std::map<int, std::vector<double>> g_temp_bytes;
std::map<int, std::vector<double>> g_peak_kib;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs `argv` with HOME and the XDG variables pointed into `home`, standard
// output and error to /dev/null; true when it exits with status 0. Its peak
// resident memory goes to `peak_kib`.
bool run_process(const std::vector<std::string>& argv, const fs::path& home, long& peak_kib) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
    setenv("PATH", (home.parent_path() / "empty-bin").c_str(), 1);
    if (!g_sync_counter.empty()) {
      setenv("LD_PRELOAD", g_sync_counter.c_str(), 1);
      setenv("TARNIX_SYNC_COUNT_FILE", (home.parent_path() / "syncs").c_str(), 1);
      setenv("TARNIX_TEMP_WRITE_FILE", (home.parent_path() / "temp-bytes").c_str(), 1);
    }
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "DSH_HOME"}) unsetenv(name);
    if (FILE* null = std::freopen("/dev/null", "w", stdout); null == nullptr) _exit(127);
    if (FILE* null = std::freopen("/dev/null", "w", stderr); null == nullptr) _exit(127);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A prepared home per link count, made on first use, and the working copy
// each repetition registers; all removed at exit.
class Homes {
 public:
  static Homes& get() {
    static Homes instance;
    return instance;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A fresh copy of the home with `links` linked skills, at the working
  // place.
  fs::path fresh(int links) {
    const fs::path prepared = dir_ / ("prepared-" + std::to_string(links));
    if (!fs::exists(prepared)) make(prepared, links);
    std::error_code ignored;
    fs::remove_all(work(), ignored);
    fs::copy(prepared, work(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The links name their targets by absolute path: point them at the copy.
    for (const auto& entry : fs::directory_iterator(work() / ".claude" / "skills")) {
      const fs::path name = entry.path().filename();
      fs::remove(entry.path());
      fs::create_directory_symlink(work() / ".agents" / "skills" / name, entry.path());
    }
    return work();
  }

  ~Homes() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  Homes() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = fs::canonical(pattern);
    fs::create_directories(dir_ / "empty-bin");
  }

  fs::path work() const { return dir_ / "home"; }

  // Every agent tool's configuration directory, and `links` library skill
  // directories each linked from ~/.claude/skills.
  void make(const fs::path& home, int links) {
    for (const char* dir : {".claude",       ".codex",       ".gemini",
                            ".cursor",       ".cline",       ".kilo",
                            ".qwen",         ".roo",         ".config/opencode",
                            ".trae",         ".windsurf",    ".grok",
                            ".kimi",         ".qoder",       ".codebuddy",
                            ".augment-code", ".antigravity", ".openclaw",
                            ".warp",         ".hermes",      ".pi",
                            ".workbuddy",    ".zcode",       ".dsh"}) {
      fs::create_directories(home / dir);
    }
    fs::create_directories(home / ".claude" / "skills");
    for (int i = 0; i < links; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      write(home / ".agents" / "skills" / name / "SKILL.md",
            "---\nname: " + name + "\ndescription: does thing " + std::to_string(i) +
                "\n---\nUse it well.\n");
      fs::create_directory_symlink(home / ".agents" / "skills" / name,
                                   home / ".claude" / "skills" / name);
    }
  }

  fs::path dir_;
  std::string error_;
};

template <int links>
void register_links(benchmark::State& state) {
  auto& homes = Homes::get();
  if (!homes.ok()) {
    state.SkipWithError(homes.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path home = homes.fresh(links);
    const fs::path syncs = home.parent_path() / "syncs";
    const fs::path temp_bytes = home.parent_path() / "temp-bytes";
    std::error_code ignored;
    fs::remove(syncs, ignored);
    fs::remove(temp_bytes, ignored);
    state.ResumeTiming();
    long peak_kib = 0;
    if (!run_process({g_ipc_call, "scan_agents", "{}"}, home, peak_kib)) {
      state.SkipWithError("ipc-call scan_agents failed");
      return;
    }
    state.PauseTiming();
    g_peak_kib[links].push_back(static_cast<double>(peak_kib));
    if (!g_sync_counter.empty()) {
      std::error_code absent;  // no sync at all: no file
      const auto counted = fs::file_size(syncs, absent);
      g_syncs[links].push_back(absent ? 0.0 : static_cast<double>(counted));
      // One line per process that ended normally.
      std::ifstream sums(temp_bytes);
      double total = 0, sum = 0;
      bool any = false;
      while (sums >> sum) {
        total += sum;
        any = true;
      }
      if (!any) {
        state.ResumeTiming();
        state.SkipWithError("the scan reported no temporary-file bytes");
        return;
      }
      g_temp_bytes[links].push_back(total);
    }
    state.ResumeTiming();
  }
  state.counters["links"] = links;
}
void BM_Register500Links(benchmark::State& state) {
  register_links<500>(state);
}
void BM_Register2000Links(benchmark::State& state) {
  register_links<2000>(state);
}
BENCHMARK(BM_Register500Links)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Register2000Links)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  std::optional<double> target_sync_ratio;
  std::optional<double> max_temp_bytes;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--ipc_call=", 11) == 0) {
      g_ipc_call = argv[i] + 11;
    } else if (i > 0 && std::strncmp(argv[i], "--sync_counter=", 15) == 0) {
      g_sync_counter = argv[i] + 15;
    } else if (i > 0 && std::strncmp(argv[i], "--target_sync_ratio=", 20) == 0) {
      target_sync_ratio = std::strtod(argv[i] + 20, nullptr);
    } else if (i > 0 && std::strncmp(argv[i], "--max_temp_bytes=", 17) == 0) {
      max_temp_bytes = std::strtod(argv[i] + 17, nullptr);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if ((target_sync_ratio || max_temp_bytes) && g_sync_counter.empty()) {
    std::fprintf(stderr, "--target_sync_ratio and --max_temp_bytes need --sync_counter\n");
    return 2;
  }
  if (g_ipc_call.empty()) {
    std::fprintf(stderr, "usage: register_links_bench --ipc_call=PATH [--target_ratio=N]\n");
    return 2;
  }
  int count = static_cast<int>(rest.size());
  tarnix::bench::Judgement judgement;
  tarnix::bench::CheckingReporter reporter;
  if (!tarnix::bench::run_benchmarks(count, rest.data(), "--target_ratio=", judgement, reporter))
    return 1;
  const auto small = reporter.median_ms("BM_Register500Links");
  const auto large = reporter.median_ms("BM_Register2000Links");
  if (small && large) {
    std::printf("register 2000 / 500 links (medians): %.1f ms / %.1f ms = %.2f\n", *large, *small,
                *large / *small);
  }
  if (!g_peak_kib[2000].empty() && !g_peak_kib[500].empty()) {
    std::printf(
        "peak resident memory of a registering scan (medians): 2000 links %.1f MiB, "
        "500 links %.1f MiB\n",
        tarnix::bench::median(g_peak_kib[2000]) / 1024,
        tarnix::bench::median(g_peak_kib[500]) / 1024);
  }
  bool syncs_within = true;
  if (!g_sync_counter.empty()) {
    const double temp_many = tarnix::bench::median(g_temp_bytes[2000]);
    std::printf(
        "bytes written to temporary files by a registering scan (medians): 2000 links %.0f, "
        "500 links %.0f\n",
        temp_many, tarnix::bench::median(g_temp_bytes[500]));
    if (max_temp_bytes) {
      const bool within = !g_temp_bytes[2000].empty() && temp_many <= *max_temp_bytes;
      std::printf("temporary-file bytes at 2000 links: %.0f (at most %.0f) %s\n", temp_many,
                  *max_temp_bytes, within ? "ok" : "FAILED");
      syncs_within = syncs_within && within;
    }
    const double few = tarnix::bench::median(g_syncs[500]);
    const double many = tarnix::bench::median(g_syncs[2000]);
    std::printf("syncs of a registering scan (medians): 2000 links %.0f, 500 links %.0f\n", many,
                few);
    if (target_sync_ratio) {
      const double ratio = many / std::max(few, 1.0);
      syncs_within = !g_syncs[500].empty() && !g_syncs[2000].empty() && ratio <= *target_sync_ratio;
      std::printf("syncs 2000 / 500 links: %.2f (target %.2f) %s\n", ratio, *target_sync_ratio,
                  syncs_within ? "ok" : "FAILED");
    }
  }
  if (!judgement.target) return reporter.failed() || !syncs_within ? 1 : 0;
  const auto enough = static_cast<std::size_t>(tarnix::bench::kMinRepetitions);
  if (reporter.failed() || !small || !large ||
      reporter.repetitions("BM_Register500Links") < enough ||
      reporter.repetitions("BM_Register2000Links") < enough) {
    std::fprintf(stderr, "registration benchmark did not produce both measurements\n");
    return 1;
  }
  return tarnix::bench::judge("register 2000 / 500 links", *large / *small, judgement, " x") &&
                 syncs_within
             ? 0
             : 1;
}
