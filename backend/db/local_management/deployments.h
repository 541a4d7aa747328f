// Placements of library entities (skill_deployments).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "records/model.h"

namespace tarnix::db::local_management {

using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;

// Maps one row selected with the deployment column list (the 16 columns of
// skill_deployments in table order). scope, mode and health_status are parsed
// first, in that order; the first unknown text fails the row with the
// conversion error of its column (3, 8 or 10), e.g. "未知部署状态: {text}".
DbResult<DeploymentRecord> map_deployment(const Statement& row);

// Inserts the row with all 16 columns: target_path and (when present)
// project_root in portable form (records::portable_path_string), the enums as
// their texts, the three times from the record; and the target's place
// parent (records::canonical_target_parent, NULL when it has none), by which
// the target is found again through a linked directory. The table's rules (unique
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

// Gives the deployment with this id to the entity `library_skill_id` (the
// constraints of insert_deployment apply); nothing else changes.
DbResult<void> move_deployment_to_library_skill(Connection& conn, std::string_view id,
                                                std::string_view library_skill_id);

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

// The deployments of the entities named in `library_skill_ids`, as
// load_deployments_of_every_library_skill gives them (an entity without
// any has no entry), in a few queries rather than one per entity. Fails
// only when a query itself fails.
DbResult<std::unordered_map<std::string, DbResult<std::vector<DeploymentRecord>>>>
load_deployments_of_library_skills(Connection& conn,
                                   std::span<const std::string_view> library_skill_ids);

// Every deployment of the table, read in one pass and kept as one block of
// text with each row's places in it until its entity's rows are asked for:
// a listing of the whole library reads the table once, without a lookup per
// entity, and holds no record of an entity before its turn.
class DeploymentTable {
 public:
  DeploymentTable() = default;
  DeploymentTable(DeploymentTable&&) = default;
  DeploymentTable& operator=(DeploymentTable&&) = default;
  // Its keys look into its own text.
  DeploymentTable(const DeploymentTable&) = delete;
  DeploymentTable& operator=(const DeploymentTable&) = delete;

  // The rows of `library_skill_id` exactly as load_deployments_by_library
  // answers them (its rows in the same order, or the error of its first row
  // that fails to map); empty when it has none.
  DbResult<std::vector<DeploymentRecord>> rows_of(std::string_view library_skill_id) const;

 private:
  friend DbResult<DeploymentTable> load_deployment_table(Connection& conn);
  // A text column: its place in text_, or none for NULL.
  struct Text {
    static constexpr std::uint32_t kNull = UINT32_MAX;
    std::uint32_t at = 0;
    std::uint32_t size = kNull;
  };
  struct Row {
    std::int64_t rowid = 0;
    Text id, library_skill_id, target_path, agent_instance_id, tool_type, project_id, project_root,
        deployed_hash, fallback_reason, last_error, last_checked_at, created_at, updated_at;
    DeploymentScope scope;
    DeploymentMode mode;
    DeploymentStatus health_status;
  };
  // An entity's rows: positions [first, first + count) of order_, in table
  // order; or the error of its first row that failed to map.
  struct Entity {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::optional<DbError> failure;
  };
  std::string_view view(const Text& text) const;
  std::optional<std::string> optional(const Text& text) const;

  std::string text_;
  std::vector<Row> rows_;
  std::vector<std::uint32_t> order_;
  std::unordered_map<std::string_view, Entity> entities_;
};

// The whole table read by one statement (see DeploymentTable). Fails only
// when the query itself fails.
DbResult<DeploymentTable> load_deployment_table(Connection& conn);

// The deployment whose stored target path equals `target_path` byte for
// byte (callers pass the portable form); else, when the target's parent
// resolves, the earliest deployment whose stored target names the same place
// (records::canonical_target_place: same resolved parent, same final name, as
// when a skills directory is a link); nullopt when there is none. Both are
// index lookups: a row is a candidate for the place when its final name is
// the place's and its recorded place parent is the place's parent or
// unknown (NULL), and it is confirmed by resolving its own parent now. A
// row recorded while its parent resolved elsewhere (a directory on the way
// since replaced by a link) is found by its own text only. When no row names
// the place so, the earliest row of the same final name whose parent is now
// the same directory (device and inode: a bind mount) is answered.
DbResult<std::optional<DeploymentRecord>> load_deployment_by_path(Connection& conn,
                                                                  std::string_view target_path);

// The earliest deployment other than `id` whose stored target names the same
// place as `target_path` (records::canonical_target_place), as an older version
// could record one slot twice under two texts; nullopt when there is none or
// the target's parent does not resolve. Candidates as for
// load_deployment_by_path, the same directory by device and inode included.
DbResult<std::optional<DeploymentRecord>> find_other_deployment_at_place(
    Connection& conn, std::string_view target_path, std::string_view id);

// The deployments (links and copies) of the entities whose stored content
// hash is `content_hash`, by created_at (rows created at the same time in insertion
// order), through the content hash index. A row that fails to map is left
// out.
DbResult<std::vector<DeploymentRecord>> load_deployments_of_content(Connection& conn,
                                                                    std::string_view content_hash);

// The earliest project deployment of the entity at exactly this project
// root; nullopt when there is none.
DbResult<std::optional<DeploymentRecord>> find_project_deployment(Connection& conn,
                                                                  std::string_view library_skill_id,
                                                                  std::string_view project_root);

// The target paths of all agent_global deployments, in database order.
DbResult<std::vector<std::string>> load_managed_agent_paths(Connection& conn);

}  // namespace tarnix::db::local_management
