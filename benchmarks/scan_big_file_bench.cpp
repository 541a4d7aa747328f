// A scan beside one very large file: `ipc-call scan_agents` as a whole
// process over a home whose one skill holds a 3 GiB sparse file beside its
// SKILL.md, against the same home with that skill without it. A list needs
// no more than names and dates tell: the large file is never read for it,
// so the two cost about the same.
//
// Each home is scanned once first (untimed: the database, the kept
// manifests); then the two scans run in pairs whose order alternates, each
// a new process, and the ratio of the medians is judged. Before each pair
// the skill's files are touched in both homes (the large one too): a file
// changed since the last scan is one no kept manifest vouches for, which is
// what the user pays after every change.
//
// Flags: --target_ratio=N judges the ratio against N, or against F times N
// with --limit_factor=F; --runs=N pairs (at least 5, default 7);
// --ipc_call=PATH times another build's ipc-call. Exit status 1 above the
// limit or when a run fails.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/registry.h"
#include "bench_check.h"
#include "process_timing.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSkillsPerTool = 20;
constexpr std::uint64_t kBigFileBytes = 3ull << 30;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each tool's skills directory with its skills, and one more skill of
// Claude's that holds, with `big`, the large file.
bool make_home(const fs::path& home, bool big) {
  fs::create_directories(home / ".agents" / "skills");
  for (const auto& row : tarnix::adapters::registry::agent_table()) {
    const fs::path skills = home / row.config_dirs.front() / "skills";
    for (int i = 0; i < kSkillsPerTool; ++i) {
      const std::string name = row.id + "-skill-" + std::to_string(i);
      const fs::path dir = skills / name;
      write(dir / "SKILL.md", "---\nname: " + name + "\ndescription: Helps with task " +
                                  std::to_string(i) + "\n---\n\n# " + name + "\n");
      write(dir / "reference.md", std::string(2048, 'r'));
    }
  }
  const fs::path model = home / ".claude" / "skills" / "local-model";
  write(model / "SKILL.md", "---\nname: local-model\ndescription: Runs a local model\n---\n");
  write(model / "README.md", "Weights in model.bin\n");
  if (!big) return true;
  // Sparse: the size the scan sees, without the disk space.
  const int fd = ::open((model / "model.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, static_cast<off_t>(kBigFileBytes)) == 0;
  return ::close(fd) == 0 && sized;
}

// Sets the times of the skill's files to now, which sets their change times.
bool touch(const fs::path& home) {
  const fs::path model = home / ".claude" / "skills" / "local-model";
  for (const char* name : {"README.md", "model.bin"}) {
    const fs::path file = model / name;
    if (!fs::exists(file)) continue;
    if (::utimensat(AT_FDCWD, file.c_str(), nullptr, 0) != 0) return false;
  }
  return true;
}

std::vector<std::string> env_of(const fs::path& home, const fs::path& bin) {
  return {"HOME=" + home.string(), "PATH=" + bin.string(), "LANG=C.UTF-8"};
}

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::ProcessBenchArgs args;
  if (!tarnix::bench::read_process_bench_args(argc, argv, args)) return 2;
  const fs::path ipc_call = args.ipc_call.empty() ? fs::path(TARNIX_BENCH_BUILD_DIR) / "ipc-call"
                                                  : fs::path(args.ipc_call);

  std::string pattern = (fs::temp_directory_path() / "tarnix-big-file-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a temporary directory\n");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path bin = dir / "bin";  // no tool on the search path: nothing is probed
  fs::create_directories(bin);
  int status = 0;
  if (!make_home(dir / "plain", false) || !make_home(dir / "big", true)) {
    std::fprintf(stderr, "cannot make the homes\n");
    status = 1;
  }
  // Scanned long after they were written, as a home is.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const std::vector<std::string> scan = {ipc_call.string(), "scan_agents", R"({"sources":[]})"};
  const auto plain_env = env_of(dir / "plain", bin);
  const auto big_env = env_of(dir / "big", bin);
  if (status == 0 && (!tarnix::bench::time_process(scan, plain_env) ||
                      !tarnix::bench::time_process(scan, big_env))) {
    std::fprintf(stderr, "ipc-call scan_agents failed\n");
    status = 1;
  }
  std::vector<double> plain_ms, big_ms;
  for (int run = 0; status == 0 && run < args.runs; ++run) {
    const bool plain_first = run % 2 == 0;
    if (!touch(dir / "plain") || !touch(dir / "big")) {
      std::fprintf(stderr, "cannot touch the skill's files\n");
      status = 1;
      break;
    }
    const auto first = tarnix::bench::time_process(scan, plain_first ? plain_env : big_env);
    const auto second = tarnix::bench::time_process(scan, plain_first ? big_env : plain_env);
    if (!first || !second) {
      std::fprintf(stderr, "a paired run failed\n");
      status = 1;
      break;
    }
    plain_ms.push_back(plain_first ? *first : *second);
    big_ms.push_back(plain_first ? *second : *first);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  if (status != 0) return status;

  const double plain = tarnix::bench::median(plain_ms);
  const double big = tarnix::bench::median(big_ms);
  std::printf(
      "ipc-call scan_agents with a 3 GiB file / without (medians of %d pairs): "
      "%.1f ms / %.1f ms = %.2f\n",
      args.runs, big, plain, big / plain);
  if (!args.judgement.target) return 0;
  return tarnix::bench::judge("scan with a 3 GiB file / without", big / plain, args.judgement, " x")
             ? 0
             : 1;
}
