// The full scan against `find` over the same tree.
//
// Builds a fake home holding the configuration directory of every one of the
// 24 agent tools, each with a skills directory of 100 skills (SKILL.md with
// front matter, a reference file and a script in a subdirectory), points HOME
// and PATH at it, and measures:
//   BM_FindSkillFiles   /usr/bin/find listing every SKILL.md of the home
//   BM_ScanAgents       scan_agents (detection, walks, manifests, timestamps,
//                       the database phase) with the manifest cache warm, as
//                       on every rescan after the first
//   BM_ScanAgentsCold   the same with the manifest cache emptied before each
//                       scan, so every file is read and hashed
//
// Extra flags (bench_check.h): --target_ratio=N judges the median warm scan
// over at least five repetitions against N times the median of find, or
// against F times N with --limit_factor=F (CTest runs it with the target of
// 3 and F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "adapters/registry.h"
#include "bench_check.h"
#include "content/manifest.h"
#include "db/db.h"
#include "library/scan.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSkillsPerTool = 100;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The fake home and its database, made on first use and removed at exit.
class FakeMachine {
 public:
  static FakeMachine& get() {
    static FakeMachine instance;
    return instance;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const fs::path& home() const { return home_; }
  const fs::path& library() const { return library_; }
  tarnix::db::DbState& db() { return *db_; }
  std::size_t expected_skills() const { return expected_; }

  ~FakeMachine() {
    db_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  FakeMachine() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = pattern;
    home_ = dir_ / "home";
    library_ = home_ / ".agents" / "skills";
    fs::create_directories(library_);
    fs::create_directories(dir_ / "bin");
    for (const auto& row : tarnix::adapters::registry::agent_table()) {
      const fs::path skills = home_ / row.config_dirs.front() / "skills";
      for (int i = 0; i < kSkillsPerTool; ++i) {
        const std::string name = row.id + "-skill-" + std::to_string(i);
        const fs::path dir = skills / name;
        write(dir / "SKILL.md", "---\nname: " + name + "\ndescription: Helps with task " +
                                    std::to_string(i) + " in " + row.id +
                                    "\nversion: 1.0.0\n---\n\n# " + name +
                                    "\n\nSteps to follow when the user asks for it.\n");
        write(dir / "reference.md", std::string(2048, 'r'));
        write(dir / "scripts" / "run.sh", "#!/bin/sh\necho " + name + "\n");
        ++expected_;
      }
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "DSH_HOME", "LOCALAPPDATA"}) {
      unsetenv(name);
    }
    auto conn = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!conn) {
      error_ = conn.error().display();
      return;
    }
    db_ = std::make_unique<tarnix::db::DbState>(std::move(*conn));
  }

  fs::path dir_, home_, library_;
  std::unique_ptr<tarnix::db::DbState> db_;
  std::size_t expected_ = 0;
  std::string error_;
};

void BM_FindSkillFiles(benchmark::State& state) {
  auto& machine = FakeMachine::get();
  if (!machine.ok()) return state.SkipWithError(machine.error().c_str());
  for (auto _ : state) {
    auto run = tarnix::platform::process::run_captured(
        "/usr/bin/find", {machine.home().string(), "-name", "SKILL.md"},
        std::chrono::milliseconds(60000));
    if (!run || run->exit_code != 0) return state.SkipWithError("find failed");
    benchmark::DoNotOptimize(run->out.size());
  }
}
BENCHMARK(BM_FindSkillFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void scan_once(benchmark::State& state, bool cold) {
  auto& machine = FakeMachine::get();
  if (!machine.ok()) return state.SkipWithError(machine.error().c_str());
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      tarnix::content::clear_manifest_cache();
      state.ResumeTiming();
    }
    auto result = tarnix::library::scan::scan_agents(machine.db(), machine.library(), {});
    if (!result || result->skills.size() != machine.expected_skills() ||
        result->agents.size() != tarnix::adapters::registry::agent_table().size()) {
      return state.SkipWithError("scan failed or found the wrong number of skills");
    }
    benchmark::DoNotOptimize(result->skills.data());
  }
  state.counters["skills"] = static_cast<double>(machine.expected_skills());
}

void BM_ScanAgents(benchmark::State& state) {
  scan_once(state, false);
}
BENCHMARK(BM_ScanAgents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanAgentsCold(benchmark::State& state) {
  scan_once(state, true);
}
BENCHMARK(BM_ScanAgentsCold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::Judgement judgement;
  tarnix::bench::CheckingReporter reporter;
  if (!tarnix::bench::run_benchmarks(argc, argv, "--target_ratio=", judgement, reporter)) {
    return 1;
  }

  auto find_ms = reporter.median_ms("BM_FindSkillFiles");
  auto scan_ms = reporter.median_ms("BM_ScanAgents");
  if (find_ms && scan_ms) {
    std::printf("scan_agents / find (medians): %.2f ms / %.2f ms = %.2f\n", *scan_ms, *find_ms,
                *scan_ms / *find_ms);
  }
  if (!judgement.target) return reporter.failed() ? 1 : 0;
  const auto enough = static_cast<std::size_t>(tarnix::bench::kMinRepetitions);
  if (reporter.failed() || !find_ms || !scan_ms ||
      reporter.repetitions("BM_FindSkillFiles") < enough ||
      reporter.repetitions("BM_ScanAgents") < enough) {
    std::fprintf(stderr, "scan benchmark did not produce both measurements\n");
    return 1;
  }
  return tarnix::bench::judge("scan_agents / find", *scan_ms / *find_ms, judgement, " x") ? 0 : 1;
}
