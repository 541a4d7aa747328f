// Per-account ties of library entities to cloud skills
// (library_skill_attributions).
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/db.h"
#include "records/model.h"

namespace tarnix::db::local_management {

using records::CloudWorkspaceType;
using records::LibrarySkillAttribution;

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

// Deletes every account's attribution of the entity: it no longer belongs to
// any cloud skill. No attribution: no row changes, and no error.
DbResult<void> delete_library_skill_attributions(Connection& conn,
                                                 std::string_view library_skill_id);

// Stores `listing_hash` (and updated_at now) on this account's attribution
// of the entity. No attribution: no row changes, and no error.
DbResult<void> set_library_attribution_listing_hash(Connection& conn,
                                                    std::string_view library_skill_id,
                                                    std::string_view owner_user_id,
                                                    std::string_view listing_hash);

// What an upload left on the cloud side: the cloud skill in its workspace,
// and the version it created with that version's content hash.
struct ClaimedCloudVersion {
  std::string_view cloud_skill_id;
  std::string_view workspace_id;
  CloudWorkspaceType workspace_type;
  std::string_view version;
  std::string_view content_hash;
};

// Writes this account's attribution of the entity to the claimed cloud
// skill, with the claimed version as both base and latest. A new row takes
// created_at and updated_at from the column defaults and has no listing
// hash; an existing row of the same entity and account has cloud skill,
// workspace, type, base and latest replaced and updated_at set to now, and
// keeps created_at and listing_hash. Fails on the unique index (owner,
// cloud skill) when the account binds that cloud skill to another entity.
DbResult<void> upsert_library_skill_claim(Connection& conn, std::string_view library_skill_id,
                                          std::string_view owner_user_id,
                                          const ClaimedCloudVersion& claimed);

// Sets base_version and base_hash (and updated_at now) of this account's
// attribution of the entity; no row changes when it has none.
DbResult<void> set_library_skill_base(Connection& conn, std::string_view library_skill_id,
                                      std::string_view owner_user_id, std::string_view version,
                                      std::string_view content_hash);

// Sets latest_cloud_version and latest_cloud_hash (and updated_at now) on
// every account's attribution to the cloud skill.
DbResult<void> set_cloud_skill_latest_version(Connection& conn, std::string_view cloud_skill_id,
                                              std::string_view version,
                                              std::string_view content_hash);

// Moves base_version and base_hash (and updated_at now) to the given version
// on the attributions to the cloud skill whose base hash differs from
// `content_hash` while their entity's content hash equals it.
DbResult<void> advance_cloud_skill_base_to_local_content(Connection& conn,
                                                         std::string_view cloud_skill_id,
                                                         std::string_view version,
                                                         std::string_view content_hash);

// Sets latest_cloud_version and latest_cloud_hash (and updated_at now) on
// this account's attribution of the entity. No attribution: no row changes,
// and no error.
DbResult<void> set_library_attribution_latest_version(Connection& conn,
                                                      std::string_view library_skill_id,
                                                      std::string_view owner_user_id,
                                                      std::string_view version,
                                                      std::string_view content_hash);

}  // namespace tarnix::db::local_management
