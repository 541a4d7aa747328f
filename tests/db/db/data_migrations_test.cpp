// Migrations that move or rewrite rows: the database is brought to the
// schema just before the migration, rows of that shape are seeded, and the
// runner applies the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "platform/sha256.h"
#include "support/migration_support.h"
#include "support/temp_dir.h"

namespace tarnix::db {
namespace {

using testing::migration::rows;
using testing::migration::run;
using testing::migration::scalar;
using Rows = std::vector<std::string>;

// Brings a fresh database to the schema just before one named migration, inserts rows in the shape
// of that schema, lets the runner apply what is left and reads the rows back as text joined with
// '|'. before() and through() stop at a named migration, so rows can also be seeded between two
// steps; finish() runs the rest and has to come before reads of the final schema. Values read
// after finish() therefore reflect the chosen migration together with the later ones.
class DataMigrationTest : public ::testing::Test {
 protected:
  void before(std::string_view name) { testing::migration::apply_before(conn_, name); }
  void through(std::string_view name) { testing::migration::apply_through(conn_, name); }
  void finish() {
    auto done = migrations::run_migrations(conn_);
    ASSERT_TRUE(done) << done.error().message;
    // Counts applied migrations, not the highest number: 048_deployment_place is among the 47.
    // Adding a migration raises this figure.
    ASSERT_EQ(scalar(conn_, "SELECT count(*) FROM _migrations"), "47");
  }

  testing::TempDir dir_;
  Connection conn_ = testing::migration::open_bare(dir_ / "tarnix.db");
};

TEST_F(DataMigrationTest, SyncJobsWithoutAccountThenAllUnfinishedAreCancelled) {
  before("018_sync_job_scope");
  // The old updated_at acts as a marker: the comparison in the final query gives 1 where the row
  // was left alone and 0 where a new time was set.
  const std::string_view job =
      "INSERT INTO local_sync_jobs (id, operation, status, next_retry_at, updated_at) "
      "VALUES (?1, 'upload', ?2, '2030-01-01', '2000-01-01 00:00:00')";
  for (const char* status : {"pending", "completed", "cancelled", "permanent_failure", "running"}) {
    run(conn_, job, std::string("old-") + status, status);
  }
  through("018_sync_job_scope");
  // These jobs carry an owner, so they are seeded after 018 and can be touched by later migrations
  // alone.
  run(conn_,
      "INSERT INTO local_sync_jobs (id, operation, status, next_retry_at, owner_user_id) "
      "VALUES ('scoped-failed', 'upload', 'failed', '2030-01-01', 'u1')");
  run(conn_,
      "INSERT INTO local_sync_jobs (id, operation, status, owner_user_id) "
      "VALUES ('scoped-completed', 'upload', 'completed', 'u1')");
  finish();

  // 018 cancels the unowned pending and running jobs and clears next_retry_at; the finished ones
  // keep theirs. The failed job of u1 is cancelled later under another code. scoped-completed
  // shows 0 in the last column merely because it never had the year-2000 time.
  EXPECT_EQ(rows(conn_,
                 "SELECT id, status, next_retry_at, error_code, error_message, "
                 "updated_at = '2000-01-01 00:00:00' FROM local_sync_jobs ORDER BY id"),
            (Rows{
                "old-cancelled|cancelled|2030-01-01|NULL|NULL|1",
                "old-completed|completed|2030-01-01|NULL|NULL|1",
                "old-pending|cancelled|NULL|LEGACY_UNSCOPED|升级后取消缺少账号归属的历史同步任务|0",
                "old-permanent_failure|permanent_failure|2030-01-01|NULL|NULL|1",
                "old-running|cancelled|NULL|LEGACY_UNSCOPED|升级后取消缺少账号归属的历史同步任务|0",
                "scoped-completed|completed|NULL|NULL|NULL|0",
                "scoped-failed|cancelled|NULL|AUTOMATIC_SYNC_REMOVED|"
                "后台自动同步已移除，请从对应技能页面重新执行操作|0",
            }));
  // Names starting with sqlite_ belong to indexes SQLite makes for constraints; those may stay,
  // while separately created ones must be gone.
  EXPECT_EQ(scalar(conn_,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                   "AND tbl_name = 'local_sync_jobs' AND name NOT LIKE 'sqlite_%'"),
            "0");
}

TEST_F(DataMigrationTest, IncompleteBaselinesGoAndUnknownStatusesBecomeSynced) {
  before("020_domain_state_constraints");
  // ?3 is the cloud id, ?4 the base hash and ?5 the latest cloud hash. The last three rows seeded
  // below each lack one of them, as two spaces, NULL and an empty string, and all three forms
  // count as missing.
  const std::string_view baseline =
      "INSERT INTO local_sync_baselines (owner_user_id, skill_path, cloud_skill_id, base_version, "
      "base_hash, local_hash, latest_cloud_version, latest_cloud_hash, status) "
      "VALUES (?1, ?2, ?3, '1.0.0', ?4, 'lh', '1.0.0', ?5, ?6)";
  run(conn_, baseline, "u1", "/a", "c1", "bh", "ch", "synced");
  run(conn_, baseline, "u1", "/b", "c2", "bh", "ch", "mystery");
  run(conn_, baseline, "u1", "/c", "c3", "bh", "ch", "conflict");
  run(conn_, baseline, "u1", "/d", "c4", "  ", "ch", "synced");
  run(conn_, baseline, "u1", "/e", "c5", "bh", Null{}, "synced");
  run(conn_, baseline, "u2", "/a", "", "bh", "ch", "synced");
  through("020_domain_state_constraints");
  EXPECT_EQ(
      rows(conn_,
           "SELECT owner_user_id, skill_path, status FROM local_sync_baselines ORDER BY 1, 2"),
      (Rows{"u1|/a|synced", "u1|/b|synced", "u1|/c|conflict"}));
  // After 020 the table itself refuses these values: the first row fails on its unknown status,
  // the second on its NULL cloud id.
  EXPECT_FALSE(conn_.execute(baseline, "u3", "/x", "c", "bh", "ch", "mystery"));
  EXPECT_FALSE(conn_.execute(baseline, "u3", "/x", Null{}, "bh", "ch", "synced"));
  finish();
}

TEST_F(DataMigrationTest, VerbatimPathPrefixIsStripped) {
  before("028_strip_verbatim_path_prefix");
  run(conn_,
      "INSERT INTO library_skills (id, slug, content_hash, manifest_json) VALUES ('e1', 'a', 'h', "
      "'{}')");
  const std::vector<std::pair<std::string, std::string>> paths = {
      {R"(\\?\C:\skills\a)", R"(C:\skills\a)"},
      {R"(\\?\UNC\server\share\b)", R"(\\server\share\b)"},
      {R"(C:\x\\?\y)", R"(C:\x\\?\y)"},
      {"/home/u/skills/c", "/home/u/skills/c"},
  };
  // Each path goes into five columns of three tables, with the same number after the v, d or o of
  // the id, which the query below joins on.
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string n = std::to_string(i);
    run(conn_,
        "INSERT INTO local_skill_versions (id, skill_path, version_no, content_hash, "
        "manifest_json) "
        "VALUES (?1, ?2, '1.0.0', 'h', '{}')",
        "v" + n, paths[i].first);
    run(conn_,
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "agent_instance_id, "
        "tool_type, mode, deployed_hash) VALUES (?1, 'e1', ?2, 'agent_global', ?1, 'claude', "
        "'copy', 'h')",
        "d" + n, paths[i].first);
    run(conn_,
        "INSERT INTO library_operations (id, operation_type, phase, status, source_path, "
        "target_path, "
        "snapshot_path) VALUES (?1, 'library_ingest', 'done', 'completed', ?2, ?2, ?2)",
        "o" + n, paths[i].first);
  }
  // The scan state is JSON text, where each backslash is doubled: \\?\C:\a is stored as
  // \\\\?\\C:\\a. The second key holds no such prefix and must come back unchanged.
  run(conn_,
      "INSERT INTO local_skill_scan_state (key, value) VALUES ('last_scan_paths', ?1), "
      "('first_seen', ?2)",
      R"({"paths":["\\\\?\\C:\\a","\\\\?\\UNC\\srv\\s"],"n":"/x"})",
      R"({"/home/u/a":"2024-01-01"})");
  finish();

  Rows expected;
  for (size_t i = 0; i < paths.size(); ++i) {
    expected.push_back(paths[i].second + "|" + paths[i].second + "|" + paths[i].second + "|" +
                       paths[i].second + "|" + paths[i].second);
  }
  EXPECT_EQ(
      rows(conn_,
           "SELECT v.skill_path, d.target_path, o.source_path, o.target_path, o.snapshot_path "
           "FROM local_skill_versions v JOIN skill_deployments d ON substr(d.id, 2) = substr(v.id, "
           "2) "
           "JOIN library_operations o ON substr(o.id, 2) = substr(v.id, 2) ORDER BY v.id"),
      expected);
  // first_seen sorts before last_scan_paths. In the second value paths still precedes n, so
  // rewriting must not reorder the members.
  EXPECT_EQ(
      rows(conn_, "SELECT value FROM local_skill_scan_state ORDER BY key"),
      (Rows{R"({"/home/u/a":"2024-01-01"})", R"({"paths":["C:\\a","\\\\srv\\s"],"n":"/x"})"}));
}

TEST_F(DataMigrationTest, AttributionsMoveOutAndRebuiltEntitiesKeepTheirChildren) {
  before("029_library_skill_attributions");
  // e1 has the account and cloud columns filled and e2 has none of them, so just e1 gets an
  // attribution row.
  run(conn_,
      "INSERT INTO library_skills (id, slug, title, icon, icon_source, content_hash, "
      "manifest_json, "
      "owner_user_id, cloud_skill_id, workspace_id, workspace_type, base_version, base_hash, "
      "latest_cloud_version, latest_cloud_hash, created_at, updated_at) VALUES ('e1', 'alpha', "
      "'Alpha', "
      "'rocket', 'author', 'h1', '{}', 'u1', 'c1', 'w1', 'team', '1.0.0', 'bh', '1.1.0', 'lh', "
      "'2024-01-02T03:04:05Z', '2024-02-03T04:05:06Z')");
  run(conn_,
      "INSERT INTO library_skills (id, slug, content_hash, manifest_json, created_at) "
      "VALUES ('e2', 'beta', 'h2', '{}', '2024-03-01 00:00:00')");
  run(conn_,
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, agent_instance_id, "
      "tool_type, mode, deployed_hash) VALUES ('d1', 'e1', '/agents/alpha', 'agent_global', "
      "'claude:/c', "
      "'claude', 'symlink', 'h1')");
  run(conn_,
      "INSERT INTO library_operations (id, operation_type, phase, status, library_skill_id) "
      "VALUES ('o1', 'library_ingest', 'done', 'completed', 'e1')");
  finish();

  EXPECT_EQ(
      rows(conn_, "SELECT * FROM library_skill_attributions"),
      Rows{"e1|u1|c1|w1|team|1.0.0|bh|1.1.0|lh|NULL|2024-01-02T03:04:05Z|2024-02-03T04:05:06Z"});
  // rel_path takes the slug. e2 was seeded without updated_at, so its value is read from the table
  // and not pinned.
  EXPECT_EQ(rows(conn_,
                 "SELECT id, slug, rel_path, title, icon, icon_source, content_hash, created_at, "
                 "updated_at FROM library_skills ORDER BY id"),
            (Rows{"e1|alpha|alpha|Alpha|rocket|author|h1|2024-01-02T03:04:05Z|2024-02-03T04:05:06Z",
                  "e2|beta|beta||NULL|NULL|h2|2024-03-01 00:00:00|" +
                      scalar(conn_, "SELECT updated_at FROM library_skills WHERE id = 'e2'")}));
  EXPECT_EQ(rows(conn_, "SELECT id FROM skill_deployments"), Rows{"d1"});

  // The children's references reach the rebuilt table.
  run(conn_, "PRAGMA foreign_keys=ON");
  // With enforcement on, deleting e1 removes its deployment and sets the operation's reference to
  // NULL. Neither would happen if the references still named a table that the rebuild replaced.
  run(conn_, "DELETE FROM library_skills WHERE id = 'e1'");
  EXPECT_EQ(rows(conn_, "SELECT id FROM skill_deployments"), Rows{});
  EXPECT_EQ(rows(conn_, "SELECT id, library_skill_id FROM library_operations"), Rows{"o1|NULL"});
}

TEST_F(DataMigrationTest, TrailingSeparatorsAreTrimmedAboveThreeCharacters) {
  before("037_normalize_deployment_paths");
  run(conn_,
      "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json) "
      "VALUES ('e1', 'a', 'a', 'h', '{}')");
  const std::vector<std::pair<std::string, std::string>> targets = {
      {"/home/u/skills/a///", "/home/u/skills/a"},
      {R"(C:\skills\b\\)", R"(C:\skills\b)"},
      {R"(/p/c/\)", "/p/c"},
      {R"(/p/d\/)", R"(/p/d\)"},
      {R"(C:\)", R"(C:\)"},
      {"/a/", "/a/"},
      {"/ab", "/ab"},
  };
  // Filled in the order the final query sorts by: a0 to a6, then p0 to p2. Ids sort as text, so an
  // eleventh target, a10, would come before a2.
  Rows expected;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string id = "a" + std::to_string(i);
    run(conn_,
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "agent_instance_id, "
        "tool_type, mode, deployed_hash) VALUES (?1, 'e1', ?2, 'agent_global', ?1, 'claude', "
        "'copy', 'h')",
        id, targets[i].first);
    expected.push_back(id + "|" + targets[i].second + "|NULL");
  }
  // The same rule applies to project_root, which is NULL for the global deployments above.
  const std::vector<std::pair<std::string, std::string>> roots = {
      {"/proj/x//", "/proj/x"}, {R"(C:\work\y\)", R"(C:\work\y)"}, {R"(D:\)", R"(D:\)"}};
  for (size_t i = 0; i < roots.size(); ++i) {
    const std::string id = "p" + std::to_string(i);
    run(conn_,
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, project_root, "
        "mode, "
        "deployed_hash) VALUES (?1, 'e1', ?2, 'project', ?3, 'copy', 'h')",
        id, "/target/" + id, roots[i].first);
    expected.push_back(id + "|/target/" + id + "|" + roots[i].second);
  }
  finish();
  EXPECT_EQ(rows(conn_, "SELECT id, target_path, project_root FROM skill_deployments ORDER BY id"),
            expected);
}

TEST_F(DataMigrationTest, EntitiesWithACoverShowIt) {
  before("041_library_display_style");
  run(conn_,
      "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json, "
      "cover_blob_ref) "
      "VALUES ('e1', 'a', 'a', 'h', '{}', 'blob:cover'), ('e2', 'b', 'b', 'h', '{}', NULL)");
  finish();
  EXPECT_EQ(rows(conn_, "SELECT id, cover_blob_ref, display_style FROM library_skills ORDER BY id"),
            (Rows{"e1|blob:cover|cover", "e2|NULL|icon"}));
}

TEST_F(DataMigrationTest, IconReferencesBecomeCanonical) {
  before("043_icon_reference_canonical");
  struct Case {
    const char* id;
    std::optional<std::string> icon, blob_ref, source;
    std::string expected;  // icon|icon_source
  };
  // The expected reference is blob: followed by the SHA-256 of a fixed text ending in the icon's
  // number.
  const std::string template07 = "blob:" + platform::sha256::sha256_hex("tarnix-retired-icon-07");
  const std::string template33 = "blob:" + platform::sha256::sha256_hex("tarnix-retired-icon-33");
  // A blob: or local: reference, BLOB: included, is trimmed, wins over the icon and makes the
  // source custom; the https one is ignored. Otherwise Icon 07 becomes a hash reference on an
  // exact match: lower case or a trailing space leaves it plain text. Outer spaces are cut, a
  // blank icon becomes NULL and takes the source with it, and auto_system turns into custom. The
  // letters a to j keep the cases in ORDER BY id order.
  const std::vector<Case> cases = {
      {"a-template", "Icon 07", std::nullopt, "author", template07 + "|author"},
      {"b-local-ref", "Icon 07", "  local:9f86d081884c  ", "author", "local:9f86d081884c|custom"},
      {"c-blank", "   ", std::nullopt, "author", "NULL|NULL"},
      {"d-lowercase-key", "icon 07", std::nullopt, std::nullopt, "icon 07|NULL"},
      {"e-upper-blob", "🚀", "BLOB:abc", std::nullopt, "BLOB:abc|custom"},
      {"f-system-pick", " 🚀 ", "https://x/y.png", "auto_system", "🚀|custom"},
      {"g-template-system", "Icon 33", std::nullopt, "auto_system", template33 + "|custom"},
      {"h-no-icon", std::nullopt, std::nullopt, "custom", "NULL|NULL"},
      {"i-key-with-space", "Icon 07 ", std::nullopt, "author", "Icon 07|author"},
      {"j-unknown-key", "Icon 34", std::nullopt, "author", "Icon 34|author"},
  };
  Rows expected;
  for (const Case& c : cases) {
    // Cover and display style are filled on each row to show that changing icons leaves them
    // alone.
    run(conn_,
        "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json, icon, "
        "icon_blob_ref, "
        "icon_source, cover_blob_ref, display_style) VALUES (?1, ?1, ?1, 'h', '{}', ?2, ?3, ?4, "
        "'blob:c', 'cover')",
        c.id, c.icon, c.blob_ref, c.source);
    expected.push_back(std::string(c.id) + "|" + c.expected + "|blob:c|cover");
  }
  finish();
  EXPECT_EQ(rows(conn_,
                 "SELECT id, icon, icon_source, cover_blob_ref, display_style FROM library_skills "
                 "ORDER BY id"),
            expected);
}

TEST_F(DataMigrationTest, EveryEntityGetsAToneFromOneToTwelve) {
  before("044_icon_tone");
  for (int i = 0; i < 200; ++i) {
    const std::string id = "e" + std::to_string(i);
    run(conn_,
        "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json) VALUES (?1, "
        "?1, ?1, 'h', '{}')",
        id);
  }
  finish();
  // typeof rules out NULL and text. The inequality below fails if one constant tone was written to
  // all 200 rows.
  EXPECT_EQ(scalar(conn_,
                   "SELECT count(*) FROM library_skills WHERE typeof(icon_tone) = 'integer' "
                   "AND icon_tone BETWEEN 1 AND 12"),
            "200");
  EXPECT_NE(scalar(conn_, "SELECT count(DISTINCT icon_tone) FROM library_skills"), "1");
}

TEST_F(DataMigrationTest, IntentsAreCarriedOverPerAccount) {
  before("046_account_deployment_intents");
  for (const char* id : {"A", "B", "C"}) {
    run(conn_,
        "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json) VALUES (?1, "
        "?1, ?1, 'h', '{}')",
        id);
  }
  const std::string_view attribution =
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
      "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
      "latest_cloud_hash) "
      "VALUES (?1, ?2, ?3, 'w', 'personal', '1', 'h', '1', 'h')";
  // A belongs to both u1 and u2, C to u1, and B to no account. An intent for A can therefore
  // become two rows, one for each account.
  run(conn_, attribution, "A", "u1", "ca1");
  run(conn_, attribution, "A", "u2", "ca2");
  run(conn_, attribution, "C", "u1", "cc1");
  // C, attributed to u1, holds P1 and P4 now.
  for (const char* path : {"/agents/P1", "/agents/P4"}) {
    run(conn_,
        "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
        "agent_instance_id, "
        "tool_type, mode, deployed_hash) VALUES (?1, 'C', ?1, 'agent_global', ?1, 'claude', "
        "'symlink', 'h')",
        path);
  }
  const std::string_view intent =
      "INSERT INTO deployment_intents (device_key, target_path, library_skill_id, "
      "agent_instance_id, "
      "tool_type, mode, updated_at) VALUES (?1, ?2, ?3, 'claude:/c', 'claude', 'symlink', "
      "'2024-05-06T07:08:09Z')";
  run(conn_, intent, "dev", "/agents/P1", "A");
  run(conn_, intent, "dev", "/agents/P2", "A");
  run(conn_, intent, "dev", "/agents/P3", "B");
  run(conn_, intent, "dev", "/agents/P4", "B");
  run(conn_, intent, "dev2", "/agents/P1", "A");
  finish();

  // An intent becomes one row per account of its skill, unless another skill of that account is
  // deployed at the path. P1 wanted A, but u1 has C there, so just u2 gets a row, on dev and dev2
  // alike. P2 is free and yields both. B has no account, so P3 and P4 keep an empty owner; C at P4
  // concerns u1 and does not block it.
  EXPECT_EQ(
      rows(
          conn_,
          "SELECT device_key, owner_user_id, target_path, library_skill_id FROM deployment_intents "
          "ORDER BY 1, 2, 3"),
      (Rows{"dev||/agents/P3|B", "dev||/agents/P4|B", "dev|u1|/agents/P2|A", "dev|u2|/agents/P1|A",
            "dev|u2|/agents/P2|A", "dev2|u2|/agents/P1|A"}));
  // A single distinct row means that splitting by account copied these columns unchanged, the old
  // time included.
  EXPECT_EQ(
      rows(
          conn_,
          "SELECT DISTINCT agent_instance_id, tool_type, mode, updated_at FROM deployment_intents"),
      Rows{"claude:/c|claude|symlink|2024-05-06T07:08:09Z"});
}

TEST_F(DataMigrationTest, DeploymentsGainTheirResolvedPlaceParent) {
  namespace fs = std::filesystem;
  before("048_deployment_place");
  // The temporary directory may itself lie behind a symbolic link, and the expected parent is a
  // fully resolved path.
  const fs::path base = fs::canonical(dir_.path());
  fs::create_directories(base / "dotfiles" / "skills");
  fs::create_directory_symlink(base / "dotfiles" / "skills", base / "linked-skills");
  run(conn_,
      "INSERT INTO library_skills (id, slug, rel_path, title, content_hash, manifest_json) "
      "VALUES ('e1', 'demo', 'demo', 'demo', 'h', '{}')");
  const std::string_view row =
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, "
      "agent_instance_id, tool_type, mode, deployed_hash) VALUES "
      "(?1, 'e1', ?2, 'agent_global', ?1, 'claude-code', 'symlink', 'h')";
  // The link is followed for the parent directory; demo itself is not created, so the target need
  // not exist.
  run(conn_, row, "linked", (base / "linked-skills" / "demo").string());
  // The parent directory is missing here, so nothing can be resolved and the column stays NULL.
  run(conn_, row, "gone", (base / "gone" / "skills" / "demo").string());
  // A parent of just / has to be stored as it is and not reduced to an empty string.
  run(conn_, row, "root", std::string("/demo"));
  finish();

  EXPECT_EQ(rows(conn_, "SELECT id, target_place_parent FROM skill_deployments ORDER BY id"),
            (Rows{
                "gone|NULL",
                "linked|" + (base / "dotfiles" / "skills").string(),
                "root|/",
            }));
}

}  // namespace
}  // namespace tarnix::db
