// The refreshing library view over a library of 1,000 entities.
//
// Seeds a real database file and a real tree: 1,000 library entities (a
// SKILL.md with front matter, a reference file and a script), each deployed
// three times by the library engine itself: a link in one agent's skills
// directory, a copy in another's, and a copy in a project. One refreshing
// call first warms the manifest cache (and settles every status), then
// BM_RefreshLibraryView measures list_library_skills with refreshStatus set:
// retirement check, content refresh, derivation and write-back of all 3,000
// deployments, and the view itself. The tree is left to settle for three
// seconds before, as a library is between refreshes. The counter "listed"
// is the number of directories the manifest walks listed per call (none
// for a settled tree).
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// call over at least five repetitions against N milliseconds, or against F
// times N with --limit_factor=F (CTest runs it with the 150 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench_check.h"
#include "commands/view/view.h"
#include "content/manifest.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "records/model.h"

namespace {

namespace fs = std::filesystem;
namespace lm = tarnix::db::local_management;
using tarnix::records::DeploymentMode;
using tarnix::records::DeploymentRecord;
using tarnix::records::DeploymentScope;
using tarnix::records::LibrarySkillRecord;

constexpr int kEntities = 1000;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The seeded library, created on first use and removed at exit.
class SeededLibrary {
 public:
  static SeededLibrary& get() {
    static SeededLibrary instance;
    return instance;
  }

  tarnix::db::DbState& state() { return *state_; }
  const fs::path& root() const { return root_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  ~SeededLibrary() {
    state_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

 private:
  SeededLibrary() {
    std::string pattern = (fs::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = fs::canonical(pattern);
    root_ = dir_ / "library";
    auto opened = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!opened) {
      error_ = opened.error().display();
      return;
    }
    if (auto seeded = seed(*opened); !seeded) {
      error_ = seeded.error().text();
      return;
    }
    state_.emplace(std::move(*opened));
    // A library is refreshed long after it was written: let the new tree
    // settle, so that the manifest walks may keep its listings (they keep
    // none of a directory changed in the last two seconds).
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  tarnix::Result<void> seed(tarnix::db::Connection& conn) {
    const fs::path linked = dir_ / "agent-a" / "skills";
    const fs::path copied = dir_ / "agent-b" / "skills";
    const fs::path project = dir_ / "project";
    const fs::path project_skills = project / ".agents" / "skills";
    fs::create_directories(linked);
    auto transaction = tarnix::db::Transaction::begin(conn, "IMMEDIATE");
    if (!transaction) return tarnix::Err(transaction.error().message);
    for (int i = 0; i < kEntities; ++i) {
      const std::string slug = "skill-" + std::to_string(i);
      const fs::path entity = root_ / slug;
      write_file(entity / "SKILL.md", "---\nname: Skill " + std::to_string(i) +
                                          "\ndescription: does thing " + std::to_string(i) +
                                          "\nversion: 1.0.0\n---\n\nUse it well.\n");
      write_file(entity / "references" / "guide.md", "A guide for skill " + slug + ".\n");
      write_file(entity / "scripts" / "run.sh", "#!/bin/sh\necho " + slug + "\n");
      TARNIX_TRY(auto manifest, tarnix::content::build_manifest(entity));
      LibrarySkillRecord record;
      record.id = "entity-" + std::to_string(i);
      record.slug = slug;
      record.rel_path = slug;
      record.title = "Skill " + std::to_string(i);
      record.description = "does thing " + std::to_string(i);
      record.version = "1.0.0";
      record.icon_tone = 1 + i % 12;
      record.content_hash = manifest.content_hash;
      TARNIX_TRY(record.manifest_json, manifest.to_json_text());
      record.created_at = "2025-01-01 00:00:00." + std::to_string(100000 + i);
      record.updated_at = record.created_at;
      if (auto inserted = lm::insert_library_skill(conn, record); !inserted) {
        return tarnix::Err(inserted.error().display());
      }

      TARNIX_CHECK(tarnix::library::deploy::deploy_link(entity, linked, slug, false));
      TARNIX_CHECK(tarnix::library::deploy::deploy_copy_from_library(entity, copied, slug));
      TARNIX_CHECK(tarnix::library::deploy::deploy_copy_from_library(entity, project_skills, slug));
      const struct {
        fs::path target;
        DeploymentMode mode;
        DeploymentScope scope;
        const char* agent;
      } placements[] = {
          {linked / slug, DeploymentMode::Symlink, DeploymentScope::AgentGlobal, "a"},
          {copied / slug, DeploymentMode::Copy, DeploymentScope::AgentGlobal, "b"},
          {project_skills / slug, DeploymentMode::Copy, DeploymentScope::Project, nullptr},
      };
      int n = 0;
      for (const auto& placement : placements) {
        DeploymentRecord d;
        d.id = record.id + "-d" + std::to_string(n++);
        d.library_skill_id = record.id;
        d.target_path = placement.target.string();
        d.scope = placement.scope;
        if (placement.agent != nullptr) {
          d.agent_instance_id = std::string("agent-") + placement.agent;
          d.tool_type = "claude-code";
        } else {
          d.project_root = project.string();
        }
        d.mode = placement.mode;
        d.deployed_hash = manifest.content_hash;
        d.last_checked_at = d.created_at = d.updated_at = record.created_at;
        if (auto inserted = lm::insert_deployment(conn, d); !inserted) {
          return tarnix::Err(inserted.error().display());
        }
      }
    }
    if (auto committed = transaction->commit(); !committed) {
      return tarnix::Err(committed.error().message);
    }
    return {};
  }

  fs::path dir_;
  fs::path root_;
  std::optional<tarnix::db::DbState> state_;
  std::string error_;
};

void BM_RefreshLibraryView(benchmark::State& state) {
  auto& library = SeededLibrary::get();
  if (!library.ok()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  auto call = [&library] {
    return tarnix::commands::view::list_library_skills(library.state(), library.root(), true,
                                                       std::string("user-1"), std::nullopt);
  };
  // Warm the manifest cache: every entity and every copy has been walked.
  if (auto warm = call(); !warm || warm->size() != kEntities) {
    state.SkipWithError(warm ? "the view lost entities" : warm.error().text().c_str());
    return;
  }
  const std::size_t listed_before = tarnix::content::manifest_directories_listed();
  for (auto _ : state) {
    auto views = call();
    if (!views || views->size() != kEntities) {
      state.SkipWithError("the refreshing view failed or lost entities");
      return;
    }
    for (const auto& view : *views) {
      for (const auto& d : view.deployments) {
        if (d.health_status != tarnix::records::DeploymentStatus::Ok) {
          state.SkipWithError("a deployment is not healthy");
          return;
        }
      }
    }
    benchmark::DoNotOptimize(views->data());
  }
  state.counters["entities"] = kEntities;
  state.counters["deployments"] = kEntities * 3;
  // Directories the manifest walks had to list again, per call.
  state.counters["listed"] = benchmark::Counter(
      static_cast<double>(tarnix::content::manifest_directories_listed() - listed_before),
      benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshLibraryView)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "library view", "refreshing view");
}
