#include "library/ingest_operation.h"

#include <optional>
#include <utility>

#include "db/db.h"
#include "db/local_management/operations.h"
#include "db/local_management/scan_state.h"
#include "library/journal.h"
#include "library/recovery/journal.h"

namespace tarnix::library::ingest {

namespace {

namespace lm = db::local_management;
namespace recovery = ::tarnix::library::recovery;

}  // namespace

Result<IngestResult> ingest_into_library(db::Connection& conn,
                                         const std::filesystem::path& library_root,
                                         const std::vector<std::string>& paths,
                                         const std::vector<records::AgentDetection>& agents,
                                         const std::map<std::string, std::string>& project_roots,
                                         const IngestOverrides& overrides,
                                         std::string_view workspace_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto scan_state, db::to_result(lm::load_scan_state(conn)));

  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpLibraryIngest);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  if (!paths.empty()) operation.source_path = paths.front();
  // The row and the plan below are made durable by one commit: until the
  // plan is written nothing has changed that the row would have to settle.
  std::optional<db::Transaction> opening;
  if (auto begun = db::Transaction::begin(conn); begun) {
    opening.emplace(std::move(*begun));
  } else {
    return Err(db::DbError(begun.error()).to_error());
  }
  TARNIX_TRY(std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));

  // What the ingest is about to change goes into the row first, so that a
  // start-up after a crash can finish or undo it (library/recovery/journal.h).
  const auto record_plan = [&](const recovery::IngestPlan& plan) -> Result<void> {
    TARNIX_CHECK(
        db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan))));
    auto committed = opening->commit();
    opening.reset();
    if (!committed) return Err(db::DbError(committed.error()).to_error());
    return Ok();
  };
  // The ingest's bookkeeping after its commit is left open for the row's
  // closing below.
  std::optional<db::Transaction> closing;
  auto outcome =
      ingest_skill_group(conn, library_root, paths, agents, scan_state.last_scan_paths,
                         project_roots, overrides, workspace_id, fs, record_plan, &closing);
  // The row is closed and tied to the new skill with one commit (a tie that
  // fails leaves the row closed). Should that commit fail, the row stays
  // pending and the next start settles it. An ingest that ended before its
  // plan was written closes the row in the commit that opens it. After a
  // successful ingest the closing commit does not wait for the disk (see
  // ingest_skill_group): the skill is durable, the row settled again.
  if (opening) {
    closing.emplace(std::move(*opening));
    opening.reset();
  } else if (outcome && !closing) {
    if (auto begun = db::Transaction::begin_relaxed(conn)) closing.emplace(std::move(*begun));
  }
  auto finished = library::finish_library_operation(conn, operation_id, std::move(outcome),
                                                    library::kPhaseCompleted);
  if (!finished) {
    if (closing) (void)closing->commit();
    return finished;
  }
  IngestResult result = std::move(*finished);

  auto tied = lm::set_library_operation_skill(conn, operation_id, result.library_skill_id);
  if (closing) {
    if (auto committed = closing->commit(); !committed && tied) {
      tied = tl::unexpected(db::DbError(committed.error()));
    }
  }
  if (!tied) return Err(tied.error().to_error().with_context("入库已完成，但无法补写操作归属: "));
  return result;
}

}  // namespace tarnix::library::ingest
