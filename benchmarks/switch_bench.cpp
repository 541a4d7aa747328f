// Switching one 200-file copy deployment to a link.
//
// A real database file records one library entity of 200 files and one
// agent deployment of it as a copy; each iteration runs the whole
// `switch_deployment_mode` command to "symlink": the database lock, the
// journal row and its recovery plan, the manifests of the entity and of the
// copy, moving the copy aside, the link, the row update and the deletion of
// the old copy. Between iterations (untimed) the same command switches the
// deployment back to a copy.
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// switch over at least five repetitions against N milliseconds, or against
// F times N with --limit_factor=F (CTest runs it with the 50 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_check.h"
#include "commands/deployments/switch.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "records/portable_path.h"

namespace {

namespace fs = std::filesystem;
namespace deployments = tarnix::commands::deployments;
using tarnix::records::DeploymentMode;

constexpr int kFiles = 200;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The library, the copy and the database, made on first use and removed at
// exit.
class SwitchWorld {
 public:
  static SwitchWorld& get() {
    static SwitchWorld instance;
    return instance;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  tarnix::Result<void> to(DeploymentMode mode) {
    return deployments::switch_deployment_mode(*db_, library_, "skill-alpha", "row-alpha", mode);
  }

  ~SwitchWorld() {
    db_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  SwitchWorld() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = fs::canonical(pattern);
    library_ = dir_ / "library";
    const fs::path entity = library_ / "alpha";
    write(entity / "SKILL.md", "---\nname: alpha\nversion: 1.0.0\n---\nDoes alpha.\n");
    for (int i = 1; i < kFiles; ++i) {
      write(
          entity / ("refs/part-" + std::to_string(i % 10)) / ("note-" + std::to_string(i) + ".md"),
          std::string(2048, static_cast<char>('a' + i % 26)));
    }
    auto manifest = tarnix::content::build_manifest(entity);
    if (!manifest) {
      error_ = manifest.error().text();
      return;
    }
    const fs::path target = dir_ / "home" / ".codex" / "skills" / "alpha";
    fs::create_directories(target.parent_path());
    fs::copy(entity, target, fs::copy_options::recursive);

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
    tarnix::records::DeploymentRecord row;
    row.id = "row-alpha";
    row.library_skill_id = "skill-alpha";
    row.target_path = tarnix::records::portable_path_string(target);
    row.agent_instance_id = "codex:" + (dir_ / "home" / ".codex").string();
    row.tool_type = "codex";
    row.mode = DeploymentMode::Copy;
    row.deployed_hash = manifest->content_hash;
    if (auto added = tarnix::db::local_management::insert_deployment(**conn, row); !added) {
      error_ = added.error().display();
    }
  }

  fs::path dir_;
  fs::path library_;
  std::unique_ptr<tarnix::db::DbState> db_;
  std::string error_;
};

void BM_SwitchCopyToLink(benchmark::State& state) {
  auto& world = SwitchWorld::get();
  if (!world.ok()) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (auto back = world.to(DeploymentMode::Copy); !back) {
      state.SkipWithError(back.error().text().c_str());
      return;
    }
    state.ResumeTiming();
    if (auto switched = world.to(DeploymentMode::Symlink); !switched) {
      state.SkipWithError(switched.error().text().c_str());
      return;
    }
  }
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_SwitchCopyToLink)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(
      argc, argv, "switch", "switch of a " + std::to_string(kFiles) + "-file copy to a link");
}
