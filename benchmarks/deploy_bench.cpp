// Deploying one library skill to 24 agent tools.
//
// A fake home directory holds the configuration directory of every one of
// the 24 agent tools (PATH points at an empty directory, so no tool is
// probed), a real database file records one library entity of a few files,
// and each iteration runs the whole `add_library_skill_deployment` command:
// the database lock, agent detection, the journal row, 24 new links with
// their rows and the ledger step. Between iterations (untimed) the links and
// rows are removed again.
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// deploy over at least five repetitions against N milliseconds, or against
// F times N with --limit_factor=F (CTest runs it with the 200 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/registry.h"
#include "bench_check.h"
#include "commands/deployments/deployments.h"
#include "content/manifest.h"
#include "db/db.h"
#include "scanner/scanner.h"

namespace {

namespace fs = std::filesystem;
namespace deployments = tarnix::commands::deployments;

constexpr std::size_t kAgents = 24;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The fake home, the library and the database, made on first use and
// removed at exit.
class DeployWorld {
 public:
  static DeployWorld& get() {
    static DeployWorld instance;
    return instance;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  tarnix::db::DbState& db() { return *db_; }
  const fs::path& library() const { return library_; }
  const tarnix::library::deployments::DeployRequest& request() const { return request_; }

  // Removes the placements of the last iteration.
  bool reset() {
    std::error_code ignored;
    for (const auto& dir : skills_dirs_) fs::remove(dir / "alpha", ignored);
    auto conn = db_->lock();
    return conn && (*conn)->exec("DELETE FROM skill_deployments").has_value();
  }

  ~DeployWorld() {
    db_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  DeployWorld() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = fs::canonical(pattern);
    const fs::path home = dir_ / "home";
    fs::create_directories(dir_ / "empty-bin");
    setenv("HOME", home.c_str(), 1);
    setenv("PATH", (dir_ / "empty-bin").c_str(), 1);
    for (const char* name : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "DSH_HOME"}) unsetenv(name);
    for (const auto& row : tarnix::adapters::registry::agent_table()) {
      fs::create_directories(home / row.config_dirs.front());
    }

    library_ = dir_ / "library";
    write(library_ / "alpha" / "SKILL.md", "---\nname: alpha\nversion: 1.0.0\n---\nDoes alpha.\n");
    write(library_ / "alpha" / "refs" / "guide.md", std::string(4096, 'g'));
    write(library_ / "alpha" / "scripts" / "run.sh", "#!/bin/sh\necho alpha\n");
    auto manifest = tarnix::content::build_manifest(library_ / "alpha");
    if (!manifest) {
      error_ = manifest.error().text();
      return;
    }

    auto opened = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!opened) {
      error_ = opened.error().display();
      return;
    }
    db_ = std::make_unique<tarnix::db::DbState>(std::move(*opened));
    auto conn = db_->lock();
    auto inserted = (*conn)->exec(
        "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json, "
        "icon_tone, created_at, updated_at) VALUES ('skill-alpha', 'alpha', 'alpha', 'alpha', '" +
        manifest->content_hash + "', '{}', 1, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    if (!inserted) {
      error_ = inserted.error().message;
      return;
    }

    request_.library_skill_id = "skill-alpha";
    for (const auto& agent : tarnix::scanner::detect_agents(tarnix::scanner::VersionProbe::Skip)) {
      request_.target_instance_ids.push_back(agent.instance_id);
      skills_dirs_.push_back(fs::path(*agent.config_dir) / "skills");
    }
    if (request_.target_instance_ids.size() != kAgents) {
      error_ = "expected 24 detected agents, found " +
               std::to_string(request_.target_instance_ids.size());
    }
  }

  fs::path dir_;
  fs::path library_;
  std::unique_ptr<tarnix::db::DbState> db_;
  tarnix::library::deployments::DeployRequest request_;
  std::vector<fs::path> skills_dirs_;
  std::string error_;
};

void BM_DeployToAllAgents(benchmark::State& state) {
  auto& world = DeployWorld::get();
  if (!world.ok()) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!world.reset()) {
      state.SkipWithError("cannot remove the previous placements");
      return;
    }
    state.ResumeTiming();
    auto results = deployments::add_library_skill_deployment(world.db(), world.library(),
                                                             "v2:bench", world.request());
    if (!results || results->size() != kAgents ||
        !std::all_of(results->begin(), results->end(), [](const auto& r) { return r.success; })) {
      state.SkipWithError(results ? "a target failed" : results.error().text().c_str());
      return;
    }
  }
  state.counters["agents"] = kAgents;
}
BENCHMARK(BM_DeployToAllAgents)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "deploy",
                                           "deploy to " + std::to_string(kAgents) + " agents");
}
