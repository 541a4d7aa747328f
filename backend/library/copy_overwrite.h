// Writing the library's content over a copy deployment (an agent's or a
// project's copy) under a journal row, so that a process killed in the
// middle never leaves the copy half written or its working entries behind.
//
// The overwrite is a two-phase replace beside the copy
// (library::deploy::two_phase_replace_named): the new content is written
// under ".tarnix-copy-{uuid}", the old copy renamed to
// ".tarnix-copy-backup-{uuid}" (or to the caller's visible name when it is
// kept), the new content renamed into place, what the old copy held outside
// its manifest (.git, node_modules) carried into it, and the old copy
// deleted when it holds what was deployed there or the library's content,
// else moved to the Trash (or kept). Before the first file change the journal row holds the
// plan (library::recovery::OverwritePlan with the deployment's id), so that
// the start-up recovery puts the old copy back when the new content never
// landed, and otherwise finishes the job: it carries what is left, deletes
// the old copy and records the new content in the deployment row.
//
// Runs on the caller's connection under the DbState lock; the checks of the
// target (guard) and the watcher mute are the caller's, done before. Every
// file change goes through `fs`.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "db/sqlite.h"
#include "library/deploy/mechanics.h"
#include "records/manifest_types.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library {

struct CopyOverwrite {
  // The journal row's operation type.
  std::string_view operation_type;
  // The copy deployment; its target_path is the copy.
  const tarnix::records::DeploymentRecord& row;
  // The entity the content comes from (the row's source_path).
  std::filesystem::path entity_dir;
  const records::SkillManifest& manifest;
  const tarnix::library::deploy::FileContents& contents;
  // Where the old copy stays, for the user, instead of being deleted: a
  // sibling of the copy that does not exist yet.
  std::optional<std::filesystem::path> keep_old_at;
};

// Records the new content once it stands at the copy (the row update);
// its failure is the overwrite's answer, the new content staying.
using CommitCopy = std::function<Result<void>()>;

// Opens a journal row (`operation_type`, phase "started", status "pending",
// the row's library skill id, source_path the entity directory, target_path
// the copy, source_hash the new content's hash), notes the plan, replaces
// the copy (two_phase_replace_named, or two_phase_replace_keeping_old with
// keep_old_at), runs `commit`, and closes the row with the outcome
// (finish_library_operation, success phase "completed"). Answers the first
// failure's text: the journal's database text, the replace's texts (the old
// copy back in place), or commit's. When a failed replace left a working
// entry of its own (or the kept old copy) behind, the row stays "pending"
// for the start-up to settle.
Result<void> overwrite_copy_journaled(db::Connection& conn, const CopyOverwrite& overwrite,
                                      const CommitCopy& commit, fs_seam::FileSystem& fs);

}  // namespace tarnix::library
