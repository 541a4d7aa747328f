// Start-up recovery of journaled library operations that a dead process
// left half done.
//
// An ingest, a deployment, a relocation into a space, a fork, the retiring
// of a leftover space entity, an overwrite of an entity's content, a
// removal, the taking of a project copy's content into its entity, the
// swap of a deployment's one target, a rehome of deployments and a restore
// of deployment intents write, into their journal row's
// resolution_json while the row is "pending" and before their first file
// change, what they are about to change: the paths they move or place and
// the hidden working names they will use (note_plan). A migration into
// spaces notes the plan of each relocation before that relocation's move,
// in place of the one before it (which is settled by then). A row still
// "pending" when the application starts belongs to a process that died in
// the middle (the start-up runs before any
// command can). recover_interrupted_operations then finishes the job from
// that plan: work whose database commit happened is completed (what was
// moved aside is disposed of: deleted when it is the library's, else moved
// to the Trash, deploy::dispose), the rest is rolled back (content moved back to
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
#include "records/model.h"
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

// What a removal moves aside (commands/deployments/remove.h): the
// entries it moves, each with the hidden name drawn for it before the first
// move, in the order of moving (deployment targets, then the entity
// directory). The commit is the deletion of deployment row `deployment_id`
// when one is named (a single deployment's removal), else of library record
// `library_skill_id` (an entity's removal).
struct RemovalPlan {
  std::string library_skill_id;
  std::optional<std::string> deployment_id;
  std::vector<deploy::StagedPath> staged;
  // Content hashes the library can write again (the rows' deployed hashes,
  // the record's): a staged entry holding one of them and nothing outside
  // its manifest is deleted once the removal committed; anything else but a
  // link goes to the Trash (deploy::dispose).
  std::vector<std::string> library_hashes;

  bool operator==(const RemovalPlan&) const = default;
};

// What taking a project copy's content into a library entity changes (the
// pull and the "keep_target" resolution, commands/project/project_sync.h):
// the entity directory is moved to `snapshot`, the project files are
// installed at `entity` (staged under ".tarnix-staging", which every start
// empties), then the record and the deployment row change in one
// transaction. The commit is the record's content_hash becoming
// `pulled_hash`.
struct EntityPullPlan {
  std::string record_id;
  std::string pulled_hash;
  std::filesystem::path entity;    // the entity directory
  std::filesystem::path snapshot;  // its former content while the pull runs
  // After the commit the snapshot stays where it is, recorded as a download
  // snapshot (the cloud update), instead of being discarded; the commit is
  // then a local_download_snapshots row naming `snapshot`.
  bool keep_snapshot = false;

  bool operator==(const EntityPullPlan&) const = default;
};

// What a mode switch, a link repair or a replaced-link resolution changes at
// the one target of deployment row `deployment_id`: the old target is moved
// aside to `aside` (none when nothing stood at the target), then the new
// link or copy is made at `target`. The commit is the update of that row
// (set_deployment_mode): it counts as made once the row no longer reads as
// `row_before` (deployment_row_state before the change). An update that
// left every such field as it was (the row already healthy with that hash,
// written within the same second) counts as not made: the swap is rolled
// back, which can leave the row's health stale but loses nothing.
struct TargetSwapPlan {
  std::string library_skill_id;
  std::string deployment_id;
  std::filesystem::path target;
  std::optional<std::filesystem::path> aside;
  // After the commit the old target stays aside for the user.
  bool keep_aside = false;
  std::string row_before;
  // Content hashes the library can write again at the target: an old
  // target holding one of them (and nothing outside its manifest) is
  // deleted after the commit, anything else but a link goes to the Trash.
  std::vector<std::string> library_hashes;

  bool operator==(const TargetSwapPlan&) const = default;
};

// The fields of a deployment row that set_deployment_mode rewrites (mode,
// deployed hash, health, fallback reason, last error and both times), as
// one text. Never fails.
std::string deployment_row_state(const model::DeploymentRecord& row);

// A leftover space entity taken aside so that another entity can land in
// its place. Its directory is renamed from `target` to `staged` (beside it)
// and its record's rel_path from `rel_path` to `staged_rel_path` (updated_at
// kept). The commit is another record taking `rel_path`.
struct RetirePlan {
  std::string record_id;
  std::string rel_path;
  std::string staged_rel_path;
  std::filesystem::path target;
  std::filesystem::path staged;

  bool operator==(const RetirePlan&) const = default;
};

// The content of the entity `record_id` at `target` replaced by a two-phase
// replace (deploy::two_phase_replace_named with `names`). `carried` lists
// what the old directory holds outside its manifest (relative paths,
// deploy::entries_outside_manifest), carried into the new content. The
// commit is the new content at the target; its hash is `content_hash`.
// With `deployment_id` the target is that copy deployment of the entity,
// not the entity: the commit is recorded in that row (health "ok",
// deployed hash `content_hash`), the record is left alone.
struct OverwritePlan {
  std::string record_id;
  std::filesystem::path target;
  deploy::ReplaceNames names;
  std::vector<std::filesystem::path> carried;
  std::string content_hash;
  std::optional<std::string> deployment_id;
  // The old target stays at names.backup for the user
  // (deploy::two_phase_replace_keeping_old) instead of being deleted.
  bool keep_backup = false;
  // When given, the old target is disposed of as deploy::dispose judges it
  // against these hashes (the Trash for what is not the library's) instead
  // of being deleted.
  std::vector<std::string> library_hashes;

  bool operator==(const OverwritePlan&) const = default;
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
std::string to_json_text(const RemovalPlan& plan);
std::string to_json_text(const EntityPullPlan& plan);
std::string to_json_text(const TargetSwapPlan& plan);
std::string to_json_text(const RetirePlan& plan);
std::string to_json_text(const OverwritePlan& plan);
std::string to_json_text(const ReplacePlan& plan);

// Whether working entries of a replacement stand beside one of the plan's
// targets: a new placement not renamed into place (kRehomeNewPrefix) or an
// old target moved aside (kRehomePrefix), as a failed discard after the
// commit or a failed rollback leaves them. A journal row whose replacement
// left such entries is kept "pending" for the start-up to settle. Reads
// only.
bool has_replace_leftovers(const ReplacePlan& plan, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Whether the pending journal row `operation_id` holds a target swap or a
// removal that committed while what it moved aside still stands (its final
// discard failed). The command then leaves the row pending, so that the
// next start deletes what stayed aside and closes the row.
db::DbResult<bool> left_for_next_start(db::Connection& conn, std::string_view operation_id,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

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
//    aside are disposed of (deleted when they hold just the entity's
//    content), the moved source kept aside is deleted, and the row closed
//    "completed" (phase "completed", library_skill_id set). Otherwise every
//    link or copy placed at a member's place is removed and the member put
//    back, the primary returns to its place (a partial copy is deleted, the
//    source kept aside across volumes renamed back, or the entity renamed
//    back within one volume), a copied entity is discarded, the space
//    directories made are removed when empty, and the row is closed
//    "failed" with kRolledBackText;
//  - a deployment plan: for each target with a row of the skill, what was
//    moved aside is disposed of (deleted when it is a link or holds just the
//    entity's recorded content); for each without, what the operation placed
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
//  - a removal plan: when the removal committed (its deployment row, or
//    without one its library record, is gone), every staged entry still
//    there is disposed of (deploy::dispose with the plan's library_hashes)
//    and the row closed "completed"; otherwise every staged
//    entry still there is renamed back to its place, newest first (one
//    whose place is taken meanwhile stays, logged as an error), and the
//    row closed "failed" with kRolledBackText;
//  - an entity pull plan: when the record's content hash is the pulled
//    one, the snapshot is deleted (kept with keep_snapshot) and the row
//    closed "completed".
//    Otherwise, when the snapshot exists, what stands at the entity (the
//    installed project content) is withdrawn and the snapshot renamed back
//    onto the entity, and the row is closed "failed" with kRolledBackText
//    (an entity never moved stays as it is);
//  - a target swap plan: a ".tarnix-copy-{uuid}" staging beside the target
//    goes; when the row was updated, the old target kept aside is disposed
//    of (unless keep_aside; deploy::dispose with the plan's library_hashes)
//    and the row closed "completed". Otherwise, when
//    the old target is aside, what stands at the target is withdrawn and
//    the old target moved back; when nothing stood there, what stands
//    there now is withdrawn; an old target not yet moved is left alone; the
//    row is closed "failed" with kRolledBackText;
//  - a retire plan (settled after the landing's own row, which is older):
//    when another record holds rel_path, the leftover's record is deleted
//    and its directory kept aside is deleted, and the row closed
//    "completed"; otherwise the directory is renamed back to the target
//    once nothing stands there, the record's rel_path set back (updated_at
//    kept), and the row closed "failed" with kRolledBackText;
//  - an overwrite plan: when the target is missing, the backup is renamed
//    back onto it; when the target and the backup both stand, the new
//    content is in place: what `carried` names and is still in the backup
//    is carried into it (deploy::carry_entries) and the backup deleted
//    (kept with keep_backup). The staging directory goes in every case.
//    When the target then holds the new content (its manifest hash is the
//    plan's), the record gets that hash and manifest if it holds another
//    (with deployment_id: that deployment row, when it still exists, gets
//    health "ok" and that deployed hash), and the row is closed
//    "completed"; otherwise "failed" with kRolledBackText;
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
