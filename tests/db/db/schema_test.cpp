// The schema a new database ends with: its tables, the shapes the stores
// map by position, and the constraints and cascades the program relies on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/migration_support.h"
#include "support/temp_dir.h"

namespace tarnix::db {
namespace {

using testing::migration::rows;
using testing::migration::run;
using testing::migration::scalar;

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The schema comes from the program's own initialisation rather than from SQL written here, so
    // the expectations below describe what a new database really gets.
    auto opened = init_database(dir_.path() / kDatabaseFileName);
    // A fatal failure here leaves SetUp before the result is dereferenced, and googletest then
    // skips the test body, so no test runs on an unopened connection.
    ASSERT_TRUE(opened) << opened.error().display();
    conn_ = std::move(*opened);
  }

  // The error message of a statement, "" when it succeeds.
  template <class... Args>
  std::string error_of(std::string_view sql, const Args&... args) {
    // The statement really runs: one that succeeds leaves its row behind, and later checks in the
    // same test build on it. One refused by a constraint leaves nothing, so its values can be used
    // again.
    auto done = conn_.execute(sql, args...);
    return done ? "" : done.error().message;
  }
  void entity(const std::string& id, const std::string& rel_path) {
    // The slug is the last part of the path: ".spaces/w1/skill-a" has its last slash at index 10,
    // so substr(11) gives "skill-a". Without a slash rfind returns npos, adding 1 wraps to 0, and
    // the whole path becomes the slug.
    run(conn_,
        "INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json) "
        "VALUES (?1, ?2, ?3, 'hash', '{}')",
        id, rel_path.substr(rel_path.rfind('/') + 1), rel_path);
  }
  // Takes id, entity, target path, agent instance, tool type and mode, in that order. The project
  // root stays NULL, and since SQLite treats NULLs as distinct in a unique index, such rows cannot
  // clash on (library_skill_id, project_root).
  static constexpr std::string_view kAgentDeployment =
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, agent_instance_id, "
      "tool_type, mode, deployed_hash) VALUES (?1, ?2, ?3, 'agent_global', ?4, ?5, ?6, 'hash')";
  // Takes one argument fewer than the agent statement: ?4 is the project root and ?5 the mode. The
  // agent instance and tool type stay NULL, which keeps these rows out of conflicts on
  // (library_skill_id, agent_instance_id).
  static constexpr std::string_view kProjectDeployment =
      "INSERT INTO skill_deployments (id, library_skill_id, target_path, scope, project_root, "
      "mode, "
      "deployed_hash) VALUES (?1, ?2, ?3, 'project', ?4, ?5, 'hash')";
  // Just the entity, the account and the cloud skill vary, because the two unique keys of the
  // table are made of these three columns. The listing hash is left out and so starts as NULL.
  static constexpr std::string_view kAttribution =
      "INSERT INTO library_skill_attributions (library_skill_id, owner_user_id, cloud_skill_id, "
      "workspace_id, workspace_type, base_version, base_hash, latest_cloud_version, "
      "latest_cloud_hash) "
      "VALUES (?1, ?2, ?3, 'w1', 'creator', '1.0.0', 'h', '1.0.0', 'h')";

  // Declared before the connection and so destroyed after it: the database is closed before the
  // directory object goes away. Swapping the two members would reverse that.
  testing::TempDir dir_;
  Connection conn_;
};

TEST_F(SchemaTest, TablesAreExactlyTheUsedDormantAndLedgerOnes) {
  // The list is in byte order, as the query's ORDER BY gives it: the underscore sorts before
  // lowercase letters, so "_migrations" comes first. A new table must be added at its sorted
  // place. SQLite makes "sqlite_sequence" itself once a table is declared with AUTOINCREMENT.
  const std::vector<std::string> expected = {"_migrations",
                                             "agent_tool_packages",
                                             "agent_tools",
                                             "deployment_credential_files",
                                             "deployment_intents",
                                             "devices",
                                             "follow_sets",
                                             "ignore_rules",
                                             "installations",
                                             "library_operations",
                                             "library_skill_attributions",
                                             "library_skill_tags",
                                             "library_skills",
                                             "local_audit_events",
                                             "local_download_snapshots",
                                             "local_project_skills",
                                             "local_projects",
                                             "local_settings",
                                             "local_skill_scan_state",
                                             "local_skill_versions",
                                             "local_sync_jobs",
                                             "mirror_sets",
                                             "project_skill_indexes",
                                             "projects",
                                             "skill_deployments",
                                             "skill_files",
                                             "skill_icon_staging",
                                             "skill_sources",
                                             "skill_versions",
                                             "skills",
                                             "snapshots",
                                             "sqlite_sequence",
                                             "sync_jobs",
                                             "tool_installations"};
  // Whole lists are compared, so a table left over from a migration fails the test just as a
  // missing one does.
  EXPECT_EQ(rows(conn_, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            expected);
  // Dormant tables keep the columns of their day.
  const std::map<std::string, std::string> dormant = {
      {"devices", "id,user_id,name,os,client_version,last_seen,revoked_at"},
      {"agent_tools", "tool_type,name,official_source,user_skill_dirs,supported_platforms"},
      {"agent_tool_packages",
       "id,tool_type,version,platform,install_method,download_url,checksum,signature,released_at"},
      {"tool_installations", "id,device_id,tool_type,adapter,version,config_json,scan_status"},
      {"skills", "id,user_id,name,slug,description,visibility,latest_version_id"},
      {"skill_versions",
       "id,skill_id,version_no,base_version_id,content_hash,manifest_json,created_by_device_id,"
       "created_at"},
      {"skill_files", "version_id,path,blob_hash,size,mime,executable"},
      {"skill_sources", "id,skill_id,source_type,tool_type,device_id,project_id,relative_path"},
      {"installations",
       "id,skill_id,device_id,tool_installation_id,local_path,base_version_id,base_hash,local_hash,"
       "status"},
      {"projects", "id,user_id,name,git_remote,local_identity_hash"},
      {"project_skill_indexes", "project_id,skill_id,relative_path,content_hash,metadata_only"},
      {"sync_jobs",
       "id,device_id,skill_id,installation_id,operation,status,error_code,created_at,updated_at"},
      {"snapshots", "id,installation_id,content_hash,local_path,created_at,expires_at"},
      {"ignore_rules", "id,scope,owner_id,pattern,rule_type,enabled"},
      {"mirror_sets",
       "id,user_id,name,member_installation_ids,sync_direction,delete_propagation,created_at"},
      {"follow_sets", "id,user_id,name,source_installation_id,target_installation_id,created_at"},
      {"local_projects", "path,name,source_kind,last_scanned_at"},
      {"local_project_skills", "project_path,skill_path,content_hash,name,updated_at"},
      {"local_sync_jobs",
       "id,operation,resource_id,payload_json,status,attempts,next_retry_at,error_code,error_"
       "message,"
       "created_at,updated_at,owner_user_id,workspace_id"},
      {"local_settings", "key,value,updated_at"},
  };
  // The table name is added to each failure because the expectation does not stop the loop, and
  // one run can report several tables.
  for (const auto& [table, columns] : dormant) {
    EXPECT_EQ(
        scalar(conn_, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')"),
        columns)
        << table;
  }
}

// The stores read every record with one fixed column list mapped by
// position: name, type, NOT NULL, default and key position of each column.
TEST_F(SchemaTest, UsedTablesHaveTheirColumnsInOrder) {
  // Each column reads as name, type, NOT NULL flag, default, key position. "slot INTEGER 1 - 2" is
  // a required integer with no default that is second in the primary key; a final 0 means outside
  // the key. "id TEXT 0 - 1" shows a key column with flag 0, since SQLite does not make a TEXT
  // primary key NOT NULL unless told to. Defaults are SQL text, so a string default keeps its
  // quotes, as in 'icon'.
  const std::map<std::string, std::string> expected = {
      {"library_skills",
       "id TEXT 0 - 1, slug TEXT 1 - 0, rel_path TEXT 1 - 0, title TEXT 1 '' 0, description TEXT 0 "
       "- 0, "
       "version TEXT 0 - 0, icon TEXT 0 - 0, icon_source TEXT 0 - 0, content_hash TEXT 1 - 0, "
       "manifest_json TEXT 1 - 0, display_name TEXT 0 - 0, display_description TEXT 0 - 0, "
       "display_version TEXT 0 - 0, created_at TEXT 1 datetime('now') 0, "
       "updated_at TEXT 1 datetime('now') 0, cover_blob_ref TEXT 0 - 0, display_style TEXT 1 "
       "'icon' 0, "
       "icon_tone INTEGER 0 - 0"},
      {"library_skill_attributions",
       "library_skill_id TEXT 1 - 1, owner_user_id TEXT 1 - 2, cloud_skill_id TEXT 1 - 0, "
       "workspace_id TEXT 1 - 0, workspace_type TEXT 1 - 0, base_version TEXT 1 - 0, base_hash "
       "TEXT 1 - 0, "
       "latest_cloud_version TEXT 1 - 0, latest_cloud_hash TEXT 1 - 0, listing_hash TEXT 0 - 0, "
       "created_at TEXT 1 datetime('now') 0, updated_at TEXT 1 datetime('now') 0"},
      {"library_skill_tags",
       "library_skill_id TEXT 1 - 1, tag_slug TEXT 1 - 0, slot INTEGER 1 - 2, "
       "created_at TEXT 1 datetime('now') 0"},
      {"skill_deployments",
       "id TEXT 0 - 1, library_skill_id TEXT 1 - 0, target_path TEXT 1 - 0, scope TEXT 1 - 0, "
       "agent_instance_id TEXT 0 - 0, tool_type TEXT 0 - 0, project_id TEXT 0 - 0, project_root "
       "TEXT 0 - 0, "
       "mode TEXT 1 - 0, deployed_hash TEXT 1 - 0, health_status TEXT 1 'ok' 0, fallback_reason "
       "TEXT 0 - 0, "
       "last_error TEXT 0 - 0, last_checked_at TEXT 1 datetime('now') 0, created_at TEXT 1 "
       "datetime('now') 0, "
       "updated_at TEXT 1 datetime('now') 0, target_place_parent TEXT 0 - 0"},
      {"deployment_intents",
       "device_key TEXT 1 - 1, owner_user_id TEXT 1 - 2, target_path TEXT 1 - 3, library_skill_id "
       "TEXT 1 - 0, "
       "agent_instance_id TEXT 1 - 0, tool_type TEXT 1 - 0, mode TEXT 1 - 0, "
       "updated_at TEXT 1 datetime('now') 0"},
      {"library_operations",
       "id TEXT 0 - 1, operation_type TEXT 1 - 0, phase TEXT 1 - 0, status TEXT 1 - 0, "
       "library_skill_id TEXT 0 - 0, source_path TEXT 0 - 0, target_path TEXT 0 - 0, source_hash "
       "TEXT 0 - 0, "
       "target_hash TEXT 0 - 0, snapshot_path TEXT 0 - 0, conflict_reason TEXT 0 - 0, "
       "resolution_json TEXT 0 - 0, last_error TEXT 0 - 0, created_at TEXT 1 datetime('now') 0, "
       "updated_at TEXT 1 datetime('now') 0"},
      {"skill_icon_staging",
       "hash TEXT 0 - 1, bytes BLOB 1 - 0, created_at TEXT 1 datetime('now') 0"},
      {"local_skill_scan_state", "key TEXT 0 - 1, value TEXT 1 - 0"},
      {"local_skill_versions",
       "id TEXT 0 - 1, skill_path TEXT 1 - 0, version_no TEXT 1 - 0, content_hash TEXT 1 - 0, "
       "manifest_json TEXT 1 - 0, created_at TEXT 1 datetime('now') 0"},
      {"local_audit_events",
       "id TEXT 0 - 1, operation TEXT 1 - 0, resource_type TEXT 1 - 0, resource_id TEXT 0 - 0, "
       "result TEXT 1 - 0, error_code TEXT 0 - 0, metadata_json TEXT 1 '{}' 0, "
       "created_at TEXT 1 datetime('now') 0"},
      {"local_download_snapshots",
       "id TEXT 0 - 1, skill_path TEXT 1 - 0, snapshot_path TEXT 1 - 0, previous_cloud_skill_id "
       "TEXT 1 - 0, "
       "previous_version_id TEXT 1 - 0, previous_content_hash TEXT 1 - 0, installed_version_id "
       "TEXT 1 - 0, "
       "installed_content_hash TEXT 1 - 0, status TEXT 1 'active' 0, created_at TEXT 1 "
       "datetime('now') 0, "
       "resolved_at TEXT 0 - 0"},
  };
  for (const auto& [table, columns] : expected) {
    // "notnull" is quoted because NOTNULL is an operator in SQLite. The coalesce matters: joining
    // NULL with || gives NULL, and group_concat skips NULLs, so without it each column that has no
    // default would silently drop out of the list.
    EXPECT_EQ(scalar(conn_,
                     "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                     "coalesce(dflt_value, '-') || ' ' || pk, ', ') FROM pragma_table_info('" +
                         table + "')"),
              columns)
        << table;
  }
}

TEST_F(SchemaTest, NamedIndexesAndForeignKeys) {
  // Each row reads name, unique, partial, columns: "idx_deployments_agent|1|1|..." is a unique
  // index over part of its table. Indexes SQLite makes by itself for UNIQUE and PRIMARY KEY are
  // filtered out by their name prefix. The WHERE clause of a partial index is not compared, so a
  // change to its condition alone would pass here.
  EXPECT_EQ(rows(conn_,
                 "SELECT m.name, il.\"unique\", il.partial, (SELECT group_concat(name, ',') FROM "
                 "pragma_index_info(m.name)) "
                 "FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name "
                 "WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_autoindex_%' ORDER BY m.name"),
            (std::vector<std::string>{
                "idx_deployment_intents_library|0|0|library_skill_id",
                "idx_deployments_agent|1|1|library_skill_id,agent_instance_id",
                "idx_deployments_library|0|0|library_skill_id",
                "idx_deployments_place|0|0|target_place_parent",
                "idx_deployments_project|1|1|library_skill_id,project_root",
                "idx_library_operations_status|0|0|status,updated_at",
                "idx_library_skill_attributions_cloud_skill|0|0|cloud_skill_id",
                "idx_library_skill_attributions_owner_cloud|1|0|owner_user_id,cloud_skill_id",
                "idx_library_skill_tags_slug|0|0|tag_slug",
                "idx_library_skills_content_hash|0|0|content_hash",
                "idx_library_skills_slug|0|0|slug",
                "local_audit_events_created_idx|0|0|created_at",
                "local_download_snapshots_skill_idx|0|0|skill_path,created_at",
            }));
  // The inner join drops tables without foreign keys, so naming library_skill_attributions in the
  // list while expecting no row for it asserts that it has none. The first line completes a chain:
  // deleting an entity deletes its deployments, which in turn deletes their credential file rows.
  // With one key per table, ordering by table name is enough to fix the order.
  EXPECT_EQ(
      rows(conn_,
           "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_master m "
           "JOIN pragma_foreign_key_list(m.name) f WHERE m.name IN ('library_skills', "
           "'library_skill_attributions', 'library_skill_tags', 'skill_deployments', "
           "'deployment_intents', 'library_operations', 'deployment_credential_files') ORDER BY "
           "m.name"),
      (std::vector<std::string>{
          "deployment_credential_files|deployment_id|skill_deployments|id|CASCADE",
          "deployment_intents|library_skill_id|library_skills|id|CASCADE",
          "library_operations|library_skill_id|library_skills|id|SET NULL",
          "library_skill_tags|library_skill_id|library_skills|id|CASCADE",
          "skill_deployments|library_skill_id|library_skills|id|CASCADE",
      }));
}

TEST_F(SchemaTest, EntitiesShareSlugsButNotRelativePaths) {
  entity("e1", "skill-a");
  // This entity gets the slug "skill-a" too, and the insert has to succeed: the slug index is not
  // unique, and the folder in front keeps the relative paths apart.
  entity("e2", ".spaces/w1/skill-a");
  // The slug and id are new here, so the repeated relative path is the one thing left to refuse.
  EXPECT_EQ(error_of("INSERT INTO library_skills (id, slug, rel_path, content_hash, manifest_json) "
                     "VALUES ('e3', 'other', 'skill-a', 'h', '{}')"),
            "UNIQUE constraint failed: library_skills.rel_path");
  // Tone and style are not checked by the schema; the store reads them leniently.
  EXPECT_EQ(
      error_of(
          "UPDATE library_skills SET icon_tone = NULL, display_style = 'banner' WHERE id = 'e1'"),
      "");
  EXPECT_EQ(error_of("UPDATE library_skills SET icon_tone = 0 WHERE id = 'e2'"), "");
  // Rows made by the helper hold NULL in this column and are accepted, because a CHECK fails on a
  // false result and not on NULL. A value outside the two listed ones is refused.
  EXPECT_EQ(error_of("UPDATE library_skills SET icon_source = 'auto_system' WHERE id = 'e1'"),
            "CHECK constraint failed: icon_source IN ('author', 'custom')");
  // The second entity is read because the first one's style was changed above; this one still
  // shows the column's default.
  EXPECT_EQ(scalar(conn_, "SELECT display_style FROM library_skills WHERE id = 'e2'"), "icon");
}

TEST_F(SchemaTest, DeploymentConstraints) {
  // Both entities must exist before a deployment names them, or the foreign key would refuse the
  // row before the rules tested here are reached.
  entity("e1", "a");
  entity("e2", "b");
  // These two rows are what the cases below collide with, so a failure here ends the test instead
  // of producing misleading results further down.
  ASSERT_EQ(
      error_of(kAgentDeployment, "d1", "e1", "/agents/claude/a", "claude:/c", "claude", "symlink"),
      "");
  ASSERT_EQ(error_of(kProjectDeployment, "d2", "e1", "/proj/.claude/skills/a", "/proj", "copy"),
            "");

  // The statements run while this list is being built, from top to bottom, as braced initialisers
  // are evaluated in order. Each row differs from the accepted ones enough to break one rule: "d3"
  // takes another entity and another instance, so the shared target path alone is at fault. "d6"
  // shows that a project deployment may not be a symlink, and "d7" that an agent deployment needs
  // a tool type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {error_of(kAgentDeployment, "d3", "e2", "/agents/claude/a", "claude:/other", "claude",
                "copy"),
       "UNIQUE constraint failed: skill_deployments.target_path"},
      {error_of(kAgentDeployment, "d4", "e1", "/agents/claude/a2", "claude:/c", "claude", "copy"),
       "UNIQUE constraint failed: skill_deployments.library_skill_id, "
       "skill_deployments.agent_instance_id"},
      {error_of(kProjectDeployment, "d5", "e1", "/proj/.codex/skills/a", "/proj", "copy"),
       "UNIQUE constraint failed: skill_deployments.library_skill_id, "
       "skill_deployments.project_root"},
      {error_of(kProjectDeployment, "d6", "e2", "/proj/.codex/skills/b", "/proj", "symlink"),
       "CHECK constraint failed"},
      {error_of(kAgentDeployment, "d7", "e2", "/agents/codex/b", "codex:/c", Null{}, "copy"),
       "CHECK constraint failed"},
      {error_of(kAgentDeployment, "d8", "e2", "/agents/codex/b", "codex:/c", "codex", "hardlink"),
       "CHECK constraint failed: mode IN ('copy', 'symlink')"},
  };
  for (const auto& [actual, expected] : cases) {
    // The expected text is compared as a prefix, so "CHECK constraint failed" matches whatever
    // constraint SQLite names after it. A statement that was wrongly accepted gives "", which is
    // shorter than the prefix and fails.
    EXPECT_EQ(actual.substr(0, expected.size()), expected) << actual;
  }
  // The same agent instance or project root for another entity is fine.
  EXPECT_EQ(
      error_of(kAgentDeployment, "d9", "e2", "/agents/claude/b", "claude:/c", "claude", "copy"),
      "");
  // The root "/proj" is already used by "d2", but for the other entity. Uniqueness covers the pair
  // of entity and root, so this row is accepted.
  EXPECT_EQ(error_of(kProjectDeployment, "d10", "e2", "/proj/.claude/skills/b", "/proj", "copy"),
            "");
}

TEST_F(SchemaTest, TagSlotsAndAttributionUniqueness) {
  entity("e1", "a");
  entity("e2", "b");
  // The entity, tag and slot are all bound, so the calls below differ just in the value under
  // test.
  const std::string_view tag =
      "INSERT INTO library_skill_tags (library_skill_id, tag_slug, slot) VALUES (?1, ?2, ?3)";
  EXPECT_EQ(error_of(tag, "e1", "writing", 1), "");
  // Slots 1 and 4 are the two ends of the allowed range and are accepted; 5 and 0, tried next, lie
  // just outside it.
  EXPECT_EQ(error_of(tag, "e1", "coding", 4), "");
  EXPECT_EQ(error_of(tag, "e1", "design", 5), "CHECK constraint failed: slot BETWEEN 1 AND 4");
  EXPECT_EQ(error_of(tag, "e1", "design", 0), "CHECK constraint failed: slot BETWEEN 1 AND 4");
  EXPECT_EQ(
      error_of(tag, "e1", "design", 1),
      "UNIQUE constraint failed: library_skill_tags.library_skill_id, library_skill_tags.slot");

  EXPECT_EQ(error_of(kAttribution, "e1", "u1", "cloud-1"), "");
  // The pair of this entity and account is new, so the primary key allows the row. It is the pair
  // of account and cloud skill, already held by the first entity, that is refused.
  EXPECT_EQ(error_of(kAttribution, "e2", "u1", "cloud-1"),
            "UNIQUE constraint failed: library_skill_attributions.owner_user_id, "
            "library_skill_attributions.cloud_skill_id");
  // Another account may attach the same cloud skill to another entity.
  EXPECT_EQ(error_of(kAttribution, "e2", "u2", "cloud-1"), "");
  // The reverse case: the cloud skill is new to the account, but this entity already has an
  // attribution for it, and the primary key allows one per entity and account.
  EXPECT_EQ(error_of(kAttribution, "e1", "u1", "cloud-2"),
            "UNIQUE constraint failed: library_skill_attributions.library_skill_id, "
            "library_skill_attributions.owner_user_id");
}

TEST_F(SchemaTest, DeletingAnEntityCascadesExceptToAttributions) {
  entity("e1", "a");
  entity("e2", "b");
  // Both entities get the same set of rows, so after one is deleted the other's rows show that the
  // cascade did not reach too far. Values under a unique key carry the entity id: deployment ids,
  // target paths and cloud skill ids would otherwise clash on the second round.
  for (const char* id : {"e1", "e2"}) {
    std::string s(id);
    run(conn_, kAgentDeployment, "d-" + s, s, "/agents/claude/" + s, "claude:/c", "claude",
        "symlink");
    run(conn_,
        "INSERT INTO library_skill_tags (library_skill_id, tag_slug, slot) VALUES (?1, 'writing', "
        "1)",
        s);
    // The device and account are the same for both rows, so the target path, third part of the
    // primary key, has to differ.
    run(conn_,
        "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, library_skill_id, "
        "agent_instance_id, tool_type, mode) VALUES ('dev', 'u1', ?1, ?2, 'claude:/c', 'claude', "
        "'symlink')",
        "/intent/" + s, s);
    run(conn_,
        "INSERT INTO library_operations (id, operation_type, phase, status, library_skill_id) "
        "VALUES (?1, 'library_ingest', 'done', 'completed', ?2)",
        "op-" + s, s);
    run(conn_, kAttribution, s, "u1", "cloud-" + s);
  }
  // The single delete on the parent table does the work; the checks below look at what the foreign
  // keys made of it.
  run(conn_, "DELETE FROM library_skills WHERE id = 'e1'");
  EXPECT_EQ(rows(conn_, "SELECT library_skill_id FROM skill_deployments"),
            std::vector<std::string>{"e2"});
  EXPECT_EQ(rows(conn_, "SELECT library_skill_id FROM library_skill_tags"),
            std::vector<std::string>{"e2"});
  EXPECT_EQ(rows(conn_, "SELECT library_skill_id FROM deployment_intents"),
            std::vector<std::string>{"e2"});
  // The operation of the deleted entity is kept, with its link set to NULL, so the record of what
  // was done outlives the skill.
  EXPECT_EQ(rows(conn_, "SELECT id, library_skill_id FROM library_operations ORDER BY id"),
            (std::vector<std::string>{"op-e1|NULL", "op-e2|e2"}));
  // The attribution of the deleted entity is still there because the table has no foreign key.
  // Code that deletes an entity cannot count on the schema to remove it.
  EXPECT_EQ(rows(conn_, "SELECT library_skill_id FROM library_skill_attributions ORDER BY 1"),
            (std::vector<std::string>{"e1", "e2"}));
  // A row naming a missing entity is refused.
  EXPECT_EQ(
      error_of(kAgentDeployment, "d-x", "e1", "/agents/claude/x", "claude:/c", "claude", "copy"),
      "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace tarnix::db
