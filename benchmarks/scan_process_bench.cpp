// A whole scan as the user pays for it: `ipc-call scan_agents` as a whole
// process (its start, the detection, the walks, the manifests of a process
// whose cache starts empty, the database phase and the answer) over a fake
// home with all 24 agent tools and 100 skills each, against /usr/bin/find
// listing every SKILL.md of the same home.
//
// The home and its data directory are made first (the first scan, not
// timed, makes the database and keeps the manifests); then the two run in pairs whose order
// alternates, and the ratio of the two medians is judged.
//
// Flags: --target_ratio=N judges the ratio against N, or against F times N
// with --limit_factor=F; --runs=N pairs (at least 5, default 7);
// --ipc_call=PATH times another build's ipc-call. Exit status 1 above the
// limit or when a run fails.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "adapters/registry.h"
#include "bench_check.h"
#include "process_timing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSkillsPerTool = 100;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each tool's skills directory with its skills: SKILL.md with front matter,
// a reference file and a script in a subdirectory.
void make_home(const fs::path& home) {
  fs::create_directories(home / ".agents" / "skills");
  for (const auto& row : tarnix::adapters::registry::agent_table()) {
    const fs::path skills = home / row.config_dirs.front() / "skills";
    for (int i = 0; i < kSkillsPerTool; ++i) {
      const std::string name = row.id + "-skill-" + std::to_string(i);
      const fs::path dir = skills / name;
      write(dir / "SKILL.md", "---\nname: " + name + "\ndescription: Helps with task " +
                                  std::to_string(i) + " in " + row.id +
                                  "\nversion: 1.0.0\n---\n\n# " + name +
                                  "\n\nSteps to follow when the user asks for it.\n");
      write(dir / "reference.md", std::string(2048, 'r'));
      write(dir / "scripts" / "run.sh", "#!/bin/sh\necho " + name + "\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::ProcessBenchArgs args;
  if (!tarnix::bench::read_process_bench_args(argc, argv, args)) return 2;
  const tarnix::bench::Judgement& judgement = args.judgement;
  const int runs = args.runs;
  const fs::path ipc_call = args.ipc_call.empty() ? fs::path(TARNIX_BENCH_BUILD_DIR) / "ipc-call"
                                                  : fs::path(args.ipc_call);

  std::string pattern = (fs::temp_directory_path() / "tarnix-scan-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path home = dir / "home";
  fs::create_directories(dir / "bin");  // no tool on the search path: nothing is probed
  make_home(home);
  // A home is scanned long after its skills were written: files changed
  // within two seconds of a walk are read again by the next process.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::vector<std::string> env = {"HOME=" + home.string(), "PATH=" + (dir / "bin").string(),
                                        "LANG=C.UTF-8"};
  const std::vector<std::string> scan = {ipc_call.string(), "scan_agents", R"({"sources":[]})"};
  const std::vector<std::string> floor = {"/usr/bin/find", home.string(), "-name", "SKILL.md"};
  int status = 0;
  if (!tarnix::bench::time_process(scan, env)) {
    std::fprintf(stderr, "ipc-call scan_agents failed\n");
    status = 1;
  }

  std::vector<double> floor_ms, scan_ms;
  if (status == 0) {
    if (auto times = tarnix::bench::time_pairs(floor, scan, env, runs)) {
      floor_ms = std::move(times->floor_ms);
      scan_ms = std::move(times->command_ms);
    } else {
      std::fprintf(stderr, "a paired run failed\n");
      status = 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double floor_median = tarnix::bench::median(floor_ms);
  const double scan_median = tarnix::bench::median(scan_ms);
  const auto skills = tarnix::adapters::registry::agent_table().size() * kSkillsPerTool;
  std::printf(
      "ipc-call scan_agents / find (%zu skills, medians of %d pairs): "
      "%.1f ms / %.1f ms = %.2f\n",
      skills, runs, scan_median, floor_median, scan_median / floor_median);
  if (!judgement.target) return 0;
  return tarnix::bench::judge("scan_agents process / find", scan_median / floor_median, judgement,
                              " x")
             ? 0
             : 1;
}
