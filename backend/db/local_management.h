// The SQL access layer of the local library.
//
// Library entities (library_skills) with their tags, per-account
// attributions (library_skill_attributions), deployments
// (skill_deployments), the operation journal (library_operations), staged
// icon images (skill_icon_staging), the interface's scan bookkeeping
// (local_skill_scan_state) and the local version history of skill
// directories (local_skill_versions).
//
// Every function takes the open connection; the caller holds the DbState
// lock for the whole call. Statements bind numbered parameters; each record
// type is read with one fixed column list and mapped by position. An UPDATE
// or DELETE that matches no row succeeds; a lookup that finds no row answers
// nullopt. Functions run inside the caller's transaction when one is open
// and in autocommit mode otherwise; only delete_library_skill (when the
// caller has none) and save_scan_state open a transaction of their own.
// Failures of the SQLite layer are DbError::Sqlite ("sqlite error: ..."),
// JSON writing failures DbError::Json. Nothing here logs, retries or touches
// the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/scan_types.h"
#include "db/db.h"
#include "library/model.h"
#include "sync/manifest_types.h"

namespace tarnix::db::local_management {

using library::model::CloudWorkspaceType;
using library::model::DeploymentMode;
using library::model::DeploymentRecord;
using library::model::DeploymentScope;
using library::model::DeploymentStatus;
using library::model::LibrarySkillAttribution;
using library::model::LibrarySkillRecord;
using library::model::SkillDisplayStyle;
using library::model::SkillIconSource;

// ---------------------------------------------------------------------------
// Library entities

// Maps one row selected with the entity column list (18 expressions) into a
// record, by position. title, description and version are the display
// overrides when set (COALESCE in the select), else the SKILL.md values.
// icon_source: NULL gives none, "author"/"custom" that source, any other
// text fails with the conversion error of column 6 ("Conversion error from
// type Text at index: 6, 未知图标来源: {text}"). display_style: "cover" gives
// cover, anything else icon. icon_tone: an integer 1 to 12 gives that tone,
// NULL or anything else 1. A NULL in a required text column fails with the
// SQLite layer's type error. `tags` is left empty.
DbResult<LibrarySkillRecord> map_library_skill(const Statement& row);

// The entity with this id, with its tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill(Connection& conn,
                                                               std::string_view id);

// Of the entities with this slug (in different spaces), the one with the
// smallest rel_path in byte order, with its tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_slug(Connection& conn,
                                                                       std::string_view slug);

// The entity whose rel_path equals `rel_path` exactly, with its tags.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_rel_path(
    Connection& conn, std::string_view rel_path);

// The entity that this account has attached to this cloud skill, with its
// tags; nullopt when there is none.
DbResult<std::optional<LibrarySkillRecord>> load_library_skill_by_cloud(
    Connection& conn, std::string_view owner_user_id, std::string_view cloud_skill_id);

// Every entity in created_at text order, each with its tags in slot order.
// The first row that fails to map fails the whole list.
DbResult<std::vector<LibrarySkillRecord>> load_all_library_skills(Connection& conn);

// Of the entities with this content hash or this slug, in (created_at, id)
// order, the first whose rel_path begins with ".spaces/{workspace_id}/",
// with its tags; nullopt when none does. Every candidate row is mapped, so
// a row that fails to map fails the call even when it would not match.
DbResult<std::optional<LibrarySkillRecord>> find_library_collision(Connection& conn,
                                                                   std::string_view content_hash,
                                                                   std::string_view slug,
                                                                   std::string_view workspace_id);

// Inserts the entity row, then (when the list is not empty) its tags through
// replace_library_skill_tags. The icon is stored trimmed; an absent or blank
// icon stores NULL for both icon and icon_source. A tone of 0 stores
// skill_icon_tone_from_identity(content_hash, slug); any other tone is
// stored unchanged. No transaction of its own: a tag failure after the insert
// leaves the row unless the caller's transaction is rolled back. Constraint
// failures (an id or rel_path already taken) come back unchanged.
DbResult<void> insert_library_skill(Connection& conn, const LibrarySkillRecord& record);

// Inserts a copy of the entity `source_id` under `new_id` at `new_rel_path`:
// slug, title, description, version, content hash and manifest copied; no
// display overrides, no cover, display style icon, no tags; the given icon
// (trimmed; absent or blank stores NULL for icon and source) and tone;
// created_at and updated_at both `now`. Fails with "Query returned no rows"
// (nothing inserted) when there is no entity `source_id`.
DbResult<void> insert_forked_library_skill(Connection& conn, std::string_view new_id,
                                           std::string_view source_id,
                                           std::string_view new_rel_path,
                                           const std::optional<std::string>& icon,
                                           std::optional<SkillIconSource> icon_source,
                                           std::uint8_t icon_tone, std::string_view now);

// Deletes the entity's attributions (of every account), then the entity
// (deployments, tags and deployment intents follow by cascade; journal rows
// lose their entity). Inside the caller's transaction when one is open, else
// in a deferred transaction of its own that is rolled back on any failure.
// An unknown id succeeds and changes nothing.
DbResult<void> delete_library_skill(Connection& conn, std::string_view id);

// Sets rel_path (and updated_at to now). A rel_path another entity has
// fails on the UNIQUE constraint.
DbResult<void> set_library_skill_rel_path(Connection& conn, std::string_view id,
                                          std::string_view rel_path);

// Sets the icon, overwriting any icon, custom or not: the trimmed icon with
// the given source (NULL without one); an absent or blank icon stores NULL
// for both.
DbResult<void> set_library_skill_icon(Connection& conn, std::string_view id,
                                      const std::optional<std::string>& icon,
                                      std::optional<SkillIconSource> icon_source);

// Records the icon declared in SKILL.md unless the entity has a custom icon:
// the trimmed icon with source author, or NULL for both when it is absent or
// blank. An entity whose icon_source is "custom" is left alone.
DbResult<void> sync_library_skill_declared_icon(Connection& conn, std::string_view id,
                                                const std::optional<std::string>& icon);

// Sets icon_tone to `tone` as given (no range check).
DbResult<void> set_library_skill_icon_tone(Connection& conn, std::string_view id,
                                           std::uint8_t tone);

// Sets display_style to "icon" or "cover".
DbResult<void> set_library_skill_display_style(Connection& conn, std::string_view id,
                                               SkillDisplayStyle style);

// ---------------------------------------------------------------------------
// Attributions

// Maps one row selected with the attribution column list (library_skill_id,
// owner_user_id, cloud_skill_id, workspace_id, workspace_type, base_version,
// base_hash, latest_cloud_version, latest_cloud_hash, created_at, updated_at,
// listing_hash). A workspace_type other than the three texts fails with the
// conversion error of column 4 ("未知工作区类型: {text}").
DbResult<LibrarySkillAttribution> map_library_attribution(const Statement& row);

// This account's attribution of the entity; nullopt when there is none.
DbResult<std::optional<LibrarySkillAttribution>> load_library_skill_attribution(
    Connection& conn, std::string_view library_skill_id, std::string_view owner_user_id);

// The attributions of every account of the entity, by (created_at,
// workspace_id).
DbResult<std::vector<LibrarySkillAttribution>> list_library_attributions_for_skill(
    Connection& conn, std::string_view library_skill_id);

// This account's attributions keyed by library skill id.
DbResult<std::unordered_map<std::string, LibrarySkillAttribution>>
load_library_attributions_for_owner(Connection& conn, std::string_view owner_user_id);

// For every attributed entity, the distinct workspace ids of the
// attributions of all accounts, in ascending order. Entities without
// attribution have no entry.
DbResult<std::unordered_map<std::string, std::vector<std::string>>>
load_library_attribution_workspaces(Connection& conn);

// ---------------------------------------------------------------------------
// Deployments

// Maps one row selected with the deployment column list (the 16 columns of
// skill_deployments in table order). scope, mode and health_status are parsed
// first, in that order; the first unknown text fails the row with the
// conversion error of its column (3, 8 or 10), e.g. "未知部署状态: {text}".
DbResult<DeploymentRecord> map_deployment(const Statement& row);

// Inserts the row with all 16 columns: target_path and (when present)
// project_root in portable form (sync::portable_path_string), the enums as
// their texts, the three times from the record. The table's rules (unique
// target path, one agent deployment per entity and agent instance, one
// project deployment per entity and project root, scope fields) fail with
// the SQLite message; nothing is written then.
DbResult<void> insert_deployment(Connection& conn, const DeploymentRecord& record);

// Deletes the deployment with this id.
DbResult<void> delete_deployment(Connection& conn, std::string_view id);

// Deletes the deployments at `target_path` (compared byte for byte) that
// belong to another entity than `library_skill_id`; the number deleted.
DbResult<std::size_t> delete_deployments_at_path_except(Connection& conn,
                                                        std::string_view target_path,
                                                        std::string_view library_skill_id);

// Sets mode, deployed hash and fallback reason; health becomes ok, the last
// error is cleared and both times become now.
DbResult<void> set_deployment_mode(Connection& conn, std::string_view id, DeploymentMode mode,
                                   std::string_view deployed_hash,
                                   const std::optional<std::string>& fallback_reason);

// Sets health status and last error (NULL when absent), and the deployed
// hash only when one is given; both times become now.
DbResult<void> update_deployment_status(Connection& conn, std::string_view id,
                                        DeploymentStatus status,
                                        const std::optional<std::string>& deployed_hash,
                                        const std::optional<std::string>& last_error);

// The entity's deployments by created_at (rows created at the same time in
// insertion order). One row that fails to map fails the whole list.
DbResult<std::vector<DeploymentRecord>> load_deployments_by_library(
    Connection& conn, std::string_view library_skill_id);

// The deployments of every entity with at least one, in one query: per
// entity id exactly what load_deployments_by_library answers for it (its
// rows in the same order, or the error of its first row that fails to map).
// Fails only when the query itself fails.
DbResult<std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>>>
load_deployments_of_every_library_skill(Connection& conn);

// The deployment whose stored target path equals `target_path` byte for
// byte (callers pass the portable form); else, when the target's parent
// resolves, the earliest deployment whose stored target names the same place
// (sync::canonical_target_place: same resolved parent, same final name, as
// when a skills directory is a link); nullopt when there is none.
DbResult<std::optional<DeploymentRecord>> load_deployment_by_path(Connection& conn,
                                                                  std::string_view target_path);

// The earliest project deployment of the entity at exactly this project
// root; nullopt when there is none.
DbResult<std::optional<DeploymentRecord>> find_project_deployment(Connection& conn,
                                                                  std::string_view library_skill_id,
                                                                  std::string_view project_root);

// The target paths of all agent_global deployments, in database order.
DbResult<std::vector<std::string>> load_managed_agent_paths(Connection& conn);

// ---------------------------------------------------------------------------
// Operation journal

// Status of a journal row. Texts "pending", "completed", "failed" (the table
// also allows "conflict", which the program never writes).
struct LibraryOperationStatus {
  enum Value : std::uint8_t { Pending, Completed, Failed };
  Value value = Pending;

  constexpr LibraryOperationStatus() = default;
  constexpr LibraryOperationStatus(Value v) : value(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const { return value; }       // NOLINT(google-explicit-constructor)

  std::string_view as_str() const;
};

// The values of a new journal row, in field order.
struct NewLibraryOperation {
  std::string operation_type;  // e.g. "library_deploy"
  std::string phase;           // "started" when an operation begins
  std::optional<std::string> library_skill_id;
  std::optional<std::string> source_path;
  std::optional<std::string> target_path;
  std::optional<std::string> source_hash;
  std::optional<std::string> target_hash;
  std::optional<std::string> snapshot_path;
  LibraryOperationStatus status;
};

// Inserts a journal row under a fresh hyphenated version-4 UUID and returns
// that id. A library skill id without an entity fails on the foreign key.
DbResult<std::string> insert_library_operation(Connection& conn,
                                               const NewLibraryOperation& operation);

// Sets phase, status, last error and resolution JSON text (NULL when absent)
// and updated_at to now on the row with this id.
DbResult<void> update_library_operation(Connection& conn, std::string_view id,
                                        std::string_view phase, LibraryOperationStatus status,
                                        const std::optional<std::string>& last_error,
                                        const std::optional<std::string>& resolution_json);

// ---------------------------------------------------------------------------
// Tags

// The entity's tag slugs in slot order.
DbResult<std::vector<std::string>> load_library_skill_tags(Connection& conn,
                                                           std::string_view library_skill_id);

// Deletes the entity's tag rows, then writes the slugs of the tag vocabulary
// from `tags`: primary tags first, then secondary tags, each group in the
// given order, in slots 1, 2, 3 ...; unknown slugs are dropped, duplicates
// kept. No transaction of its own: the first failing insert ends the call
// and the rows already written stay (a fifth kept slug fails on the slot
// check; callers validate with tag_pack::validate_tag_selection first). An
// id without an entity fails on the foreign key.
DbResult<void> replace_library_skill_tags(Connection& conn, std::string_view library_skill_id,
                                          const std::vector<std::string>& tags);

// ---------------------------------------------------------------------------
// Staged icons

// The bytes staged under `hash`; nullopt when there is no such row.
DbResult<std::optional<std::vector<std::uint8_t>>> load_skill_icon_staging(Connection& conn,
                                                                           std::string_view hash);

// ---------------------------------------------------------------------------
// Scan state

// The stored scan bookkeeping. A value that is missing, or is not valid JSON
// of the expected shape (an object of integers for "first_seen", an array
// of texts for "last_scan_paths"), reads as empty; only a failure of the
// query itself is an error.
DbResult<adapters::SkillScanState> load_scan_state(Connection& conn);

// Stores both values as compact JSON in one deferred transaction: either
// both change or neither.
DbResult<void> save_scan_state(Connection& conn,
                               const std::map<std::string, std::int64_t>& first_seen,
                               const std::vector<std::string>& last_scan_paths);

// ---------------------------------------------------------------------------
// Local versions

// The recorded version of `skill_path` with this content hash; nullopt when
// there is none. A stored manifest that does not parse fails with the
// conversion error of column 4.
DbResult<std::optional<sync::LocalSkillVersion>> find_version_by_hash(
    Connection& conn, std::string_view skill_path, std::string_view content_hash);

// Records the manifest's content as a version of its root path: an existing
// version with the same content hash is returned as it is; otherwise a new
// row numbered one above the largest whole number before the first "." of
// the directory's stored version numbers (1 when none reads) as "{n}.0.0".
// Fails with DbError::Json when the manifest cannot be written and with
// DbError::Other "本地版本写入失败" when the new row cannot be read back.
DbResult<sync::LocalSkillVersion> record_local_version(Connection& conn,
                                                       const sync::SkillManifest& manifest);

// Moves the version history of `old_skill_path` to `new_skill_path`; the
// number of rows changed.
DbResult<std::size_t> repoint_local_versions(Connection& conn, std::string_view old_skill_path,
                                             std::string_view new_skill_path);

}  // namespace tarnix::db::local_management
