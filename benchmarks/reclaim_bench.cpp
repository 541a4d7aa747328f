// The reclaim after sign-in over a library whose database lost its rows.
//
// Seeds a real tree: 2,000 space entities in 20 workspaces (a SKILL.md with
// front matter and a reference file each) and a real database file without
// any of their records. BM_ReconcileClaims measures the whole
// reconcile_library_cloud_claims command for one account and the 20
// workspaces: the attributed-path set, the scan (a record rebuilt and the
// content hashed for every entity, its claim looked up), and the claiming
// step, which here creates all 2,000 records and ties half the entities to
// their cloud skill's latest version and a quarter to an older one (claim
// file and audit event each), the last quarter waiting for confirmation.
// Before each call, untimed, the records, attributions, audit events and
// claim files are removed again. One untimed call first warms the manifest
// cache, after the tree has been left to settle for three seconds.
// BM_ReconcileAgain measures the same call repeated on the tied library.
// BM_ConfirmClaims measures confirm_library_cloud_claims tying the quarter
// left for confirmation (500 decisions, the cloud latest version as base)
// after an untimed reconcile.
//
// Extra flags (bench_check.h): --target_ms=N judges the median time of one
// call over at least five repetitions against N milliseconds, or against F
// times N with --limit_factor=F (CTest runs it with the 2,000 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_check.h"
#include "content/manifest.h"
#include "db/db.h"
#include "library/cloud/confirm.h"
#include "library/cloud/reclaim.h"

namespace {

namespace fs = std::filesystem;
namespace cloud = tarnix::library::cloud;

constexpr int kWorkspaces = 20;
constexpr int kPerWorkspace = 100;
constexpr int kEntities = kWorkspaces * kPerWorkspace;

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
  const std::vector<cloud::CloudReclaimWorkspace>& workspaces() const { return workspaces_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Forgets everything a reconcile wrote.
  tarnix::Result<void> reset() {
    auto guard = state_->lock();
    if (!guard) return tarnix::Err(guard.error());
    if (auto done =
            (*guard)->exec("DELETE FROM library_skill_attributions; DELETE FROM library_skills; "
                           "DELETE FROM local_audit_events;");
        !done) {
      return tarnix::Err(done.error().message);
    }
    std::error_code ignored;
    fs::remove_all(root_ / ".tarnix-index", ignored);
    return {};
  }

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
    state_.emplace(std::move(*opened));
    if (auto seeded = seed(); !seeded) {
      error_ = seeded.error().text();
      return;
    }
    // Let the new tree settle, so that the manifest walks may keep their
    // listings (they keep none of a directory changed in the last two
    // seconds).
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }

  tarnix::Result<void> seed() {
    const std::string other_hash(64, 'f');
    for (int w = 0; w < kWorkspaces; ++w) {
      cloud::CloudReclaimWorkspace workspace;
      workspace.workspace_id = "ws-" + std::to_string(w);
      workspace.workspace_type = tarnix::records::CloudWorkspaceType::Team;
      for (int i = 0; i < kPerWorkspace; ++i) {
        const std::string slug = "skill-" + std::to_string(i);
        const fs::path entity = root_ / ".spaces" / workspace.workspace_id / slug;
        write_file(entity / "SKILL.md", "---\nname: Skill " + std::to_string(i) +
                                            "\ndescription: does thing " + std::to_string(i) +
                                            "\nversion: 1.0.0\n---\n\nUse it well in " +
                                            workspace.workspace_id + ".\n");
        write_file(entity / "references" / "guide.md", "A guide for " + slug + ".\n");
        TARNIX_TRY(auto manifest, tarnix::content::build_manifest(entity));
        cloud::CloudReclaimSkill skill;
        skill.cloud_skill_id = workspace.workspace_id + "-" + slug;
        skill.slug = slug;
        skill.latest_version_id = skill.cloud_skill_id + "-v2";
        skill.latest_version_no = "2.0.0";
        cloud::CloudSkillListing listing;
        listing.name = "Cloud skill " + std::to_string(i);
        listing.description = "From the cloud";
        skill.listing = listing;
        switch (i % 4) {
          case 0:
          case 1:  // the latest version
            skill.latest_hash = manifest.content_hash;
            break;
          case 2:  // an older version
            skill.latest_hash = other_hash;
            skill.versions = {{skill.cloud_skill_id + "-v2", "2.0.0", other_hash},
                              {skill.cloud_skill_id + "-v1", "1.0.0", manifest.content_hash}};
            break;
          default:  // nothing known: the user decides
            skill.latest_hash = other_hash;
            break;
        }
        workspace.skills.push_back(std::move(skill));
      }
      workspaces_.push_back(std::move(workspace));
    }
    return {};
  }

  fs::path dir_;
  fs::path root_;
  std::optional<tarnix::db::DbState> state_;
  std::vector<cloud::CloudReclaimWorkspace> workspaces_;
  std::string error_;
};

void BM_ReconcileClaims(benchmark::State& state) {
  auto& library = SeededLibrary::get();
  if (!library.ok()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  auto call = [&library] {
    return cloud::reconcile_library_cloud_claims(library.state(), library.root(), "user-1",
                                                 library.workspaces());
  };
  auto check = [](const tarnix::Result<cloud::CloudReclaimReport>& report) -> const char* {
    if (!report) return report.error().text().c_str();
    if (report->created_records != kEntities || report->claimed.size() != kEntities * 3 / 4 ||
        report->needs_confirmation.size() != kEntities / 4 || !report->errors.empty()) {
      return "the reconcile did not tie the library as seeded";
    }
    return nullptr;
  };
  // Warm the manifest cache once: every entity has been walked.
  static bool warmed = false;
  if (!warmed) {
    if (auto reset = library.reset(); !reset) {
      state.SkipWithError(reset.error().text().c_str());
      return;
    }
    const auto warm = call();
    if (const char* failed = check(warm)) {
      state.SkipWithError(failed);
      return;
    }
    warmed = true;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (auto reset = library.reset(); !reset) {
      state.SkipWithError(reset.error().text().c_str());
      return;
    }
    state.ResumeTiming();
    auto report = call();
    if (const char* failed = check(report)) {
      state.SkipWithError(failed);
      return;
    }
    benchmark::DoNotOptimize(report->claimed.data());
  }
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_ReconcileClaims)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// The same call again once the library is tied: the tied entities are passed
// over before hashing, the quarter waiting for confirmation is scanned and
// checked again, and nothing is written.
void BM_ReconcileAgain(benchmark::State& state) {
  auto& library = SeededLibrary::get();
  if (!library.ok()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  auto call = [&library] {
    return cloud::reconcile_library_cloud_claims(library.state(), library.root(), "user-1",
                                                 library.workspaces());
  };
  if (auto reset = library.reset(); !reset) {
    state.SkipWithError(reset.error().text().c_str());
    return;
  }
  if (auto first = call(); !first || first->created_records != kEntities) {
    state.SkipWithError("the first reconcile did not tie the library as seeded");
    return;
  }
  for (auto _ : state) {
    auto report = call();
    if (!report || report->created_records != 0 || !report->claimed.empty() ||
        report->needs_confirmation.size() != kEntities / 4 || !report->errors.empty()) {
      state.SkipWithError("a repeated reconcile changed the library");
      return;
    }
    benchmark::DoNotOptimize(report->needs_confirmation.data());
  }
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_ReconcileAgain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The user's confirmation of every candidate a reconcile left, each with the
// cloud latest version as base: per decision the entity is hashed again,
// its record refreshed, the attribution, claim file and audit event written.
void BM_ConfirmClaims(benchmark::State& state) {
  auto& library = SeededLibrary::get();
  if (!library.ok()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<cloud::CloudClaimConfirmation> decisions;
    {
      if (auto reset = library.reset(); !reset) {
        state.SkipWithError(reset.error().text().c_str());
        return;
      }
      auto report = cloud::reconcile_library_cloud_claims(library.state(), library.root(), "user-1",
                                                          library.workspaces());
      if (!report || report->needs_confirmation.size() != kEntities / 4) {
        state.SkipWithError("the reconcile did not leave the seeded candidates");
        return;
      }
      for (const auto& row : report->needs_confirmation) {
        cloud::CloudClaimConfirmation decision;
        decision.rel_path = row.rel_path;
        decision.workspace_id = row.workspace_id;
        decision.workspace_type = row.workspace_type;
        decision.cloud_skill_id = row.cloud_skill_id;
        decision.cloud_slug = row.cloud_slug;
        decision.local_hash = row.local_hash;
        decision.latest_version_id = decision.base_version_id = row.cloud_latest_version_id;
        decision.latest_version_no = decision.base_version_no = row.cloud_latest_version_no;
        decision.latest_hash = decision.base_hash = row.cloud_latest_hash;
        decision.listing = row.listing;
        decision.action = cloud::ClaimAction::Associate;
        decisions.push_back(std::move(decision));
      }
    }
    state.ResumeTiming();
    auto guard = library.state().lock(tarnix::db::Access::Change);
    if (!guard) {
      state.SkipWithError(guard.error().text().c_str());
      return;
    }
    auto report = cloud::confirm_inner(guard->get(), library.root(), "user-1", decisions);
    if (!report || report->claimed.size() != decisions.size() || !report->errors.empty()) {
      state.SkipWithError("the confirmation did not tie every candidate");
      return;
    }
    benchmark::DoNotOptimize(report->claimed.data());
  }
  state.counters["decisions"] = kEntities / 4;
}
BENCHMARK(BM_ConfirmClaims)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "reclaim", "reconcile");
}
