// What the scan's library passes cost.
//
// A fake home holds 1,000 skills the library already knows: 1,000 entities
// in the library root, each linked from the skills directory of one of the
// 24 agent tools (registered link deployments), plus 500 entities in a
// workspace space with a plain copy of each in one agent's skills directory.
// Measured:
//   BM_ScanKnownPassesOff  scan_agents with the library passes switched off
//   BM_ScanKnown           the same scan with the passes (nothing left to do:
//                          every known skill is looked up and left alone)
//   BM_AdoptNewCopies      one scan in which the 500 copies are new (their
//                          rows deleted before each iteration, outside the
//                          timing) and are adopted as copy deployments
//
// Flags (bench_check.h): --target_ratio=N judges the median of BM_ScanKnown
// against N times that of BM_ScanKnownPassesOff, and, whenever a ratio is
// given, the median of BM_AdoptNewCopies against 2,000 ms; --limit_factor=F
// fails only above F times each target (CTest: a ratio of 1.5 and F = 2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "bench_check.h"
#include "content/manifest.h"
#include "db/db.h"
#include "library/scan.h"
#include "library/space_migrate.h"

namespace {

namespace fs = std::filesystem;
using tarnix::library::scan::LibraryPasses;

constexpr int kLinkedSkills = 1000;
constexpr int kSpaceCopies = 500;
constexpr const char* kWorkspace = "ws-bench";
// The scan that adopts kSpaceCopies new copies is meant to finish within this.
constexpr double kAdoptTargetMs = 2000;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void make_skill(const fs::path& dir, const std::string& name) {
  write(dir / "SKILL.md", "---\nname: " + name + "\ndescription: Helps with " + name +
                              "\nversion: 1.0.0\n---\n\n# " + name + "\n\nSteps.\n");
  write(dir / "reference.md", std::string(1024, 'r') + name);
}

std::size_t count(tarnix::db::DbState& db, const char* sql) {
  auto conn = db.lock();
  if (!conn) return 0;
  auto statement = (*conn)->prepare(sql);
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  auto value = statement->int64(0);
  return value ? static_cast<std::size_t>(*value) : 0;
}

// The fake home, its database and its known skills, made on first use and
// removed at exit.
class FakeMachine {
 public:
  static FakeMachine& get() {
    static FakeMachine instance;
    return instance;
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const fs::path& library() const { return library_; }
  tarnix::db::DbState& db() { return *db_; }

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
    const fs::path home = dir_ / "home";
    library_ = home / ".agents" / "skills";
    fs::create_directories(dir_ / "bin");
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", (dir_ / "bin").c_str(), 1);
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "DSH_HOME", "LOCALAPPDATA"}) {
      unsetenv(name);
    }
    const auto& table = tarnix::adapters::registry::agent_table();
    std::vector<fs::path> skill_dirs;
    for (const auto& row : table) {
      skill_dirs.push_back(home / row.config_dirs.front() / "skills");
      fs::create_directories(skill_dirs.back());
    }
    for (int i = 0; i < kLinkedSkills + kSpaceCopies; ++i) {
      make_skill(library_ / ("known-" + std::to_string(i)), "known-" + std::to_string(i));
    }
    for (int i = 0; i < kLinkedSkills; ++i) {
      const std::string name = "known-" + std::to_string(i);
      fs::create_directory_symlink(library_ / name, skill_dirs[i % skill_dirs.size()] / name);
    }
    auto conn = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!conn) {
      error_ = conn.error().display();
      return;
    }
    db_ = std::make_unique<tarnix::db::DbState>(std::move(*conn));

    // Scans until every entity has its record and every link its row (the
    // shared root registers a bounded number per scan).
    for (int round = 0; round < 6; ++round) {
      if (!tarnix::library::scan::scan_agents(*db_, library_, {})) {
        error_ = "the setting-up scan failed";
        return;
      }
    }
    // Half of the entities move into a space, and each gets a plain copy in
    // the first agent's skills directory.
    {
      auto locked = db_->lock(tarnix::db::Access::Change);
      if (!locked) {
        error_ = locked.error().text();
        return;
      }
      auto ids = (*locked)->prepare(
          "SELECT id, slug FROM library_skills WHERE slug LIKE 'known-%' ORDER BY slug");
      std::vector<std::pair<std::string, std::string>> entities;
      while (ids) {
        auto row = ids->step();
        if (!row || !*row) break;
        auto id = ids->text(0);
        auto slug = ids->text(1);
        if (!id || !slug) break;
        entities.emplace_back(std::move(*id), std::move(*slug));
      }
      int moved = 0;
      for (const auto& [id, slug] : entities) {
        if (std::stoi(slug.substr(std::strlen("known-"))) < kLinkedSkills) continue;
        if (!tarnix::library::space_migrate::relocate_entity_to_space(**locked, library_, id,
                                                                      kWorkspace)) {
          error_ = "cannot move an entity into the space";
          return;
        }
        fs::copy(library_ / ".spaces" / kWorkspace / slug, skill_dirs.front() / slug,
                 fs::copy_options::recursive);
        ++moved;
      }
      if (moved != kSpaceCopies) {
        error_ = "the library did not register every entity";
        return;
      }
    }
    if (!tarnix::library::scan::scan_agents(*db_, library_, {})) {
      error_ = "the adopting scan failed";
      return;
    }
    const std::size_t rows = count(*db_, "SELECT COUNT(*) FROM skill_deployments");
    if (rows != kLinkedSkills + kSpaceCopies) {
      error_ = "expected every known skill to have its row, found " + std::to_string(rows);
    }
  }

  fs::path dir_, library_;
  std::unique_ptr<tarnix::db::DbState> db_;
  std::string error_;
};

void scan(benchmark::State& state, LibraryPasses passes) {
  auto& machine = FakeMachine::get();
  if (!machine.ok()) return state.SkipWithError(machine.error().c_str());
  for (auto _ : state) {
    auto result = tarnix::library::scan::scan_agents(machine.db(), machine.library(), {}, passes);
    if (!result || !result->skills.empty()) {
      return state.SkipWithError("scan failed or reported a known skill");
    }
  }
}

void BM_ScanKnownPassesOff(benchmark::State& state) {
  scan(state, LibraryPasses::Skip);
}
BENCHMARK(BM_ScanKnownPassesOff)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_ScanKnown(benchmark::State& state) {
  scan(state, LibraryPasses::Run);
}
BENCHMARK(BM_ScanKnown)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_AdoptNewCopies(benchmark::State& state) {
  auto& machine = FakeMachine::get();
  if (!machine.ok()) return state.SkipWithError(machine.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto conn = machine.db().lock(tarnix::db::Access::Change);
      if (!conn || !(*conn)->exec("DELETE FROM skill_deployments WHERE mode = 'copy'")) {
        return state.SkipWithError("cannot forget the copies");
      }
    }
    state.ResumeTiming();
    auto result = tarnix::library::scan::scan_agents(machine.db(), machine.library(), {});
    if (!result || !result->skills.empty()) {
      return state.SkipWithError("scan failed or left a copy unadopted");
    }
  }
}
BENCHMARK(BM_AdoptNewCopies)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tarnix::bench::Judgement ratio;
  tarnix::bench::CheckingReporter reporter;
  if (!tarnix::bench::run_benchmarks(argc, argv, "--target_ratio=", ratio, reporter)) return 1;

  // Judged on working time (bench_check.h); the wall times are printed.
  const auto off_ms = reporter.median_work_ms("BM_ScanKnownPassesOff");
  const auto on_ms = reporter.median_work_ms("BM_ScanKnown");
  const auto adopt_ms = reporter.median_work_ms("BM_AdoptNewCopies");
  const auto off_wall = reporter.median_ms("BM_ScanKnownPassesOff");
  const auto on_wall = reporter.median_ms("BM_ScanKnown");
  const auto adopt_wall = reporter.median_ms("BM_AdoptNewCopies");
  if (off_ms && on_ms) {
    std::printf(
        "scan with passes / without (median working times): %.2f ms / %.2f ms = %.2f; "
        "wall %.2f ms / %.2f ms\n",
        *on_ms, *off_ms, *on_ms / *off_ms, *on_wall, *off_wall);
  }
  if (adopt_ms)
    std::printf("scan adopting %d new copies (median working time): %.2f ms; wall %.2f ms\n",
                kSpaceCopies, *adopt_ms, *adopt_wall);
  if (!ratio.target) return reporter.failed() ? 1 : 0;
  const auto enough = static_cast<std::size_t>(tarnix::bench::kMinRepetitions);
  if (reporter.failed() || !off_ms || !on_ms || !adopt_ms ||
      reporter.repetitions("BM_ScanKnownPassesOff") < enough ||
      reporter.repetitions("BM_ScanKnown") < enough ||
      reporter.repetitions("BM_AdoptNewCopies") < enough) {
    std::fprintf(stderr, "scan passes benchmark did not produce every measurement\n");
    return 1;
  }
  const bool passes_ok =
      tarnix::bench::judge("scan with passes / without", *on_ms / *off_ms, ratio, " x");
  tarnix::bench::Judgement adopt = ratio;
  adopt.target = kAdoptTargetMs;
  const bool adopt_ok = tarnix::bench::judge("scan adopting new copies", *adopt_ms, adopt, " ms");
  return passes_ok && adopt_ok ? 0 : 1;
}
