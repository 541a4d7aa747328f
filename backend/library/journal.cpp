/*
 * Writes the final state of an operation row and turns a failed write into the message the command
 * answers. finish_library_operation picks one of the two functions by the command's outcome.
 */
#include "library/journal.h"

#include "db/db.h"
#include "db/local_management/operations.h"

namespace tarnix::library {

namespace lm = db::local_management;

std::optional<std::string> close_library_operation_success(db::Connection& conn,
                                                           std::string_view operation_id,
                                                           std::string_view success_phase) {
  auto written = lm::update_library_operation(conn, operation_id, success_phase,
                                              lm::LibraryOperationStatus::Completed, std::nullopt,
                                              std::nullopt);
  // An empty optional means success here; a returned string is the failure that
  // finish_library_operation wraps in Err.
  if (written) return std::nullopt;
  return "操作已完成，但无法写入操作记录: " + written.error().to_error().text();
}

Error close_library_operation_failure(db::Connection& conn, std::string_view operation_id,
                                      Error error) {
  auto written = lm::update_library_operation(
      conn, operation_id, "failed", lm::LibraryOperationStatus::Failed, error.text(), std::nullopt);
  if (written) return error;
  // The command's own failure text stays first, with the database failure appended to it.
  return error.with_text(error.text() +
                         "; 且失败操作记录写入失败: " + written.error().to_error().text());
}

}  // namespace tarnix::library
