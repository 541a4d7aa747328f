// Loading the library list from a database of 5,000 entities.
//
// Seeds a real database file (every migration applied) with 5,000 library
// entities, two tags each, one attribution by the signed-in account and one
// by a second account on every third entity, then measures one library load:
// all entities with their tags, the account's attributions and the workspace
// map of every account's attributions.
//
// Extra flags (bench_check.h): --target_ms=N judges the median working time of one
// load over at least five repetitions against N milliseconds, or against F
// times N with --limit_factor=F (CTest runs it with the 50 ms target and
// F = 2), and makes the program exit with status 1 above it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_check.h"
#include "db/db.h"
#include "db/local_management.h"
#include "records/model.h"

namespace {

namespace lm = tarnix::db::local_management;

constexpr int kEntities = 5000;
constexpr const char* kOwner = "user-1";

std::string hex64(int n, char pad) {
  std::string digits = std::to_string(n);
  return std::string(64 - digits.size(), pad) + digits;
}

// The seeded database, created on first use and removed at exit.
class SeededLibrary {
 public:
  static SeededLibrary& get() {
    static SeededLibrary instance;
    return instance;
  }

  tarnix::db::Connection& conn() { return conn_; }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  ~SeededLibrary() {
    conn_ = tarnix::db::Connection();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  SeededLibrary() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create a temporary directory";
      return;
    }
    dir_ = pattern;
    auto opened = tarnix::db::init_database(dir_ / tarnix::db::kDatabaseFileName);
    if (!opened) {
      error_ = opened.error().display();
      return;
    }
    conn_ = std::move(*opened);
    if (auto seeded = seed(); !seeded) error_ = seeded.error().display();
  }

  tarnix::db::DbResult<void> seed() {
    TARNIX_TRY(auto transaction, tarnix::db::Transaction::begin(conn_, "IMMEDIATE"));
    const std::vector<std::vector<std::string>> tag_sets = {
        {"development", "code-review"}, {"education", "exam-prep"}, {"design-media", "ui-design"}};
    for (int i = 0; i < kEntities; ++i) {
      tarnix::records::LibrarySkillRecord record;
      record.id = "entity-" + std::to_string(i);
      record.slug = "skill-" + std::to_string(i);
      record.rel_path = ".spaces/ws-" + std::to_string(i % 20) + "/" + record.slug;
      record.title = "Skill number " + std::to_string(i);
      record.description =
          "A skill that does thing number " + std::to_string(i) + " for its users.";
      record.version = "1.0." + std::to_string(i % 7);
      record.icon = "https://example.com/icons/" + std::to_string(i) + ".png";
      record.icon_source = tarnix::records::SkillIconSource::Author;
      record.content_hash = hex64(i, 'a');
      record.manifest_json =
          R"({"rootPath":"/lib/)" + record.slug + R"(","contentHash":")" + record.content_hash +
          R"(","totalSize":120,"files":[{"path":"SKILL.md","blobHash":")" + hex64(i, 'b') +
          R"(","size":120,"mime":"text/markdown","executable":false}]})";
      if (i % 4 == 0) record.display_name = "Shown name " + std::to_string(i);
      record.tags = tag_sets[static_cast<std::size_t>(i) % tag_sets.size()];
      record.created_at = "2025-01-01T00:00:00." + std::to_string(100000 + i) + "+00:00";
      record.updated_at = record.created_at;
      TARNIX_CHECK(lm::insert_library_skill(conn_, record));
      TARNIX_CHECK(attribute(record.id, kOwner, "cloud-" + std::to_string(i),
                             "ws-" + std::to_string(i % 20)));
      if (i % 3 == 0) {
        TARNIX_CHECK(attribute(record.id, "user-2", "cloud-" + std::to_string(i),
                               "ws-" + std::to_string(i % 9)));
      }
    }
    TARNIX_CHECK(transaction.commit());
    return {};
  }

  tarnix::db::DbResult<void> attribute(const std::string& id, const std::string& owner,
                                       const std::string& cloud, const std::string& workspace) {
    TARNIX_CHECK(conn_.execute(
        "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
        "workspace_id, "
        "workspace_type, base_version, base_hash, latest_cloud_version, latest_cloud_hash) "
        "VALUES (?1, ?2, ?3, ?4, 'team', 'v1', ?5, 'v2', ?5)",
        id, owner, cloud, workspace, std::string(64, 'c')));
    return {};
  }

  std::filesystem::path dir_;
  tarnix::db::Connection conn_;
  std::string error_;
};

void BM_LoadLibrary(benchmark::State& state) {
  auto& library = SeededLibrary::get();
  if (!library.ok()) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto records = lm::load_all_library_skills(library.conn());
    auto attributions = lm::load_library_attributions_for_owner(library.conn(), kOwner);
    auto workspaces = lm::load_library_attribution_workspaces(library.conn());
    if (!records || !attributions || !workspaces || records->size() != kEntities ||
        attributions->size() != kEntities) {
      state.SkipWithError("library load failed or returned the wrong number of rows");
      return;
    }
    benchmark::DoNotOptimize(records->data());
    benchmark::DoNotOptimize(workspaces->size());
  }
  state.counters["entities"] = kEntities;
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return tarnix::bench::run_with_target_ms(argc, argv, "library load", "load");
}
