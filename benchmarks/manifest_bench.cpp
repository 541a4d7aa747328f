// Building the content manifest of a large skill directory.
//
// Generates a tree of files (by default 2,000 files, 200 MB in total, in
// nested directories) and measures:
//   ManifestCold   a build with an empty manifest cache: every file is read
//                  and hashed;
//   ManifestWarm   a rebuild of the unchanged tree: one walk, no file read;
//   Sha256sum      the system's `sha256sum` over the same files, as the
//                  yardstick for the cold build.
//
// Extra flags (taken out before Google Benchmark sees the rest):
//   --files=N --total_mb=M   size of the generated tree
//   --check                  exit with status 1 unless the cold build is no
//                            slower than sha256sum and the warm rebuild is at
//                            least 20 times faster than the cold build
//                            (medians when run with --benchmark_repetitions)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "content/manifest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Options {
  std::size_t files = 2000;
  std::uint64_t total_mb = 200;
  bool check = false;
};

Options g_options;

// The generated tree, made on first use and removed at exit.
class Tree {
 public:
  static Tree& get() {
    static Tree instance;
    return instance;
  }
  const fs::path& root() const { return root_; }
  const std::vector<std::string>& files() const { return files_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  ~Tree() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-manifest-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = pattern;
    root_ = dir_ / "big-skill";
    generate();
  }

  void generate() {
    const std::uint64_t total = g_options.total_mb * 1000 * 1000;
    const std::size_t count = g_options.files;
    const std::uint64_t average = total / count;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return state;
    };
    std::vector<char> buffer(average * 2 + 16);
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Sizes spread from half to one and a half times the average; the
      // last file takes up the rest so the total is exact.
      std::uint64_t size = average / 2 + next() % (average + 1);
      if (i + 1 == count) size = total > written ? total - written : 0;
      if (size > buffer.size()) buffer.resize(size);
      for (std::uint64_t k = 0; k + 8 <= size; k += 8) {
        const std::uint64_t word = next();
        std::memcpy(buffer.data() + k, &word, 8);
      }
      const fs::path dir =
          root_ / ("group-" + std::to_string(i % 10)) / ("part-" + std::to_string((i / 10) % 10));
      fs::create_directories(dir);
      const fs::path file =
          i == 0 ? root_ / "SKILL.md" : dir / ("file-" + std::to_string(i) + ".bin");
      std::ofstream out(file, std::ios::binary);
      out.write(buffer.data(), static_cast<std::streamsize>(size));
      if (!out) {
        error_ = "cannot write " + file.string();
        return;
      }
      files_.push_back(file.string());
      written += size;
    }
  }

  fs::path dir_;
  fs::path root_;
  std::vector<std::string> files_;
  std::string error_;
};

void BM_ManifestCold(benchmark::State& state) {
  Tree& tree = Tree::get();
  if (!tree.ok()) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tarnix::content::clear_manifest_cache();
    state.ResumeTiming();
    auto manifest = tarnix::content::build_manifest(tree.root());
    if (!manifest) {
      state.SkipWithError(manifest.error().text().c_str());
      return;
    }
    bytes += manifest->total_size;
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ManifestWarm(benchmark::State& state) {
  Tree& tree = Tree::get();
  if (!tree.ok()) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  auto first = tarnix::content::build_manifest(tree.root());
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto manifest = tarnix::content::build_manifest(tree.root());
    if (!manifest || manifest->content_hash != first->content_hash) {
      state.SkipWithError("the warm rebuild differs from the first build");
      return;
    }
    benchmark::DoNotOptimize(manifest);
  }
}

void BM_Sha256sum(benchmark::State& state) {
  Tree& tree = Tree::get();
  if (!tree.ok()) {
    state.SkipWithError(tree.error().c_str());
    return;
  }
  std::vector<std::string> args = {"sha256sum", "--"};
  args.insert(args.end(), tree.files().begin(), tree.files().end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot run sha256sum");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ManifestWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of one iteration of every benchmark, by name: the
// median over the repetitions when there are several
// (--benchmark_repetitions), else the mean of the one run.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const double per_iteration = run.real_accumulated_time / static_cast<double>(run.iterations);
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = per_iteration;
      } else if (!medians_.contains(name)) {
        seconds[name] = per_iteration;
      }
    }
    for (const auto& [name, value] : medians_) seconds[name] = value;
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::map<std::string, double> medians_;
};

bool take_flag(const std::string& arg) {
  if (arg.rfind("--files=", 0) == 0) {
    g_options.files = std::stoul(arg.substr(8));
    return true;
  }
  if (arg.rfind("--total_mb=", 0) == 0) {
    g_options.total_mb = std::stoull(arg.substr(11));
    return true;
  }
  if (arg == "--check") {
    g_options.check = true;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i == 0 || !take_flag(argv[i])) rest.push_back(argv[i]);
  }
  if (g_options.files == 0) {
    std::fprintf(stderr, "--files must be at least 1\n");
    return 2;
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;

  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();

  const double sum = recorder.seconds["BM_Sha256sum/real_time"];
  const double cold = recorder.seconds["BM_ManifestCold/real_time"];
  const double warm = recorder.seconds["BM_ManifestWarm/real_time"];
  std::printf("tree: %zu files, %llu MB\n", g_options.files,
              static_cast<unsigned long long>(g_options.total_mb));
  if (sum > 0 && cold > 0 && warm > 0) {
    std::printf("cold / sha256sum = %.3f (at most 1)\n", cold / sum);
    std::printf("cold / warm = %.1f (at least 20)\n", cold / warm);
  }
  if (!g_options.check) return 0;
  if (sum <= 0 || cold <= 0 || warm <= 0) {
    std::fprintf(stderr, "check failed: a benchmark did not run\n");
    return 1;
  }
  if (cold > sum || cold / warm < 20.0) {
    std::fprintf(stderr, "check failed\n");
    return 1;
  }
  return 0;
}
