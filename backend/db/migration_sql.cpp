// The SQL texts of the schema migrations.
//
// Every text is recorded by checksum in the ledger of each database it has
// been applied to: never edit a text here, append a new migration instead.
#include <array>
#include <utility>

#include "db/migrations.h"
#include "util/sha256_constexpr.h"

namespace tarnix::db::migrations {

namespace {

// The first text begins with a UTF-8 byte-order mark; it is hashed with the
// text and SQLite reads it as white space.
constexpr std::string_view k001InitialSchema =
    "\xEF\xBB\xBF"
    R"sql(-- Tarnix local database, first schema: the early cloud model.

CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  os TEXT NOT NULL,
  client_version TEXT,
  last_seen TEXT,
  revoked_at TEXT
);

CREATE TABLE agent_tools (
  tool_type TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  official_source TEXT,
  user_skill_dirs TEXT NOT NULL DEFAULT '[]',
  supported_platforms TEXT NOT NULL DEFAULT '[]'
);

CREATE TABLE agent_tool_packages (
  id TEXT PRIMARY KEY,
  tool_type TEXT NOT NULL REFERENCES agent_tools(tool_type),
  version TEXT NOT NULL,
  platform TEXT NOT NULL,
  install_method TEXT NOT NULL,
  download_url TEXT,
  checksum TEXT,
  signature TEXT,
  released_at TEXT
);

CREATE TABLE tool_config_snapshots (
  id TEXT PRIMARY KEY,
  tool_type TEXT NOT NULL,
  config_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE tool_installations (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES devices(id),
  tool_type TEXT NOT NULL REFERENCES agent_tools(tool_type),
  adapter TEXT NOT NULL,
  version TEXT,
  config_json TEXT NOT NULL DEFAULT '{}',
  config_snapshot_id TEXT,
  scan_status TEXT NOT NULL DEFAULT 'unknown'
);

CREATE TABLE memory_exports (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  tool_type TEXT NOT NULL,
  export_path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE markets (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  url TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE market_skills (
  id TEXT PRIMARY KEY,
  market_id TEXT NOT NULL REFERENCES markets(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  description TEXT,
  download_url TEXT,
  content_hash TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE skills (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  slug TEXT NOT NULL,
  description TEXT,
  visibility TEXT NOT NULL DEFAULT 'private',
  latest_version_id TEXT
);

CREATE TABLE skill_versions (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  version_no INTEGER NOT NULL,
  base_version_id TEXT,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  created_by_device_id TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE skill_files (
  version_id TEXT NOT NULL REFERENCES skill_versions(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  blob_hash TEXT NOT NULL,
  size INTEGER NOT NULL,
  mime TEXT,
  executable INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (version_id, path)
);

CREATE TABLE skill_sources (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  source_type TEXT NOT NULL,
  tool_type TEXT,
  device_id TEXT,
  project_id TEXT,
  relative_path TEXT
);

CREATE TABLE installations (
  id TEXT PRIMARY KEY,
  skill_id TEXT NOT NULL REFERENCES skills(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  tool_installation_id TEXT,
  local_path TEXT NOT NULL,
  base_version_id TEXT,
  base_hash TEXT,
  local_hash TEXT,
  status TEXT NOT NULL DEFAULT 'installed'
);

CREATE TABLE projects (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  git_remote TEXT,
  local_identity_hash TEXT
);

CREATE TABLE project_skill_indexes (
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  skill_id TEXT,
  relative_path TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  metadata_only INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (project_id, relative_path)
);

CREATE TABLE sync_jobs (
  id TEXT PRIMARY KEY,
  device_id TEXT NOT NULL,
  skill_id TEXT,
  installation_id TEXT,
  operation TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  error_code TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE snapshots (
  id TEXT PRIMARY KEY,
  installation_id TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  local_path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  expires_at TEXT
);

CREATE TABLE ignore_rules (
  id TEXT PRIMARY KEY,
  scope TEXT NOT NULL,
  owner_id TEXT,
  pattern TEXT NOT NULL,
  rule_type TEXT NOT NULL DEFAULT 'glob',
  enabled INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE skill_packs (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  skill_ids TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE skill_packs_applied (
  id TEXT PRIMARY KEY,
  pack_id TEXT NOT NULL REFERENCES skill_packs(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE skill_sets (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  skill_ids TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE mirror_sets (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  member_installation_ids TEXT NOT NULL DEFAULT '[]',
  sync_direction TEXT NOT NULL DEFAULT 'bidirectional',
  delete_propagation INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE follow_sets (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  source_installation_id TEXT NOT NULL,
  target_installation_id TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Claims are keyed by content hash alone here, so one hash has one claim on the whole device; 009
// replaces that table with one keyed by account as well. Skills of a project go with their project
// through the cascade, which SQLite carries out when foreign keys are enforced on the connection.
// The opening SQL comment is part of the string, here and in the other texts, so rewording it
// changes the checksum just as a change of a statement does.
constexpr std::string_view k002LocalManagement =
    R"sql(-- Local management: claims of local skills, projects and their skills.

CREATE TABLE local_skill_claims (
  content_hash TEXT PRIMARY KEY,
  skill_path TEXT NOT NULL,
  cloud_skill_id TEXT,
  status TEXT NOT NULL DEFAULT 'pending_claim' CHECK (status IN ('pending_claim', 'claimed')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE local_projects (
  path TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  source_kind TEXT NOT NULL,
  last_scanned_at TEXT
);

CREATE TABLE local_project_skills (
  project_path TEXT NOT NULL REFERENCES local_projects(path) ON DELETE CASCADE,
  skill_path TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  name TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (project_path, skill_path)
);
)sql";

// The two UNIQUE constraints carry the rules of the version history: a path uses each number once
// and stores each content once. Numbers are integers in this table and become texts in 015, which
// keeps both constraints. The baselines table is keyed by path alone until 009 adds the account.
constexpr std::string_view k003LocalVersions =
    R"sql(-- Local version history of skill directories and cloud sync baselines.

CREATE TABLE local_skill_versions (
  id TEXT PRIMARY KEY,
  skill_path TEXT NOT NULL,
  version_no INTEGER NOT NULL,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE (skill_path, version_no),
  UNIQUE (skill_path, content_hash)
);

CREATE TABLE local_sync_baselines (
  skill_path TEXT PRIMARY KEY,
  cloud_skill_id TEXT,
  base_version TEXT,
  base_hash TEXT,
  local_hash TEXT,
  latest_cloud_version TEXT,
  latest_cloud_hash TEXT,
  status TEXT NOT NULL DEFAULT 'synced',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// result is limited to two values by the CHECK, while operation, resource_type and error_code are
// free text. resource_id may be NULL for an event that concerns no single resource. The descending
// index serves reading the newest events first. No later text changes or drops this table.
constexpr std::string_view k004LocalAuditEvents = R"sql(-- Write-only audit log of library events.

CREATE TABLE local_audit_events (
  id TEXT PRIMARY KEY,
  operation TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  resource_id TEXT,
  result TEXT NOT NULL CHECK(result IN ('success', 'failed')),
  error_code TEXT,
  metadata_json TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX local_audit_events_created_idx ON local_audit_events(created_at DESC);
)sql";

// pack_id has no REFERENCES clause, so rows here do not depend on the skill_packs table of 001.
// The table exists until 012, which drops it together with the pack tables.
constexpr std::string_view k006LocalSkillPackApplications =
    R"sql(-- Skill packs applied on this device.

CREATE TABLE local_skill_pack_applications (
  id TEXT PRIMARY KEY,
  pack_id TEXT NOT NULL,
  skill_path TEXT NOT NULL,
  content_hash TEXT,
  applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// A snapshot row holds both sides of an update, the previous and the installed version with their
// hashes, so that the change can be traced back to the state before it. Its status is limited by a
// CHECK. The status of local_sync_jobs has none, which is what lets 018 and 019 write 'cancelled'
// into it without rebuilding the table. The index on status and next_retry_at lasts until 019.
constexpr std::string_view k007LocalSyncRecovery =
    R"sql(-- Snapshots taken before cloud updates, and the queue of sync jobs.

CREATE TABLE local_download_snapshots (
  id TEXT PRIMARY KEY,
  skill_path TEXT NOT NULL,
  snapshot_path TEXT NOT NULL,
  previous_cloud_skill_id TEXT NOT NULL,
  previous_version_id TEXT NOT NULL,
  previous_content_hash TEXT NOT NULL,
  installed_version_id TEXT NOT NULL,
  installed_content_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active', 'rolled_back', 'expired')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  resolved_at TEXT
);

CREATE INDEX local_download_snapshots_skill_idx ON local_download_snapshots(skill_path, created_at DESC);

CREATE TABLE local_sync_jobs (
  id TEXT PRIMARY KEY,
  operation TEXT NOT NULL,
  resource_id TEXT,
  payload_json TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  attempts INTEGER NOT NULL DEFAULT 0,
  next_retry_at TEXT,
  error_code TEXT,
  error_message TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX local_sync_jobs_status_retry_idx ON local_sync_jobs(status, next_retry_at);
)sql";

// SQLite cannot change the primary key of an existing table, so both are dropped and created anew.
// With the account as the first part of the key, two accounts can each hold a claim on the same
// content hash and a baseline for the same path. The other columns are the same as in 002 and 003.
constexpr std::string_view k009LocalClaimOwner =
    R"sql(-- Claims and baselines belong to an account. Rows without one cannot be
-- attributed, so both tables start empty.

DROP TABLE local_skill_claims;

CREATE TABLE local_skill_claims (
  owner_user_id TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  skill_path TEXT NOT NULL,
  cloud_skill_id TEXT,
  status TEXT NOT NULL DEFAULT 'pending_claim' CHECK (status IN ('pending_claim', 'claimed')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (owner_user_id, content_hash)
);

DROP TABLE local_sync_baselines;

CREATE TABLE local_sync_baselines (
  owner_user_id TEXT NOT NULL,
  skill_path TEXT NOT NULL,
  cloud_skill_id TEXT,
  base_version TEXT,
  base_hash TEXT,
  local_hash TEXT,
  latest_cloud_version TEXT,
  latest_cloud_hash TEXT,
  status TEXT NOT NULL DEFAULT 'synced',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (owner_user_id, skill_path)
);
)sql";

// The primary key on key is what the ON CONFLICT(key) upsert of save_scan_state relies on; without
// it SQLite would reject that statement. The values are JSON texts, which is why 028 has to
// rewrite the paths inside them with doubled backslashes.
constexpr std::string_view k010LocalSkillScanState = R"sql(-- Key-value bookkeeping of the scanner.

CREATE TABLE local_skill_scan_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// SQLite refuses to drop a column that is indexed, part of a key or used by a constraint.
// config_snapshot_id is none of these: 001 declares it as plain TEXT without a REFERENCES clause,
// so the column and the snapshot table can go independently of each other.
constexpr std::string_view k011DropToolConfigMemory =
    R"sql(-- Tool configuration snapshots and memory exports are gone.

ALTER TABLE tool_installations DROP COLUMN config_snapshot_id;
DROP TABLE IF EXISTS tool_config_snapshots;
DROP TABLE IF EXISTS memory_exports;
)sql";

// skill_packs_applied references skill_packs and is therefore dropped before it; in the opposite
// order the child table would for a moment refer to a table that is gone. The other two tables
// have no foreign keys, so their position does not matter.
constexpr std::string_view k012DropSkillPackSet = R"sql(-- Skill packs and skill sets are gone.

DROP TABLE IF EXISTS local_skill_pack_applications;
DROP TABLE IF EXISTS skill_packs_applied;
DROP TABLE IF EXISTS skill_sets;
DROP TABLE IF EXISTS skill_packs;
)sql";

// market_skills references markets, so the child goes first. No text in this list creates
// local_market_skill_sources, and IF EXISTS lets the statement pass on a database that does not
// have it.
constexpr std::string_view k013DropMarketTables = R"sql(-- Skill markets are gone.

DROP TABLE IF EXISTS market_skills;
DROP TABLE IF EXISTS markets;
DROP TABLE IF EXISTS local_market_skill_sources;
)sql";

// The new column is nullable because rows that exist already have no value for it, and SQLite adds
// a NOT NULL column only together with a default. It lands at the end of the table, which matters
// to 020: the rebuilt table has it in third place, so the copy there names its columns.
constexpr std::string_view k014LocalBaselineWorkspace =
    R"sql(-- Baselines remember the workspace of their cloud skill.

ALTER TABLE local_sync_baselines ADD COLUMN workspace_id TEXT;
)sql";

// The type of version_no changes from INTEGER to TEXT, which SQLite can do only by building the
// table again. Both UNIQUE constraints return with it, and the code depends on them:
// find_version_by_hash expects one row per path and hash, and record_local_version has to pick a
// number the path has not used. After this text each path starts with an empty history, so its
// next recorded version is "1.0.0".
constexpr std::string_view k015LocalSemverVersionNo =
    R"sql(-- Local version numbers become semantic version texts; the integer history
-- cannot be carried over.

DELETE FROM local_skill_versions;
DROP TABLE local_skill_versions;

CREATE TABLE local_skill_versions (
  id TEXT PRIMARY KEY,
  skill_path TEXT NOT NULL,
  version_no TEXT NOT NULL,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(skill_path, version_no),
  UNIQUE(skill_path, content_hash)
);
)sql";

// Rows that were there before 014 have a NULL workspace_id. The delete has no condition, so
// baselines that do have a workspace go as well and the table starts empty. Its structure stays as
// it is until 020.
constexpr std::string_view k016LocalClearOrphanBaselines =
    R"sql(-- Baselines written before workspaces were recorded point nowhere.

DELETE FROM local_sync_baselines;
)sql";

// As in 013, no text of this list creates the table, so IF EXISTS is needed for a database built
// from these texts alone.
constexpr std::string_view k017DropOfficialMarketProvenance =
    R"sql(-- Official market provenance is gone.

DROP TABLE IF EXISTS local_official_skill_sources;
)sql";

// Both columns have just been added, so owner_user_id is NULL in each existing row and the update
// reaches every job that is not in one of the three final states. Clearing next_retry_at takes the
// cancelled jobs out of the retry schedule, and the error code records why they ended. Finished
// jobs keep their status and error. The index starts with the account so that one account's due
// jobs can be found directly; 019 drops it again.
constexpr std::string_view k018SyncJobScope =
    R"sql(-- Sync jobs belong to an account and a workspace. Unfinished jobs without
-- an account cannot run any more.

ALTER TABLE local_sync_jobs ADD COLUMN owner_user_id TEXT;
ALTER TABLE local_sync_jobs ADD COLUMN workspace_id TEXT;

UPDATE local_sync_jobs
SET status = 'cancelled',
    next_retry_at = NULL,
    error_code = 'LEGACY_UNSCOPED',
    error_message = '升级后取消缺少账号归属的历史同步任务',
    updated_at = datetime('now')
WHERE owner_user_id IS NULL
  AND status NOT IN ('completed', 'cancelled', 'permanent_failure');

CREATE INDEX local_sync_jobs_owner_status_retry_idx
  ON local_sync_jobs(owner_user_id, status, next_retry_at);
)sql";

// Goes further than 018: jobs with an account are cancelled too, and the error code tells the two
// cases apart. Jobs that 018 cancelled are excluded by their status and so keep LEGACY_UNSCOPED.
// Both retry indexes are dropped, the one of 007 and the one of 018, while the table stays with
// its rows.
constexpr std::string_view k019DisableAutomaticSyncJobs =
    R"sql(-- Background sync is removed: every unfinished job is cancelled.

UPDATE local_sync_jobs
SET status = 'cancelled',
    next_retry_at = NULL,
    error_code = 'AUTOMATIC_SYNC_REMOVED',
    error_message = '后台自动同步已移除，请从对应技能页面重新执行操作',
    updated_at = datetime('now')
WHERE status NOT IN ('completed', 'cancelled', 'permanent_failure');

DROP INDEX IF EXISTS local_sync_jobs_status_retry_idx;
DROP INDEX IF EXISTS local_sync_jobs_owner_status_retry_idx;
)sql";

// SQLite cannot add NOT NULL or CHECK to an existing column, so the table is copied into a
// stricter one that takes over its name. The delete has to come first, because a single NULL in
// the copied rows would break the new NOT NULL columns and fail the migration. An unknown status
// becomes 'synced' for the same reason, to pass the CHECK. Columns are named on both sides since
// workspace_id stands last in the old table and third in the new one. It alone of the cloud
// columns may still be NULL.
constexpr std::string_view k020DomainStateConstraints =
    R"sql(-- Baselines must name their cloud skill, versions and hashes, and carry a
-- known status.

DELETE FROM local_sync_baselines
WHERE cloud_skill_id IS NULL OR trim(cloud_skill_id) = ''
   OR base_version IS NULL OR trim(base_version) = ''
   OR base_hash IS NULL OR trim(base_hash) = ''
   OR local_hash IS NULL OR trim(local_hash) = ''
   OR latest_cloud_version IS NULL OR trim(latest_cloud_version) = ''
   OR latest_cloud_hash IS NULL OR trim(latest_cloud_hash) = '';

CREATE TABLE local_sync_baselines_new (
  owner_user_id TEXT NOT NULL,
  skill_path TEXT NOT NULL,
  workspace_id TEXT,
  cloud_skill_id TEXT NOT NULL,
  base_version TEXT NOT NULL,
  base_hash TEXT NOT NULL,
  local_hash TEXT NOT NULL,
  latest_cloud_version TEXT NOT NULL,
  latest_cloud_hash TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'synced'
    CHECK (status IN ('local_only', 'upload_ready', 'synced', 'cloud_newer', 'conflict')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (owner_user_id, skill_path)
);

INSERT INTO local_sync_baselines_new (
  owner_user_id, skill_path, workspace_id, cloud_skill_id, base_version, base_hash,
  local_hash, latest_cloud_version, latest_cloud_hash, status, updated_at
)
SELECT
  owner_user_id, skill_path, workspace_id, cloud_skill_id, base_version, base_hash,
  local_hash, latest_cloud_version, latest_cloud_hash,
  CASE
    WHEN status IN ('local_only', 'upload_ready', 'synced', 'cloud_newer', 'conflict') THEN status
    ELSE 'synced'
  END,
  updated_at
FROM local_sync_baselines;

DROP TABLE local_sync_baselines;
ALTER TABLE local_sync_baselines_new RENAME TO local_sync_baselines;
)sql";

// The slug is unique here, a rule that holds until 034 moves the uniqueness to rel_path. Each
// deployment belongs to one entity and is removed with it through the cascade, and one target path
// holds one deployment at most. 022 replaces both library tables, while local_settings stays in
// use and loses one key in 026.
constexpr std::string_view k021LocalLibrary =
    R"sql(-- The local library: skills kept by the application, where they are
-- deployed, and local settings.

CREATE TABLE library_skills (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  description TEXT,
  version TEXT,
  icon TEXT,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  source_kind TEXT NOT NULL DEFAULT 'local' CHECK (source_kind IN ('local', 'cloud')),
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'missing')),
  owner_user_id TEXT,
  cloud_skill_id TEXT,
  workspace_id TEXT,
  base_version TEXT,
  base_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_library_skills_status ON library_skills(status);
CREATE INDEX idx_library_skills_owner_cloud ON library_skills(owner_user_id, cloud_skill_id);

CREATE TABLE skill_deployments (
  id TEXT PRIMARY KEY,
  library_skill_id TEXT NOT NULL REFERENCES library_skills(id) ON DELETE CASCADE,
  target_path TEXT NOT NULL UNIQUE,
  tool_type TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('copy', 'symlink')),
  deployed_hash TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_skill_deployments_library ON skill_deployments(library_skill_id);

CREATE TABLE local_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// skill_deployments is dropped before library_skills because it references it. The long CHECK
// makes the eight cloud columns all set or all NULL; UNIQUE (owner_user_id, cloud_skill_id) still
// admits many unattributed entities, since SQLite treats NULLs as distinct. The deployment CHECK
// ties columns to scope: an agent row needs its instance and tool, a project row needs its root
// and has to be a copy. The partial index allows one deployment per entity and agent instance.
// Journal rows outlive their entity, because ON DELETE SET NULL clears just the reference.
constexpr std::string_view k022LocalLibraryTargetModel =
    R"sql(-- The library's target model: deployments to agent tools and projects, an
-- operation journal, and the cloud attribution kept on the entity. Rows of
-- the first library model are not carried over.

DROP TABLE IF EXISTS skill_deployments;
DROP TABLE IF EXISTS library_operations;
DROP TABLE IF EXISTS library_skills;

CREATE TABLE library_skills (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  description TEXT,
  version TEXT,
  icon TEXT,
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  owner_user_id TEXT,
  cloud_skill_id TEXT,
  workspace_id TEXT,
  workspace_type TEXT CHECK (workspace_type IN ('personal', 'team')),
  base_version TEXT,
  base_hash TEXT,
  latest_cloud_version TEXT,
  latest_cloud_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK (
    (owner_user_id IS NULL AND cloud_skill_id IS NULL AND workspace_id IS NULL
      AND workspace_type IS NULL AND base_version IS NULL AND base_hash IS NULL
      AND latest_cloud_version IS NULL AND latest_cloud_hash IS NULL)
    OR
    (owner_user_id IS NOT NULL AND cloud_skill_id IS NOT NULL AND workspace_id IS NOT NULL
      AND workspace_type IS NOT NULL AND base_version IS NOT NULL AND base_hash IS NOT NULL
      AND latest_cloud_version IS NOT NULL AND latest_cloud_hash IS NOT NULL)
  ),
  UNIQUE (owner_user_id, cloud_skill_id)
);

CREATE INDEX idx_library_skills_cloud ON library_skills(cloud_skill_id);

CREATE TABLE skill_deployments (
  id TEXT PRIMARY KEY,
  library_skill_id TEXT NOT NULL REFERENCES library_skills(id) ON DELETE CASCADE,
  target_path TEXT NOT NULL UNIQUE,
  scope TEXT NOT NULL CHECK(scope IN ('agent_global', 'project')),
  agent_instance_id TEXT,
  tool_type TEXT,
  project_id TEXT,
  project_root TEXT,
  mode TEXT NOT NULL CHECK(mode IN ('copy', 'symlink')),
  deployed_hash TEXT NOT NULL,
  health_status TEXT NOT NULL DEFAULT 'ok' CHECK(health_status IN ('ok', 'behind', 'locally_modified', 'diverged', 'link_broken', 'link_replaced', 'target_missing')),
  fallback_reason TEXT,
  last_error TEXT,
  last_checked_at TEXT NOT NULL DEFAULT (datetime('now')),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK (
    (scope = 'agent_global' AND agent_instance_id IS NOT NULL AND tool_type IS NOT NULL
      AND project_id IS NULL AND project_root IS NULL)
    OR
    (scope = 'project' AND agent_instance_id IS NULL AND tool_type IS NULL
      AND project_root IS NOT NULL AND mode = 'copy')
  )
);

CREATE INDEX idx_deployments_library ON skill_deployments(library_skill_id);
CREATE UNIQUE INDEX idx_deployments_agent ON skill_deployments(library_skill_id, agent_instance_id)
  WHERE scope = 'agent_global';

CREATE TABLE library_operations (
  id TEXT PRIMARY KEY,
  operation_type TEXT NOT NULL,
  phase TEXT NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('pending', 'completed', 'failed', 'conflict')),
  library_skill_id TEXT REFERENCES library_skills(id) ON DELETE SET NULL,
  source_path TEXT,
  target_path TEXT,
  source_hash TEXT,
  target_hash TEXT,
  snapshot_path TEXT,
  conflict_reason TEXT,
  resolution_json TEXT,
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_library_operations_status ON library_operations(status, updated_at);
)sql";

// Removes the table in the form 009 gave it. No other table references it, so nothing has to be
// dropped or rebuilt beforehand, and its rows are not copied anywhere.
constexpr std::string_view k023DropLegacyClaims =
    R"sql(-- Claims are replaced by library attributions.

DROP TABLE IF EXISTS local_skill_claims;
)sql";

// Ends the line of changes made to this table by 009, 014, 016 and 020. The attribution columns
// that 022 puts on library_skills hold the same kind of data, but the rows are not converted into
// them.
constexpr std::string_view k024DropLegacyBaselines =
    R"sql(-- Baselines are replaced by library attributions.

DROP TABLE IF EXISTS local_sync_baselines;
)sql";

// The counterpart of idx_deployments_agent for project rows. find_project_deployment relies on it
// for finding one row per entity and root. The roots are compared as text, so the rule holds for
// one spelling of a path; 038 later removes trailing separators from the stored ones. Creating a
// unique index fails when rows already break it.
constexpr std::string_view k025ProjectDeploymentUniqueness =
    R"sql(-- An entity is deployed at most once per project root.

CREATE UNIQUE INDEX idx_deployments_project ON skill_deployments(library_skill_id, project_root)
  WHERE scope = 'project' AND project_root IS NOT NULL;
)sql";

// Touches one row at most, since key is the primary key of local_settings. A database in which the
// preference was not set has nothing to delete, and the statement still succeeds.
constexpr std::string_view k026DropDeployModePreference =
    R"sql(-- The deploy mode preference is no longer a setting.

DELETE FROM local_settings WHERE key = 'deploy_mode_preference';
)sql";

// Existing rows get NULL in both columns. The CHECK on icon_source accepts that, because NULL IN
// (...) yields NULL and SQLite treats a CHECK as broken only when it is false. An icon can now be
// given in icon or in icon_blob_ref, a split that 043 ends by folding the second into the first.
constexpr std::string_view k027SkillIconProvenance =
    R"sql(-- Where an entity's icon comes from, and a media reference for it.

ALTER TABLE library_skills ADD COLUMN icon_blob_ref TEXT;
ALTER TABLE library_skills ADD COLUMN icon_source TEXT
  CHECK (icon_source IN ('author', 'auto_system', 'custom'));
)sql";

// The inner REPLACE has to handle the UNC form first: \\?\UNC\srv\share becomes \\srv\share,
// whereas removing the short prefix first would leave UNC\srv\share. \\?\C:\skills has no UNC part
// and loses its first four characters. Neither the raw string nor SQLite treats a backslash as an
// escape, so the path literals appear exactly as stored. In the scan state each backslash is
// doubled by JSON, and the paths lie in the middle of the value, hence the doubled patterns and
// instr instead of a test of the first four characters.
constexpr std::string_view k028StripVerbatimPathPrefix =
    R"sql(-- Stored paths drop the Windows extended-length prefix: \\?\UNC\server
-- becomes \\server and \\?\C:\ becomes C:\. Scan state values are JSON, in
-- which every backslash is escaped.

UPDATE local_skill_versions
SET skill_path = REPLACE(REPLACE(skill_path, '\\?\UNC\', '\\'), '\\?\', '')
WHERE substr(skill_path, 1, 4) = '\\?\';

UPDATE skill_deployments
SET target_path = REPLACE(REPLACE(target_path, '\\?\UNC\', '\\'), '\\?\', '')
WHERE substr(target_path, 1, 4) = '\\?\';

UPDATE library_operations
SET source_path = REPLACE(REPLACE(source_path, '\\?\UNC\', '\\'), '\\?\', '')
WHERE substr(source_path, 1, 4) = '\\?\';

UPDATE library_operations
SET target_path = REPLACE(REPLACE(target_path, '\\?\UNC\', '\\'), '\\?\', '')
WHERE substr(target_path, 1, 4) = '\\?\';

UPDATE library_operations
SET snapshot_path = REPLACE(REPLACE(snapshot_path, '\\?\UNC\', '\\'), '\\?\', '')
WHERE substr(snapshot_path, 1, 4) = '\\?\';

UPDATE local_skill_scan_state
SET value = REPLACE(REPLACE(value, '\\\\?\\UNC\\', '\\\\'), '\\\\?\\', '')
WHERE instr(value, '\\\\?\\') > 0;
)sql";

// Attributions are copied out before the old table goes, since it is their only source. Afterwards
// an entity can have one per account, and one account can link a cloud skill to one entity.
// library_skill_id has no REFERENCES clause, so deleting an entity does not cascade to its
// attributions. When foreign keys are enforced, DROP TABLE first deletes the rows, which would
// cascade into skill_deployments; the swap counts on enforcement being off meanwhile. The
// deployments refer to library_skills by name and so find the renamed table.
constexpr std::string_view k029LibrarySkillAttributions =
    R"sql(-- Cloud attributions move out of the entity into their own table, one row
-- per account, so that several accounts can attribute the same entity.

CREATE TABLE library_skill_attributions (
  library_skill_id TEXT NOT NULL,
  owner_user_id TEXT NOT NULL,
  cloud_skill_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  workspace_type TEXT NOT NULL CHECK(workspace_type IN ('personal', 'team')),
  base_version TEXT NOT NULL,
  base_hash TEXT NOT NULL,
  latest_cloud_version TEXT NOT NULL,
  latest_cloud_hash TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (library_skill_id, owner_user_id)
);

CREATE INDEX idx_library_skill_attributions_cloud_skill
  ON library_skill_attributions(cloud_skill_id);
CREATE UNIQUE INDEX idx_library_skill_attributions_owner_cloud
  ON library_skill_attributions(owner_user_id, cloud_skill_id);

INSERT INTO library_skill_attributions (
  library_skill_id, owner_user_id, cloud_skill_id, workspace_id, workspace_type,
  base_version, base_hash, latest_cloud_version, latest_cloud_hash, created_at, updated_at
)
SELECT
  id, owner_user_id, cloud_skill_id, workspace_id, workspace_type,
  base_version, base_hash, latest_cloud_version, latest_cloud_hash, created_at, updated_at
FROM library_skills
WHERE owner_user_id IS NOT NULL
  AND cloud_skill_id IS NOT NULL
  AND workspace_id IS NOT NULL
  AND workspace_type IS NOT NULL
  AND base_version IS NOT NULL
  AND base_hash IS NOT NULL
  AND latest_cloud_version IS NOT NULL
  AND latest_cloud_hash IS NOT NULL;

CREATE TABLE library_skills_new (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  description TEXT,
  version TEXT,
  icon TEXT,
  icon_blob_ref TEXT,
  icon_source TEXT CHECK (icon_source IN ('author', 'auto_system', 'custom')),
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO library_skills_new (
  id, slug, title, description, version, icon, icon_blob_ref, icon_source,
  content_hash, manifest_json, created_at, updated_at
)
SELECT
  id, slug, title, description, version, icon, icon_blob_ref, icon_source,
  content_hash, manifest_json, created_at, updated_at
FROM library_skills;

DROP TABLE library_skills;
ALTER TABLE library_skills_new RENAME TO library_skills;
)sql";

// The edited texts live beside title, description and version instead of replacing them, so
// clearing an edit to NULL brings the original back into view. Since the columns belong to
// library_skills, each later rebuild of that table has to list them in its copy, as 034 and 043
// do; a name left out there would lose the user's edits.
constexpr std::string_view k030SkillDisplayMetadata =
    R"sql(-- The user's own name, description and version for an entity; NULL means
-- not edited.

ALTER TABLE library_skills ADD COLUMN display_name TEXT;
ALTER TABLE library_skills ADD COLUMN display_description TEXT;
ALTER TABLE library_skills ADD COLUMN display_version TEXT;
)sql";

// The primary key is entity and slot, which together with the CHECK limits an entity to four tags,
// one per slot. Replacing a tag means writing to its slot. tag_slug references no table, so the
// tags themselves are not kept here. The index on it finds the entities that carry a given tag,
// which the primary key cannot do.
constexpr std::string_view k031LibrarySkillTags =
    R"sql(-- Tags of an entity: slot 1 is the primary tag, slots 2 to 4 secondary.

CREATE TABLE library_skill_tags (
  library_skill_id TEXT NOT NULL REFERENCES library_skills(id) ON DELETE CASCADE,
  tag_slug TEXT NOT NULL,
  slot INTEGER NOT NULL CHECK (slot BETWEEN 1 AND 4),
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (library_skill_id, slot)
);

CREATE INDEX idx_library_skill_tags_slug ON library_skill_tags(tag_slug);
)sql";

// With the hash as primary key, a given hash is stored once, however many entities refer to it.
// load_skill_icon_staging looks rows up by this key and gets one at most. No foreign key connects
// the bytes with an entity, so deleting an entity leaves its staged images in place.
constexpr std::string_view k032SkillIconStaging =
    R"sql(-- Icon and cover bytes staged on this machine, addressed by hash.

CREATE TABLE skill_icon_staging (
  hash TEXT PRIMARY KEY,
  bytes BLOB NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The column is nullable and has no default, so every attribution that exists already starts with
// NULL. 035 has to copy it when it rebuilds the table, and 040 and 042 set it back to NULL
// whenever the set of hashed fields grows.
constexpr std::string_view k033LibrarySkillListingSync =
    R"sql(-- The listing hash last synced for an attribution; NULL counts as in sync.

ALTER TABLE library_skill_attributions ADD COLUMN listing_hash TEXT;
)sql";

// The copy selects slug twice, once for itself and once as rel_path. It cannot break the UNIQUE on
// rel_path, because slug was unique in the old table: an entity with slug pdf gets rel_path pdf.
// From then on two entities may share a slug as long as they lie in different places. The old
// constraint also served as the index for lookups by slug, so a plain one is created to replace
// it. As in 029, dropping the table relies on foreign keys not being enforced, since deployments
// and tags would cascade.
constexpr std::string_view k034LibraryRelPath =
    R"sql(-- Entities are addressed by their path relative to the library root; the
-- slug alone no longer has to be unique. Existing entities live at their
-- slug.

CREATE TABLE library_skills_new (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL,
  rel_path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  description TEXT,
  version TEXT,
  icon TEXT,
  icon_blob_ref TEXT,
  icon_source TEXT CHECK (icon_source IN ('author', 'auto_system', 'custom')),
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  display_name TEXT,
  display_description TEXT,
  display_version TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO library_skills_new (
  id, slug, rel_path, title, description, version, icon, icon_blob_ref, icon_source,
  content_hash, manifest_json, display_name, display_description, display_version,
  created_at, updated_at
)
SELECT
  id, slug, slug, title, description, version, icon, icon_blob_ref, icon_source,
  content_hash, manifest_json, display_name, display_description, display_version,
  created_at, updated_at
FROM library_skills;

DROP TABLE library_skills;
ALTER TABLE library_skills_new RENAME TO library_skills;

CREATE INDEX idx_library_skills_slug ON library_skills(slug);
)sql";

// SQLite cannot alter a CHECK, so admitting one more workspace type takes a full copy.
// listing_hash, added in 033 at the end of the table, now stands before the timestamps, which the
// named column lists take care of. Both indexes vanish with the old table and have to be created
// again. That can happen only after the drop, because index names are unique within the database
// and the old ones are taken until then.
constexpr std::string_view k035CreatorWorkspaceType =
    R"sql(-- Attributions may also point into a creator workspace.

CREATE TABLE library_skill_attributions_new (
  library_skill_id TEXT NOT NULL,
  owner_user_id TEXT NOT NULL,
  cloud_skill_id TEXT NOT NULL,
  workspace_id TEXT NOT NULL,
  workspace_type TEXT NOT NULL CHECK(workspace_type IN ('personal', 'team', 'creator')),
  base_version TEXT NOT NULL,
  base_hash TEXT NOT NULL,
  latest_cloud_version TEXT NOT NULL,
  latest_cloud_hash TEXT NOT NULL,
  listing_hash TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (library_skill_id, owner_user_id)
);

INSERT INTO library_skill_attributions_new (
  library_skill_id, owner_user_id, cloud_skill_id, workspace_id, workspace_type,
  base_version, base_hash, latest_cloud_version, latest_cloud_hash, listing_hash,
  created_at, updated_at
)
SELECT
  library_skill_id, owner_user_id, cloud_skill_id, workspace_id, workspace_type,
  base_version, base_hash, latest_cloud_version, latest_cloud_hash, listing_hash,
  created_at, updated_at
FROM library_skill_attributions;

DROP TABLE library_skill_attributions;
ALTER TABLE library_skill_attributions_new RENAME TO library_skill_attributions;

CREATE INDEX idx_library_skill_attributions_cloud_skill
  ON library_skill_attributions(cloud_skill_id);
CREATE UNIQUE INDEX idx_library_skill_attributions_owner_cloud
  ON library_skill_attributions(owner_user_id, cloud_skill_id);
)sql";

// Two lookups are provided for: by asset key, which is unique, and by hash through an index that
// is not, so several keys may share the same content. 047 drops the table, and its index goes with
// it.
constexpr std::string_view k036SystemAssetCache =
    R"sql(-- A cache of system assets fetched from the cloud.

CREATE TABLE system_asset_cache (
  asset_key TEXT PRIMARY KEY,
  sha256 TEXT NOT NULL,
  bytes BLOB NOT NULL,
  fetched_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_system_asset_cache_sha256 ON system_asset_cache(sha256);
)sql";

constexpr std::string_view k037NormalizeDeploymentPaths =
    R"sql(-- Deployment target paths carry no trailing separators; roots such as
-- "C:\" or "/" (three characters or fewer) are left alone.

UPDATE skill_deployments
SET target_path = rtrim(rtrim(target_path, '\'), '/')
WHERE length(target_path) > 3
  AND (substr(target_path, -1) = '\' OR substr(target_path, -1) = '/');
)sql";

// Applies the rule of 037 to the other stored path. Agent rows have a NULL root and are passed
// over. With the separators gone, /work/app/ and /work/app are the same text, which both the
// unique index of 025 and the lookup in find_project_deployment depend on, as they compare roots
// character by character.
constexpr std::string_view k038NormalizeProjectRoot =
    R"sql(-- Project roots of deployments carry no trailing separators either; roots
-- of three characters or fewer are left alone.

UPDATE skill_deployments
SET project_root = rtrim(rtrim(project_root, '\'), '/')
WHERE project_root IS NOT NULL
  AND length(project_root) > 3
  AND (substr(project_root, -1) = '\' OR substr(project_root, -1) = '/');
)sql";

// NULL means that the entity has no cover. 041 reads this column to decide which entities show
// their cover, so it has to come earlier in the list.
constexpr std::string_view k039LibrarySkillCover = R"sql(-- A cover image reference for an entity.

ALTER TABLE library_skills ADD COLUMN cover_blob_ref TEXT;
)sql";

// A stored hash covers the fields that were hashed when it was written and cannot be compared with
// one made from a larger set. Resetting all rows avoids such comparisons. The statement has no
// WHERE, so attributions of every account are included.
constexpr std::string_view k040ResetListingHash =
    R"sql(-- The listing hash now covers more fields: resync every listing.

UPDATE library_skill_attributions SET listing_hash = NULL;
)sql";

// The order of the two statements matters: adding the column gives each row the default 'icon',
// and the update then switches those that have a cover. New rows start with 'icon' as well unless
// the insert says otherwise. The column has no CHECK, so the database does not limit it to the two
// values used here.
constexpr std::string_view k041LibraryDisplayStyle =
    R"sql(-- An entity shows its icon or its cover; entities with a cover show it.

ALTER TABLE library_skills ADD COLUMN display_style TEXT NOT NULL DEFAULT 'icon';

UPDATE library_skills SET display_style = 'cover' WHERE cover_blob_ref IS NOT NULL;
)sql";

// Runs the same statement as 040 under a name of its own. Databases that already have 040 in their
// ledger may have written new hashes since, and those do not yet cover the display style that 041
// introduced.
constexpr std::string_view k042ResetListingHashForDisplayStyle =
    R"sql(-- The listing hash now covers the display style: resync every listing.

UPDATE library_skill_attributions SET listing_hash = NULL;
)sql";

// The CASE for icon tries its branches in order. A NULL icon_blob_ref makes both LIKE tests NULL,
// so the row falls through to the next branch. Template keys have to match exactly; another text
// such as ' star ' becomes 'star', and a blank one becomes NULL through NULLIF. The source follows
// the same first test, and 'auto_system' has to be mapped because the new CHECK no longer admits
// it. The update after the swap removes the source from rows left without an icon. Foreign keys
// and the slug index need the same care as in 034.
constexpr std::string_view k043IconReferenceCanonical =
    R"sql(-- One canonical icon reference per entity. A media reference in
-- icon_blob_ref wins; a retired built-in template key becomes the media
-- reference of that template's image; any other icon text is kept, trimmed.
-- Icons chosen by the system count as the user's own from now on.

CREATE TABLE library_skills_new (
  id TEXT PRIMARY KEY,
  slug TEXT NOT NULL,
  rel_path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL DEFAULT '',
  description TEXT,
  version TEXT,
  icon TEXT,
  icon_source TEXT CHECK (icon_source IN ('author', 'custom')),
  content_hash TEXT NOT NULL,
  manifest_json TEXT NOT NULL,
  display_name TEXT,
  display_description TEXT,
  display_version TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  cover_blob_ref TEXT,
  display_style TEXT NOT NULL DEFAULT 'icon'
);

INSERT INTO library_skills_new (
  id, slug, rel_path, title, description, version, icon, icon_source,
  content_hash, manifest_json, display_name, display_description, display_version,
  created_at, updated_at, cover_blob_ref, display_style
)
SELECT
  id, slug, rel_path, title, description, version,
  CASE
    WHEN trim(icon_blob_ref) LIKE 'blob:%' OR trim(icon_blob_ref) LIKE 'local:%'
      THEN trim(icon_blob_ref)
    WHEN icon IN (
      'Icon 01', 'Icon 02', 'Icon 03', 'Icon 04', 'Icon 05', 'Icon 06', 'Icon 07',
      'Icon 08', 'Icon 09', 'Icon 10', 'Icon 11', 'Icon 12', 'Icon 13', 'Icon 14',
      'Icon 15', 'Icon 16', 'Icon 17', 'Icon 18', 'Icon 19', 'Icon 20', 'Icon 21',
      'Icon 22', 'Icon 23', 'Icon 24', 'Icon 25', 'Icon 26', 'Icon 27', 'Icon 28',
      'Icon 29', 'Icon 30', 'Icon 31', 'Icon 32', 'Icon 33'
    ) THEN CASE icon
      WHEN 'Icon 01' THEN 'blob:928b444c0f22fddb8a7f09d49fb758af27ec24232ee9de3e0a4e55f4b49c6cd0'
      WHEN 'Icon 02' THEN 'blob:4188c770fd4f4af1482c94e870e94656fb496d3f0c282c0850a2e8d6740de9e5'
      WHEN 'Icon 03' THEN 'blob:7a401ea62e7939387e08147caa8d1cd4f2cbeea60107808e7ca3f452182959ca'
      WHEN 'Icon 04' THEN 'blob:6d6953b903f209fd2ee40ba26787b14a43676cebe69517566d4351b0793ad49d'
      WHEN 'Icon 05' THEN 'blob:e4ad5da69ca1f2d7a95bdd2eaf4990cb5c7dde44630b8dd6ea219c560e8b14e0'
      WHEN 'Icon 06' THEN 'blob:40f7f229e36dfe019850bc685d408dd515c4df71802708f25fc1f9bd81088126'
      WHEN 'Icon 07' THEN 'blob:ccdf5e8208506b911cddea9d638aafe45c7500d4f4585517952e101465bba5be'
      WHEN 'Icon 08' THEN 'blob:01e2f8d8407e038941509e187acd5c7676d76bb59db50800579b22bcb13f2850'
      WHEN 'Icon 09' THEN 'blob:c02a3c6cb3b79527fbed851279a7894c806efea8c4e45b2e725f0e61c6a56d70'
      WHEN 'Icon 10' THEN 'blob:c28f51d578ce145bc139baa553f1ed024e5b3482c2469533ccca6fde45df0150'
      WHEN 'Icon 11' THEN 'blob:c6c8bdb8f6128b7a3abe9a2aade44b85a2cd5e3f6ebe9dcdd8f7ac5e3c471448'
      WHEN 'Icon 12' THEN 'blob:b4bf7b00c2c4f112a70bb835f9cb98b9c743f91134e7dc9a9f0555e658696c54'
      WHEN 'Icon 13' THEN 'blob:5c5fc28fa1da780a24a818cc8c83b135e7051463b6a5ad532532bd8ec5fccb9f'
      WHEN 'Icon 14' THEN 'blob:e0845670fd9da7d5f1507fed45c762386d4689859aa251492094b21c010cbae1'
      WHEN 'Icon 15' THEN 'blob:287884d93cb23c3f4fb92a2da84498a644ae1e251fd950abfef135c1241a5097'
      WHEN 'Icon 16' THEN 'blob:e88d53db29cd2db976947f960c61ebbc4356e37f4030685212693e3496a9804f'
      WHEN 'Icon 17' THEN 'blob:f74a4586ac2b463edfc7002448c7ba3eedee4121f8436f66a94ed2e5210b9573'
      WHEN 'Icon 18' THEN 'blob:a66259f5ae4a4129a4946405a91889a2582f30726dd69105b8fb8f49077b0c40'
      WHEN 'Icon 19' THEN 'blob:a8a8848012f64beb0fae5a85be156647396408f1cc7c14aa1556ae272df2f822'
      WHEN 'Icon 20' THEN 'blob:c093a8b9ba25e5d89e67292a3c5ba0f06f932d4528af4d8cb8b7beb3fc9f1668'
      WHEN 'Icon 21' THEN 'blob:3f0093b2c96b5771dfe698995694e7f03249c028eaa8ff277358a483a955cb71'
      WHEN 'Icon 22' THEN 'blob:4745d3b47076e50f777158ed1b53740947373298d434e710223f51451e994e23'
      WHEN 'Icon 23' THEN 'blob:733a6c55661a0b4af47deb4865eb86e49def944be92749d5bf82b276d0a1a5e2'
      WHEN 'Icon 24' THEN 'blob:082c3141dfb8829903b6face97b8f118978bc4b34b85d9c388df4f1cbafffad5'
      WHEN 'Icon 25' THEN 'blob:d94c50bbdbffa573655698979fd46c1df36f4a212c69cb69cd6b3c742107e3e0'
      WHEN 'Icon 26' THEN 'blob:6dcea6b0645ac1e51992a40ef84fb2654193ffe00a637bc8e711fbd1eeaa9f4f'
      WHEN 'Icon 27' THEN 'blob:abd49b341f43d26e407a9c5e4601966e552a8652b2a6ae5ad7ffa3a6c8f7d943'
      WHEN 'Icon 28' THEN 'blob:a93f34ab13fd609a76eb6dff0294cbb5b74ee9ec66cf35470becf13028a32853'
      WHEN 'Icon 29' THEN 'blob:d125db335eb0659865def9ad34a99d0e8b09764198aa1f1d6ab346b3989be175'
      WHEN 'Icon 30' THEN 'blob:1c4668ed6fffd87abd8476c1462596d55dd873d4b2ce4a7976f514c69ee63f08'
      WHEN 'Icon 31' THEN 'blob:c53ad9a41c52a9142438e889e817ae17366e6c8ce123d1320b2ea0c4a0305a5d'
      WHEN 'Icon 32' THEN 'blob:56515613c3900e7f6fe2494d4270af70158a6283920abd84c7190f3c9d88fd71'
      WHEN 'Icon 33' THEN 'blob:fa694223bc294dd8842b3f3b9a488c64f26bcfb1055d13e6ea688e6f83866392'
    END
    ELSE NULLIF(trim(icon), '')
  END,
  CASE
    WHEN trim(icon_blob_ref) LIKE 'blob:%' OR trim(icon_blob_ref) LIKE 'local:%' THEN 'custom'
    WHEN icon_source = 'auto_system' THEN 'custom'
    WHEN icon_source IN ('author', 'custom') THEN icon_source
    ELSE NULL
  END,
  content_hash, manifest_json, display_name, display_description, display_version,
  created_at, updated_at, cover_blob_ref, display_style
FROM library_skills;

DROP TABLE library_skills;
ALTER TABLE library_skills_new RENAME TO library_skills;

UPDATE library_skills SET icon_source = NULL WHERE icon IS NULL OR trim(icon) = '';

CREATE INDEX idx_library_skills_slug ON library_skills(slug);
)sql";

// random() is evaluated for each row, so entities get different tones. In SQLite the remainder
// takes the sign of the left operand, giving -11 to 11; adding 12 makes it positive, the second
// remainder brings it into 0 to 11, and the last step shifts it to 1 to 12. A random value with
// remainder -5 gives 7, then 7, then 8. The column has no default, so a row inserted later without
// a tone holds NULL.
constexpr std::string_view k044IconTone =
    R"sql(-- A colour tone from 1 to 12 for each entity's icon. The modulo form
-- avoids abs(), which overflows on the smallest 64-bit integer.

ALTER TABLE library_skills ADD COLUMN icon_tone INTEGER;

UPDATE library_skills SET icon_tone = (random() % 12 + 12) % 12 + 1 WHERE icon_tone IS NULL;
)sql";

// The key allows one intended entity per device and path, which leaves no room for two accounts
// that want different entities at the same path; 046 adds the account to the key. Intents
// disappear with their entity through the cascade. Unlike in skill_deployments, the agent instance
// and tool are required, so an intent describes an agent target and not a project.
constexpr std::string_view k045DeploymentIntents =
    R"sql(-- Per device, the entity a link path should point to when another entity
-- holds it now.

CREATE TABLE deployment_intents (
  device_key TEXT NOT NULL,
  target_path TEXT NOT NULL,
  library_skill_id TEXT NOT NULL REFERENCES library_skills(id) ON DELETE CASCADE,
  agent_instance_id TEXT NOT NULL,
  tool_type TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('copy', 'symlink')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (device_key, target_path)
);

CREATE INDEX idx_deployment_intents_library ON deployment_intents(library_skill_id);
)sql";

// The join in the first branch yields one row per attributing account, and the second branch takes
// the intents that join drops, so no intent comes out of both and UNION ALL adds no duplicates.
// Take an intent for entity E at path P, attributed by accounts A and B, while an entity that A
// alone attributes is deployed at P: the outer NOT EXISTS drops A's row and keeps B's. The new key
// holds, since a device and path had one intent and an entity has one attribution per account. The
// library index is created again after the swap.
constexpr std::string_view k046AccountDeploymentIntents =
    R"sql(-- Deployment intents belong to an account as well. An intent is carried
-- over for each account that attributes its entity ('' when none does),
-- except for an account whose own entity is deployed at that path now: that
-- deployment is the account's latest choice.

CREATE TABLE deployment_intents_new (
  device_key TEXT NOT NULL,
  owner_user_id TEXT NOT NULL,
  target_path TEXT NOT NULL,
  library_skill_id TEXT NOT NULL REFERENCES library_skills(id) ON DELETE CASCADE,
  agent_instance_id TEXT NOT NULL,
  tool_type TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('copy', 'symlink')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  PRIMARY KEY (device_key, owner_user_id, target_path)
);

INSERT INTO deployment_intents_new (
  device_key, owner_user_id, target_path, library_skill_id, agent_instance_id, tool_type,
  mode, updated_at
)
SELECT
  carried.device_key, carried.owner_user_id, carried.target_path, carried.library_skill_id,
  carried.agent_instance_id, carried.tool_type, carried.mode, carried.updated_at
FROM (
  SELECT i.*, a.owner_user_id AS owner_user_id
  FROM deployment_intents i
  JOIN library_skill_attributions a ON a.library_skill_id = i.library_skill_id
  UNION ALL
  SELECT i.*, '' AS owner_user_id
  FROM deployment_intents i
  WHERE NOT EXISTS (
    SELECT 1 FROM library_skill_attributions a WHERE a.library_skill_id = i.library_skill_id
  )
) AS carried
WHERE NOT EXISTS (
  SELECT 1
  FROM skill_deployments d
  JOIN library_skill_attributions da ON da.library_skill_id = d.library_skill_id
  WHERE d.target_path = carried.target_path
    AND da.owner_user_id = carried.owner_user_id
);

DROP TABLE deployment_intents;
ALTER TABLE deployment_intents_new RENAME TO deployment_intents;

CREATE INDEX idx_deployment_intents_library ON deployment_intents(library_skill_id);
)sql";

// Undoes 036. The table held copies of assets fetched from elsewhere and no other table references
// it, so its rows can be discarded without being moved.
constexpr std::string_view k047DropSystemAssetCache =
    R"sql(-- System assets are no longer cached in the database.

DROP TABLE IF EXISTS system_asset_cache;
)sql";

// tarnix_target_place_parent is not a function of SQLite, so it has to be registered on the
// connection before this text runs. The index expression cuts the final name out of the path:
// rtrim strips all trailing characters other than '/', so '/home/u/skills/pdf' shrinks to the 15
// characters '/home/u/skills/', and substr from 16 gives 'pdf'. SQLite uses such an index for a
// query that repeats the expression as written here. The content hash index is not unique, because
// different entities may hold the same content.
constexpr std::string_view k048DeploymentPlace =
    R"sql(-- Deployment targets are looked up by place: the final name of the target
-- text and its parent directory resolved through links (as when a skills
-- directory is a link). The resolved parent is recorded with each row; rows
-- whose parent does not resolve keep NULL.

ALTER TABLE skill_deployments ADD COLUMN target_place_parent TEXT;

UPDATE skill_deployments SET target_place_parent = tarnix_target_place_parent(target_path);

CREATE INDEX idx_deployments_place ON skill_deployments(
  substr(target_path, length(rtrim(target_path, replace(target_path, '/', ''))) + 1),
  target_place_parent
);

-- Entities are also found by the content they hold.
CREATE INDEX idx_library_skills_content_hash ON library_skills(content_hash);
)sql";

// The rows belong to a deployment and go with it through the cascade, so delete_deployment needs
// no statement for them. The key of deployment and path gives a file one decision per copy, and
// the same file can be decided differently in another project. A row that does not say otherwise
// counts as withheld, since allowed defaults to 0. kind is free text without a CHECK.
constexpr std::string_view k049DeploymentCredentialFiles =
    R"sql(-- The credential files of a project copy that lies in a git work tree: those
-- the copy is left without (allowed = 0), so that its card can name them,
-- and those the user chose to give it all the same (allowed = 1).

CREATE TABLE deployment_credential_files (
  deployment_id TEXT NOT NULL REFERENCES skill_deployments(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  kind TEXT NOT NULL,
  allowed INTEGER NOT NULL DEFAULT 0 CHECK(allowed IN (0, 1)),
  PRIMARY KEY (deployment_id, path)
);
)sql";

// The order is significant, because later texts build on the tables earlier ones leave behind: 020
// copies the workspace_id that 014 adds, and 029 copies the icon columns of 027. The numbers in
// the names run from 001 to 049 without 005 and 008, which makes 47 entries. A new migration goes
// at the end and the array size grows with it: too many entries do not compile, but a size larger
// than the list would leave empty migrations at the end. The checksum is not given here;
// with_checksums fills it in.
constexpr std::array<Migration, 47> kTexts = {{
    {"001_initial_schema", k001InitialSchema},
    {"002_local_management", k002LocalManagement},
    {"003_local_versions", k003LocalVersions},
    {"004_local_audit_events", k004LocalAuditEvents},
    {"006_local_skill_pack_applications", k006LocalSkillPackApplications},
    {"007_local_sync_recovery", k007LocalSyncRecovery},
    {"009_local_claim_owner", k009LocalClaimOwner},
    {"010_local_skill_scan_state", k010LocalSkillScanState},
    {"011_drop_tool_config_memory", k011DropToolConfigMemory},
    {"012_drop_skill_pack_set", k012DropSkillPackSet},
    {"013_drop_market_tables", k013DropMarketTables},
    {"014_local_baseline_workspace", k014LocalBaselineWorkspace},
    {"015_local_semver_version_no", k015LocalSemverVersionNo},
    {"016_local_clear_orphan_baselines", k016LocalClearOrphanBaselines},
    {"017_drop_official_market_provenance", k017DropOfficialMarketProvenance},
    {"018_sync_job_scope", k018SyncJobScope},
    {"019_disable_automatic_sync_jobs", k019DisableAutomaticSyncJobs},
    {"020_domain_state_constraints", k020DomainStateConstraints},
    {"021_local_library", k021LocalLibrary},
    {"022_local_library_target_model", k022LocalLibraryTargetModel},
    {"023_drop_legacy_claims", k023DropLegacyClaims},
    {"024_drop_legacy_baselines", k024DropLegacyBaselines},
    {"025_project_deployment_uniqueness", k025ProjectDeploymentUniqueness},
    {"026_drop_deploy_mode_preference", k026DropDeployModePreference},
    {"027_skill_icon_provenance", k027SkillIconProvenance},
    {"028_strip_verbatim_path_prefix", k028StripVerbatimPathPrefix},
    {"029_library_skill_attributions", k029LibrarySkillAttributions},
    {"030_skill_display_metadata", k030SkillDisplayMetadata},
    {"031_library_skill_tags", k031LibrarySkillTags},
    {"032_skill_icon_staging", k032SkillIconStaging},
    {"033_library_skill_listing_sync", k033LibrarySkillListingSync},
    {"034_library_rel_path", k034LibraryRelPath},
    {"035_creator_workspace_type", k035CreatorWorkspaceType},
    {"036_system_asset_cache", k036SystemAssetCache},
    {"037_normalize_deployment_paths", k037NormalizeDeploymentPaths},
    {"038_normalize_project_root", k038NormalizeProjectRoot},
    {"039_library_skill_cover", k039LibrarySkillCover},
    {"040_reset_listing_hash", k040ResetListingHash},
    {"041_library_display_style", k041LibraryDisplayStyle},
    {"042_reset_listing_hash_for_display_style", k042ResetListingHashForDisplayStyle},
    {"043_icon_reference_canonical", k043IconReferenceCanonical},
    {"044_icon_tone", k044IconTone},
    {"045_deployment_intents", k045DeploymentIntents},
    {"046_account_deployment_intents", k046AccountDeploymentIntents},
    {"047_drop_system_asset_cache", k047DropSystemAssetCache},
    {"048_deployment_place", k048DeploymentPlace},
    {"049_deployment_credential_files", k049DeploymentCredentialFiles},
}};

// The checksum of every text (migration_checksum), computed by the compiler
// (each its own constant, within the compiler's limit of work per constant):
// comparing them with the ledger at every start hashes nothing.
template <std::size_t I>
constexpr sha256_constexpr::HexDigest kChecksum = sha256_constexpr::hex_lf(kTexts[I].sql);

// The index pack is deduced from the argument, which itself is unused, and becomes the list of
// positions 0 to 46. A compile-time index is needed because kChecksum is a template over the
// position, which a loop variable could not select.
template <std::size_t... I>
constexpr std::array<Migration, sizeof...(I)> with_checksums(std::index_sequence<I...>) {
  // The pack expands into one Migration per position, so name, text and checksum come from the
  // same index and the order of kTexts is kept. view() refers to the digest held by kChecksum<I>,
  // which has static storage duration, so the reference stays valid for as long as the program
  // runs.
  return {Migration{kTexts[I].name, kTexts[I].sql, kChecksum<I>.view()}...};
}
// constexpr makes the compiler build the whole table, so it needs no initialisation at start and
// can be used from other static initialisers. The length is taken from kTexts, so a new entry
// there needs no change here.
constexpr auto kMigrations = with_checksums(std::make_index_sequence<kTexts.size()>());

}  // namespace

// The span points into the static table, so callers may keep it without copying and have nothing
// to release. The entries come in the order in which the texts build on one another, and a caller
// that applies them has to keep that order.
std::span<const Migration> all_migrations() {
  return kMigrations;
}

}  // namespace tarnix::db::migrations
