// This device's wishes to restore agent deployments another account's
// deployment pushed off their path (deployment_intents), keyed by device
// key, account and target path. library/deployment_ledger decides when to
// write and act on them.
//
// The conventions of db/local_management.h hold: the caller holds the
// DbState lock, statements bind numbered parameters, failures of the
// SQLite layer are DbError::Sqlite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "records/model.h"

namespace tarnix::db::local_management {

// One wish as stored. `mode` reads "copy" as copy and any other text as
// symlink.
struct DeploymentIntent {
  std::string target_path;
  std::string library_skill_id;
  std::string agent_instance_id;
  std::string tool_type;
  records::DeploymentMode mode;
  std::string owner_user_id;

  bool operator==(const DeploymentIntent&) const = default;
};

// Inserts one wish for `target_path` per account attributed to the entity
// `library_skill_id` other than `acting_account` (every attributed account
// when none acts), with updated_at now. An existing wish for the same
// device, account and path is left exactly as it was.
DbResult<void> insert_deployment_intents(Connection& conn, std::string_view device_key,
                                         std::string_view target_path,
                                         std::string_view library_skill_id,
                                         std::string_view agent_instance_id,
                                         std::string_view tool_type, records::DeploymentMode mode,
                                         const std::optional<std::string>& acting_account);

// Deletes the wish of this device, account and target path, if any.
DbResult<void> delete_deployment_intent(Connection& conn, std::string_view device_key,
                                        std::string_view owner_user_id,
                                        std::string_view target_path);

// This device's wishes ordered by target path, then account, each mapped
// on its own: a row that fails to map is the list's last element, as its
// error. Fails only when the query itself fails.
DbResult<std::vector<DbResult<DeploymentIntent>>> list_deployment_intents(
    Connection& conn, std::string_view device_key);

}  // namespace tarnix::db::local_management
