/*
 * Closes the journal record of a library operation as completed or failed, and turns a deployment
 * alignment result into its JSON object. The success closer returns text only when the journal
 * write fails, while the failure closer returns an error text in either case.
 */
#include "commands/library/journal.h"

#include "db/db.h"
#include "db/local_management.h"

namespace tarnix::commands::library::base {

namespace lm = db::local_management;

std::optional<std::string> close_library_operation_success(db::Connection& conn,
                                                           std::string_view operation_id,
                                                           std::string_view success_phase) {
  auto written = lm::update_library_operation(conn, operation_id, success_phase,
                                              lm::LibraryOperationStatus::Completed, std::nullopt,
                                              std::nullopt);
  // An empty optional means the record was written. Text here is a notice beside an operation that
  // did complete, not a failure of the operation.
  if (written) return std::nullopt;
  return "操作已完成，但无法写入操作记录: " + written.error().display();
}

std::string close_library_operation_failure(db::Connection& conn, std::string_view operation_id,
                                            std::string error) {
  auto written = lm::update_library_operation(
      conn, operation_id, "failed", lm::LibraryOperationStatus::Failed, error, std::nullopt);
  // The operation's own error stays in front, so a failed journal write is added to it and never
  // hides it.
  if (written) return error;
  return error + "; 且失败操作记录写入失败: " + written.error().display();
}

}  // namespace tarnix::commands::library::base

namespace tarnix::commands::library::ingest {

void to_json(ipc::Json& out, const DeploymentAlignResult& result) {
  out = ipc::Json::object();
  out["targetKind"] = result.target_kind.as_str();
  // An absent optional becomes null instead of a left-out key, so readers find the same keys in
  // each object.
  out["targetInstanceId"] =
      result.target_instance_id ? ipc::Json(*result.target_instance_id) : ipc::Json(nullptr);
  out["targetProjectRoot"] =
      result.target_project_root ? ipc::Json(*result.target_project_root) : ipc::Json(nullptr);
  out["deploymentId"] = result.deployment_id;
  out["targetPath"] = result.target_path;
  out["success"] = result.success;
  out["error"] = result.error ? ipc::Json(*result.error) : ipc::Json(nullptr);
}

}  // namespace tarnix::commands::library::ingest
