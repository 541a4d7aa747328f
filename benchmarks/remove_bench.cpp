// Removing one library skill deployed to 24 agent tools and one project.
//
// A real database file records one library entity of a few files with 24
// link deployments (one per agent skills directory) and a project copy.
// Each iteration runs the whole `remove_from_library` command: the database
// lock, the journal row, the check of every target, the recorded plan, the
// moves aside, the transaction and the deletions. Before each iteration
// (untimed) the entity, its placements and its rows are made again.
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// removal over at least five repetitions against N milliseconds, or against
// F times N with --limit_factor=F (CTest runs it with the 200 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_check.h"
#include "commands/deployments/remove.h"
#include "db/db.h"

namespace {

namespace fs = std::filesystem;
namespace deployments = tarnix::commands::deployments;

constexpr std::size_t kAgents = 24;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The library, the skills directories, the project and the database, made
// on first use and removed at exit.
class RemoveWorld {
 public:
  static RemoveWorld& get() {
    static RemoveWorld instance;
    return instance;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  tarnix::db::DbState& db() { return *db_; }
  const fs::path& library() const { return library_; }

  // Makes the entity, its 24 links and its project copy, with their rows.
  bool place() {
    std::error_code ec;
    fs::copy(dir_ / "template", library_ / "alpha", fs::copy_options::recursive, ec);
    if (ec) return fail("cannot copy the entity: " + ec.message());
    fs::copy(dir_ / "template", project_target(), fs::copy_options::recursive, ec);
    if (ec) return fail("cannot copy the project copy: " + ec.message());
    std::string sql =
        "BEGIN; INSERT INTO library_skills (id, slug, rel_path, title, content_hash, "
        "manifest_json, icon_tone, created_at, updated_at) VALUES ('skill-alpha', 'alpha', "
        "'alpha', 'alpha', 'h', '{}', 1, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z');";
    for (std::size_t i = 0; i < kAgents; ++i) {
      const fs::path link = skills_dir(i) / "alpha";
      fs::create_directory_symlink(library_ / "alpha", link, ec);
      if (ec) return fail("cannot link: " + ec.message());
      const std::string n = std::to_string(i);
      sql +=
          "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
          "agent_instance_id, tool_type, mode, deployed_hash, health_status, "
          "last_checked_at, created_at, updated_at) VALUES ('row-" +
          n + "', 'skill-alpha', '" + link.string() + "', 'agent_global', 'tool-" + n +
          "', 'tool-" + n +
          "', 'symlink', 'h', 'ok', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', "
          "'2025-01-01T00:00:00Z');";
    }
    sql +=
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "project_id, project_root, mode, deployed_hash, health_status, last_checked_at, "
        "created_at, updated_at) VALUES ('row-project', 'skill-alpha', '" +
        project_target().string() + "', 'project', '" + (dir_ / "project").string() + "', '" +
        (dir_ / "project").string() +
        "', 'copy', 'h', 'ok', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', "
        "'2025-01-01T00:00:00Z'); COMMIT;";
    auto conn = db_->lock();
    if (!conn) return fail(conn.error().text());
    auto done = (*conn)->exec(sql);
    if (!done) return fail(done.error().message);
    return true;
  }

  ~RemoveWorld() {
    db_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  RemoveWorld() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = fs::canonical(pattern);
    library_ = dir_ / "library";
    fs::create_directories(library_);
    write(dir_ / "template" / "SKILL.md", "---\nname: alpha\nversion: 1.0.0\n---\nDoes alpha.\n");
    write(dir_ / "template" / "refs" / "guide.md", std::string(4096, 'g'));
    write(dir_ / "template" / "scripts" / "run.sh", "#!/bin/sh\necho alpha\n");
    for (std::size_t i = 0; i < kAgents; ++i) fs::create_directories(skills_dir(i));
    fs::create_directories(project_target().parent_path());

    auto opened = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!opened) {
      error_ = opened.error().display();
      return;
    }
    db_ = std::make_unique<tarnix::db::DbState>(std::move(*opened));
  }

  fs::path skills_dir(std::size_t i) const {
    return dir_ / "home" / ("tool-" + std::to_string(i)) / "skills";
  }
  fs::path project_target() const { return dir_ / "project" / ".agents" / "skills" / "alpha"; }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  fs::path dir_;
  fs::path library_;
  std::unique_ptr<tarnix::db::DbState> db_;
  std::string error_;
};

void BM_RemoveSkillWithItsDeployments(benchmark::State& state) {
  auto& world = RemoveWorld::get();
  if (!world.ok()) {
    state.SkipWithError(world.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (!world.place()) {
      state.SkipWithError(world.error().c_str());
      return;
    }
    state.ResumeTiming();
    auto removed = deployments::remove_from_library(world.db(), world.library(), "skill-alpha");
    if (!removed) {
      state.SkipWithError(removed.error().text().c_str());
      return;
    }
  }
  state.counters["deployments"] = kAgents + 1;
}
BENCHMARK(BM_RemoveSkillWithItsDeployments)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(
      argc, argv, "remove",
      "removal of a skill with " + std::to_string(kAgents) + " links and a project copy");
}
