/*
 * Stores, removes and lists the deployment_intents rows of a device. The insert takes its accounts
 * from library_skill_attributions, so those rows must exist when it runs; an entity without any
 * gets no wish, and no error. Listing separates a failed query, which fails the call, from a
 * failed row, which is returned inside the list.
 */
#include "db/local_management/deployment_intents.h"

#include <utility>

namespace tarnix::db::local_management {

namespace {

// The IS NULL test is needed because a comparison with NULL is never true and would select no
// account. With a, b and c attributed, acting account a gives wishes for b and c, and no acting
// account gives all three. The WHERE clause also keeps SQLite from reading ON CONFLICT as a join
// condition of the SELECT.
constexpr std::string_view kInsertIntents =
    "INSERT INTO deployment_intents (device_key, owner_user_id, target_path, library_skill_id, "
    "agent_instance_id, tool_type, mode, updated_at) SELECT ?1, owner_user_id, ?2, ?3, ?4, ?5, ?6, "
    "datetime('now') FROM library_skill_attributions WHERE library_skill_id = ?3 AND (?7 IS NULL "
    "OR owner_user_id != ?7) ON CONFLICT(device_key, owner_user_id, target_path) DO NOTHING";
constexpr std::string_view kDeleteIntent =
    "DELETE FROM deployment_intents WHERE device_key = ?1 AND target_path = ?2 AND owner_user_id = "
    "?3";
constexpr std::string_view kListIntents =
    "SELECT target_path, library_skill_id, agent_instance_id, tool_type, mode, owner_user_id FROM "
    "deployment_intents WHERE device_key = ?1 ORDER BY target_path, owner_user_id";

DbResult<DeploymentIntent> map_intent(const Statement& row) {
  DeploymentIntent intent;
  TARNIX_TRY(intent.target_path, row.text(0));
  TARNIX_TRY(intent.library_skill_id, row.text(1));
  TARNIX_TRY(intent.agent_instance_id, row.text(2));
  TARNIX_TRY(intent.tool_type, row.text(3));
  TARNIX_TRY(auto mode, row.text(4));
  TARNIX_TRY(intent.owner_user_id, row.text(5));
  // An unknown mode text does not fail the row; only a column that cannot be read does.
  intent.mode = mode == "copy" ? records::DeploymentMode::Copy : records::DeploymentMode::Symlink;
  return intent;
}

}  // namespace

DbResult<void> insert_deployment_intents(Connection& conn, std::string_view device_key,
                                         std::string_view target_path,
                                         std::string_view library_skill_id,
                                         std::string_view agent_instance_id,
                                         std::string_view tool_type, records::DeploymentMode mode,
                                         const std::optional<std::string>& acting_account) {
  TARNIX_CHECK(conn.execute(kInsertIntents, device_key, target_path, library_skill_id,
                            agent_instance_id, tool_type, mode.as_str(), acting_account));
  return {};
}

DbResult<void> delete_deployment_intent(Connection& conn, std::string_view device_key,
                                        std::string_view owner_user_id,
                                        std::string_view target_path) {
  // The path is bound before the account, the reverse of the function's parameters. Both are
  // string views, so the compiler would not notice a swap.
  TARNIX_CHECK(conn.execute(kDeleteIntent, device_key, target_path, owner_user_id));
  return {};
}

DbResult<std::vector<DbResult<DeploymentIntent>>> list_deployment_intents(
    Connection& conn, std::string_view device_key) {
  TARNIX_TRY(auto stmt, conn.prepare(kListIntents));
  TARNIX_CHECK(stmt.bind(1, device_key));
  std::vector<DbResult<DeploymentIntent>> intents;
  while (true) {
    TARNIX_TRY(const bool row, stmt.step());
    if (!row) break;
    intents.push_back(map_intent(stmt));
    // Reading stops at the first bad row: if the second of three fails, the list holds the first
    // and an error, and the third is never read. The call still succeeds, so callers must check
    // the elements.
    if (!intents.back()) break;
  }
  return intents;
}

}  // namespace tarnix::db::local_management
