// Start-up recovery of journaled library operations that a dead process
// left half done.
//
// An ingest, a deployment, a relocation into a space, a fork, a rehome of
// deployments or a restore of deployment intents writes, into
// its journal row's resolution_json while the row is "pending" and before
// its first file change, what it is about to change: the paths it moves or
// places and the hidden working names it will use (note_plan). A migration
// into spaces notes the plan of each relocation before that relocation's
// move, in place of the one before it (which is settled by then). A row still "pending" when the
// application starts belongs to a process that died in the middle (the start-up runs before any
// command can). recover_interrupted_operations then finishes the job from
// that plan: work whose database commit happened is completed (what was
// moved aside is deleted), the rest is rolled back (content moved back to
// where it came from, links and copies without their row removed, partial
// copies deleted), and the row is closed "completed" or "failed".
//
// Every step is idempotent and leaves a state the next run recognises, so a
// recovery that is itself killed is finished by the next start. A copy is
// never deleted where it is visible: it is first renamed to a hidden working
// name beside it, so that an interruption leaves no half-deleted directory
// in sight. Every file change goes through the given FileSystem; no lock is
// taken here (the caller runs it once, before commands can run).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "library/deploy/mechanics.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::recovery {

// What an ingest changes. The commit is the insertion of library record
// `record_id` (with its deployment rows, in one transaction).
struct IngestPlan {
  std::string record_id;
  std::filesystem::path entity;   // the new entity directory
  std::filesystem::path primary;  // the selected directory placed as the entity
  bool primary_moved = false;     // moved there (agent), else copied (project)
  // Working names of moving the primary (drawn with draw_move_names); the
  // incoming name also hides the entity while it is discarded.
  deploy::MoveNames move;
  // Directories the placement creates, deepest first; removed again when
  // empty on rollback.
  std::vector<std::filesystem::path> created_dirs;
  // Agent directories with the primary's content, each moved aside beside
  // itself under kDeployOldPrefix and replaced by a link to the entity.
  std::vector<std::filesystem::path> members;

  bool operator==(const IngestPlan&) const = default;
};

// One deployment target of a deployment. The commit is a skill_deployments
// row of the skill at the target.
struct PlacementPlan {
  std::filesystem::path target;
  // Whether anything stood at the target before. When nothing did, whatever
  // stands there without a row was made by the operation; an old target is
  // moved aside beside it under kDeployOldPrefix before the new one is made.
  bool existed = false;
  // Directories created for the target, outermost first.
  std::vector<std::filesystem::path> made_dirs;

  bool operator==(const PlacementPlan&) const = default;
};

struct DeployPlan {
  std::string library_skill_id;
  std::vector<PlacementPlan> placements;

  bool operator==(const DeployPlan&) const = default;
};

// What a relocation into a space changes (library/space_migrate.h). The
// commit is the record's rel_path becoming `new_rel_path`.
struct RelocatePlan {
  std::string record_id;
  std::string new_rel_path;
  std::filesystem::path source;  // the entity directory before the move
  std::filesystem::path target;  // the entity directory after it
  // Working names of the move (drawn with draw_move_names): across volumes
  // the copy is made at `incoming` and the source kept at `source_aside`
  // until the commit is settled.
  deploy::MoveNames move;
  // Directories the move creates above the target, deepest first; removed
  // again when empty on rollback.
  std::vector<std::filesystem::path> created_dirs;
  // The relocation is the first step of a fork, which noted no plan of its
  // own yet: even committed, the operation did not complete.
  bool fork_follows = false;

  bool operator==(const RelocatePlan&) const = default;
};

// What a fork into a space changes. The commit is the insertion of the new
// record `record_id`.
struct ForkPlan {
  std::string record_id;
  std::string source_id;
  std::filesystem::path source;    // the source entity directory
  std::filesystem::path target;    // the copy's directory
  std::filesystem::path incoming;  // the copy while it is made, beside the target
  // Directories the copy creates above the target, deepest first.
  std::vector<std::filesystem::path> created_dirs;

  bool operator==(const ForkPlan&) const = default;
};

// One target that library::deployment_ledger::replace_deployment_with_policy
// may replace (the rehome of deployments and the restore of deployment
// intents): the new placement is built beside it under kRehomeNewPrefix,
// the old target moved aside under kRehomePrefix. The commit is a row of
// `library_skill_id` at the target other than `displaced_id`.
struct ReplaceTarget {
  std::filesystem::path target;
  std::string library_skill_id;
  // The row at the target before the replacement, if any.
  std::optional<std::string> displaced_id;
  // Whether anything stood at the target before.
  bool existed = false;

  bool operator==(const ReplaceTarget&) const = default;
};

struct ReplacePlan {
  std::vector<ReplaceTarget> targets;

  bool operator==(const ReplacePlan&) const = default;
};

// The plan as the JSON text stored in resolution_json. Paths that are not
// valid UTF-8 are stored by their bytes. Never fails.
std::string to_json_text(const IngestPlan& plan);
std::string to_json_text(const DeployPlan& plan);
std::string to_json_text(const RelocatePlan& plan);
std::string to_json_text(const ForkPlan& plan);
std::string to_json_text(const ReplacePlan& plan);

// Whether working entries of a replacement stand beside one of the plan's
// targets: a new placement not renamed into place (kRehomeNewPrefix) or an
// old target moved aside (kRehomePrefix), as a failed discard after the
// commit or a failed rollback leaves them. A journal row whose replacement
// left such entries is kept "pending" for the start-up to settle. Reads
// only.
bool has_replace_leftovers(const ReplacePlan& plan, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Stores `plan_json` as the resolution_json of the pending journal row
// `operation_id` (updated_at now; phase and status unchanged).
db::DbResult<void> note_plan(db::Connection& conn, std::string_view operation_id,
                             const std::string& plan_json);

// Journal text of a row closed by the start-up recovery after its work was
// rolled back, and of a row that recorded no plan.
inline constexpr std::string_view kRolledBackText = "操作因应用退出而中断，启动时已撤销";
inline constexpr std::string_view kInterruptedText = "操作因应用退出而中断";

// Settles every journal row still "pending", oldest first:
//  - an ingest plan: when its record exists, the agent directories moved
//    aside and the moved source kept aside are deleted and the row closed
//    "completed" (phase "completed", library_skill_id set). Otherwise every
//    link or copy placed at a member's place is removed and the member put
//    back, the primary returns to its place (a partial copy is deleted, the
//    source kept aside across volumes renamed back, or the entity renamed
//    back within one volume), a copied entity is discarded, the space
//    directories made are removed when empty, and the row is closed
//    "failed" with kRolledBackText;
//  - a deployment plan: for each target with a row of the skill, what was
//    moved aside is deleted; for each without, what the operation placed
//    there is removed, the old target put back and the directories made
//    removed when empty. The row is closed "completed" when every target
//    has its row, else "failed" with kRolledBackText. Hidden two-phase
//    staging directories (".tarnix-copy-{uuid}") beside the targets go in
//    both cases;
//  - a relocation plan: when the record's rel_path is the new one, the
//    source kept aside (across volumes) is deleted, the link deployments
//    the relocation had moved aside are put back and every link deployment
//    re-pointed at the new directory (relink_symlink_deployments), and the
//    row closed "completed" (with fork_follows "failed" with
//    kInterruptedText: the fork never began). Otherwise the partial copy
//    goes, the directory returns to the record's place (the source kept
//    aside renamed back and the copy at the target removed, or the target
//    renamed back within one volume), the space directories made are
//    removed when empty, and the row is closed "failed" with
//    kRolledBackText;
//  - a fork plan: when the new record exists, the row is closed
//    "completed" and nothing is removed; otherwise the hidden copy, or the
//    copy renamed into place without its record, is removed with the space
//    directories made when empty, and the row closed "failed" with
//    kRolledBackText;
//  - a replacement plan: for each target, a new placement still under its
//    hidden name beside it goes; with its committed row (see ReplaceTarget)
//    the old target moved aside is deleted; without, what stands at the
//    target is removed and the old target put back, or, when nothing stood
//    there before, what the replacement placed there is removed. Closed
//    "completed" when every target has its committed row, else "failed"
//    with kRolledBackText;
//  - no plan (the process died before its first file change, or the
//    operation records none): closed "failed" with kInterruptedText.
// A row whose file steps did not all succeed stays "pending" for the next
// start (logged as a warning). Returns the number of rows closed, or the
// database error's text (rows closed before it stay closed).
Result<std::size_t> recover_interrupted_operations(db::Connection& conn,
                                                   fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::recovery
