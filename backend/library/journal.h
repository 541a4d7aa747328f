// The library operation journal: rows of `library_operations`.
//
// A command that changes the library or its deployments opens a journal row
// (db::local_management::insert_library_operation: phase "started", status
// "pending") before it touches the file system, does its work, and closes
// the row with finish_library_operation. The ingest and the deployment
// commands also store, while the row is pending, what they are about to
// change (library/recovery/journal.h); a row left open by a crash stays "pending"
// until the next start-up settles it from that record.
//
// Also defines DeploymentAlignResult, the per-target outcome record that the
// deployment commands answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library {

// Operation types of the journaled commands.
inline constexpr std::string_view kOpLibraryRemove = "library_remove";
inline constexpr std::string_view kOpLibraryUninstall = "library_uninstall";
inline constexpr std::string_view kOpLibraryLinkRepair = "library_link_repair";
inline constexpr std::string_view kOpLibraryModeSwitch = "library_mode_switch";
inline constexpr std::string_view kOpLibraryDeploy = "library_deploy";
inline constexpr std::string_view kOpLibraryLinkReplacedResolution =
    "library_link_replaced_resolution";
inline constexpr std::string_view kOpLibraryIngest = "library_ingest";
inline constexpr std::string_view kOpCloudInstall = "cloud_install";
inline constexpr std::string_view kOpCloudUpdate = "cloud_update";
inline constexpr std::string_view kOpLibrarySpaceDetach = "library_space_detach";
// The library view's rewrite of a copy deployment that is behind
// (library/view/view.h).
inline constexpr std::string_view kOpLibraryCopyRefresh = "library_copy_refresh";
// The uninstall command's removal of skill directories (library/skills.h).
inline constexpr std::string_view kOpSkillsUninstall = "skills_uninstall";
// A plain copy into agents' and projects' skills directories
// (library/plain_copy.h).
inline constexpr std::string_view kOpPlainCopy = "plain_copy";

// Phase of a freshly opened row, and the two success phases commands close with.
inline constexpr std::string_view kPhaseStarted = "started";
inline constexpr std::string_view kPhaseCompleted = "completed";
inline constexpr std::string_view kPhaseDatabaseCommitted = "database_committed";

// Closes the row after success: phase `success_phase`, status "completed",
// last_error and resolution_json NULL, updated_at now. Answers nullopt when
// written (also when no row has this id), otherwise the text to answer in
// place of the result: "操作已完成，但无法写入操作记录: {database error}".
std::optional<std::string> close_library_operation_success(db::Connection& conn,
                                                           std::string_view operation_id,
                                                           std::string_view success_phase);

// Closes the row after a failure: phase and status "failed", last_error
// `error`, resolution_json NULL, updated_at now. Answers the text to return:
// `error` unchanged when written, otherwise
// "{error}; 且失败操作记录写入失败: {database error}".
Error close_library_operation_failure(db::Connection& conn, std::string_view operation_id,
                                      Error error);

// Closes journal row `operation_id` with the command's outcome and answers
// it: the value unchanged when the row was written, the command's error
// unchanged when its failure was written; a failed write turns the answer
// into the error texts of the two functions above (the file and database
// changes of a succeeded operation stay). Runs on the connection the command
// holds under the DbState lock; takes no lock and opens no transaction.
template <class T>
Result<T> finish_library_operation(db::Connection& conn, std::string_view operation_id,
                                   Result<T> outcome, std::string_view success_phase) {
  if (outcome) {
    if (auto failed = close_library_operation_success(conn, operation_id, success_phase)) {
      return Err(std::move(*failed));
    }
    return outcome;
  }
  return Err(close_library_operation_failure(conn, operation_id, std::move(outcome).error()));
}

}  // namespace tarnix::library
