// Start-up recovery of journaled library operations that a dead process
// left half done.
//
// An operation that changes files in steps (an ingest, a deployment, a
// relocation into a space, a fork, the retiring of a leftover space entity,
// an overwrite of an entity's content, a removal, the taking of a project
// copy's content into its entity, the swap of a deployment's one target, a
// rehome of deployments and a restore of deployment intents) writes, into
// its journal row's resolution_json while the row is "pending" and before
// its first file change, what it is about to change: the paths it moves or
// places and the hidden working names it will use (note_plan with the
// plan's to_json_text). A migration into spaces notes the plan of each
// relocation before that relocation's move, in place of the one before it
// (which is settled by then). A row still "pending" when the application
// starts belongs to a process that died in the middle (the start-up runs
// before any command can). recover_interrupted_operations then finishes the
// job from that plan: work whose database commit happened is completed
// (what was moved aside is disposed of: deleted when it is the library's,
// else moved to the Trash, placement::dispose), the rest is rolled back
// (content moved back to where it came from, links and copies without
// their row removed, partial copies deleted), and the row is closed
// "completed" or "failed".
//
// Every step is idempotent and leaves a state the next run recognises, so a
// recovery that is itself killed is finished by the next start. A copy is
// never deleted where it is visible: it is first renamed to a hidden working
// name beside it, so that an interruption leaves no half-deleted directory
// in sight. Every file change goes through the given FileSystem; no lock is
// taken here (the caller runs it once, before commands can run).
//
// Each kind of plan is one file pair in this directory (for example
// fork_plan.h/.cpp): the plan's struct, its codec (to_json_text and a
// reader through plan_json's field tables) and its settle step, published
// as a PlanKind and listed on one line in plan_kinds.cpp. A new journaled
// operation adds its own such pair and that line; nothing here changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "db/db.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::recovery {

// Stores `plan_json` as the resolution_json of the pending journal row
// `operation_id` (updated_at now; phase and status unchanged).
db::DbResult<void> note_plan(db::Connection& conn, std::string_view operation_id,
                             const std::string& plan_json);

// Journal text of a row closed by the start-up recovery after its work was
// rolled back, and of a row that recorded no plan.
inline constexpr std::string_view kRolledBackText = "操作因应用退出而中断，启动时已撤销";
inline constexpr std::string_view kInterruptedText = "操作因应用退出而中断";

// Whether the pending journal row `operation_id` holds a plan whose
// operation committed while what it moved aside still stands (its final
// discard failed: a target swap or a removal). The command then leaves the
// row pending, so that the next start deletes what stayed aside and closes
// the row.
db::DbResult<bool> left_for_next_start(db::Connection& conn, std::string_view operation_id,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// Settles every journal row still "pending", oldest first, by the settle
// step of its plan's kind (each kind's header says what it does). A row
// with no plan (the process died before its first file change, or the
// operation records none), or with one that does not read as a plan, is
// closed "failed" with kInterruptedText. A row whose file steps did not all
// succeed stays "pending" for the next start (logged as a warning). Returns
// the number of rows closed, or the database error's text (rows closed
// before it stay closed).
Result<std::size_t> recover_interrupted_operations(db::Connection& conn,
                                                   fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::recovery
