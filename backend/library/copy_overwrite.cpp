#include "library/copy_overwrite.h"

#include <string>
#include <utility>

#include "db/db.h"
#include "db/local_management/operations.h"
#include "library/journal.h"
#include "library/recovery/journal.h"
#include "library/recovery/overwrite_plan.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace deploy = ::tarnix::library::deploy;
namespace recovery = ::tarnix::library::recovery;

namespace {

constexpr std::string_view kCopyOverwriteLogTarget = "tarnix_lib::commands::base";

bool stands(const fs::path& path, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(path);
  return !status || status->exists();  // unreadable: counted as standing
}

}  // namespace

Result<void> overwrite_copy_journaled(db::Connection& conn, const CopyOverwrite& overwrite,
                                      const CommitCopy& commit, fs_seam::FileSystem& fs) {
  const fs::path target(overwrite.row.target_path);
  TARNIX_TRY(deploy::ReplaceNames names, deploy::draw_overwrite_names(target));
  if (overwrite.keep_old_at) names.backup = *overwrite.keep_old_at;

  recovery::OverwritePlan plan;
  plan.record_id = overwrite.row.library_skill_id;
  plan.target = target;
  plan.names = names;
  plan.content_hash = overwrite.manifest.content_hash;
  plan.deployment_id = overwrite.row.id;
  plan.keep_backup = overwrite.keep_old_at.has_value();
  // The old copy is the library's to delete only while it holds what was
  // deployed there or the library's content; edits go to the Trash.
  if (!plan.keep_backup) {
    plan.library_hashes.push_back(overwrite.manifest.content_hash);
    if (!overwrite.row.deployed_hash.empty() &&
        overwrite.row.deployed_hash != overwrite.manifest.content_hash) {
      plan.library_hashes.push_back(overwrite.row.deployed_hash);
    }
  }
  // What the old copy holds outside its manifest is judged before anything
  // moves, as the replace itself does.
  if (auto status = fs.lstat(target); status && status->is_directory()) {
    auto outside = deploy::entries_outside_manifest(target, fs);
    if (!outside) return Err(outside.error().with_context("保留清单外内容失败，已清理临时目录: "));
    plan.carried = std::move(*outside);
  }

  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(overwrite.operation_type);
  operation.phase = std::string(kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.library_skill_id = overwrite.row.library_skill_id;
  operation.source_path = utf8::lossy(overwrite.entity_dir.native());
  operation.target_path = overwrite.row.target_path;
  operation.source_hash = overwrite.manifest.content_hash;
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));
  if (auto noted = recovery::note_plan(conn, operation_id, recovery::to_json_text(plan)); !noted) {
    return Err(close_library_operation_failure(conn, operation_id, noted.error().to_error()));
  }

  auto replaced =
      plan.keep_backup
          ? deploy::two_phase_replace_keeping_old(target, names, overwrite.manifest.files,
                                                  overwrite.contents, fs)
          : deploy::two_phase_replace_named(target, names, overwrite.manifest.files,
                                            overwrite.contents, fs, &plan.library_hashes);
  // A failed replace puts the old copy back; a working entry still standing
  // means it could not finish that.
  if (!replaced && (stands(names.staging, fs) || stands(names.backup, fs))) {
    // The replace could not clean up after itself: the start-up settles what
    // it left from the plan.
    log::warn(kCopyOverwriteLogTarget, "副本覆盖未能收尾，留待下次启动处理: {}",
              overwrite.row.target_path);
    return replaced;
  }
  Result<void> outcome = replaced ? commit() : std::move(replaced);
  return finish_library_operation(conn, operation_id, std::move(outcome), kPhaseCompleted);
}

}  // namespace tarnix::library
