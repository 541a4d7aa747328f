// Reclaim of space entities after sign-in: the command
// reconcile_library_cloud_claims and its two steps.
//
// Space entities (".spaces/<workspaceId>/<slug>" under the library root) can
// outlive the database rows that tie them to cloud skills, and attribution
// is per account while the library is shared. For the signed-in account and
// the cloud workspaces the interface hands in, the command
//   1. collects, under the DbState lock, the relative paths of the space
//      entities of those workspaces that the account has attributed;
//   2. scans, without the lock, every other space entity of those
//      workspaces: its record rebuilt from the directory (content hashed),
//      its local modification time and the account's identity-index claim;
//   3. under the lock again, per entity in its own savepoint: makes sure
//      the entity has a library record (inserted or content-refreshed), and
//      unless the account unbound it, ties it to the cloud skill of the same slug when a baseline
//      can be settled (the account's identity claim, the latest version or an older one with the
//      entity's content hash) with an audit event, and files it into the report; the claim files
//      follow each commit (ClaimBatch).
//      In a lost space nothing of the service is known: an entity the
//      account claimed is tied again exactly as its claim records (base,
//      latest, cloud skill), filed as claimed with matchKind "kept" and its
//      claim file left as it is; any other entity only gets its record.
// It never changes a file of an entity, writes no journal row and mutes no
// watcher path. Workspace ids and entry names are checked as path segments
// (library::space_rel_path) before any path is built from them, so the scan
// never leaves ".spaces/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/db.h"
#include "library/cloud/listing.h"
#include "library/cloud/reclaim_types.h"
#include "library/identity_index.h"
#include "records/model.h"
#include "util/result.h"

namespace tarnix::library::cloud {

using records::LibrarySkillRecord;
using ::tarnix::library::identity_index::IndexClaim;

// One space entity found by the scan.
struct PreparedEntity {
  std::string rel_path;
  // Rebuilt from the directory (library::adopt::build_library_skill_record):
  // a fresh id, the directory name as slug; its content hash is the local
  // hash of the entity.
  LibrarySkillRecord record;
  // The later of the modification times of the directory and its SKILL.md
  // (links followed), RFC 3339 UTC; the record's creation time when neither
  // can be read.
  std::string local_updated_at;
  // The account's identity-index claim on the entity, if readable.
  std::optional<IndexClaim> claim;
  // The account unbound the entity (identity_index::is_unbound): its record
  // is kept or made, but it is neither tied nor offered.
  bool unbound = false;
};

// One scanned workspace.
struct PreparedWorkspace {
  std::string workspace_id;
  CloudWorkspaceType workspace_type;
  std::vector<PreparedEntity> entities;  // in directory-name byte order
  std::unordered_map<std::string, CloudReclaimSkill> skills_by_slug;
  // The names of every skill directory of the space, attributed or not.
  std::unordered_set<std::string> entry_names;
  // A space the account can no longer see (CloudReclaimWorkspace::lost).
  bool lost = false;
};

// True when `slug` is `name` followed by "-" and 8 lowercase hex digits,
// optionally followed by "-" and a number: the slug an upload gives a skill
// whose own slug was already taken in the cloud.
bool is_upload_suffixed_slug(std::string_view slug, std::string_view name);

// What the scan hands to the claiming step.
struct PreparedReconcile {
  std::vector<PreparedWorkspace> workspaces;  // in scan order
  std::vector<CloudReclaimError> errors;      // the scan's failures, in order found
  std::vector<std::string> skipped_workspaces;
};

// The relative paths of the records that the account has attributed and
// that lie under ".spaces/<id>/" of one of the given workspaces (the
// workspace named in the attribution plays no part). Two queries; fails
// with the database error's text.
Result<std::unordered_set<std::string>> collect_attributed_rel_paths(
    db::Connection& conn, std::string_view owner_user_id,
    const std::vector<CloudReclaimWorkspace>& workspaces);

// The error row of a space directory that cannot be listed:
// "无法读取空间目录 {path}: {reason}" (code SpaceDirUnreadable).
Error space_dir_unreadable(const std::string& path, const std::string& reason);

// The scan. Resolves the root canonically ("库目录不可用: {system error}"
// fails the scan), sorts the workspaces by id (stable), and for each:
// refuses an id that library::space_rel_path refuses (error row without
// relPath "非法 workspace_id: {id}"); lists a workspace without a space
// directory in skipped_workspaces; reports a space directory that cannot
// be listed ("无法读取空间目录 {dir}: {system error}"); otherwise takes, in
// name order, each entry whose name is UTF-8, does not begin with "." and
// is a directory holding a regular SKILL.md (links followed): an entry name
// that space_rel_path refuses is an error row with the entry's full path;
// attributed paths are passed over; a record that cannot be rebuilt is an
// error row with the relative path. Touches no database.
Result<PreparedReconcile> prepare_reconcile(const std::filesystem::path& library_root,
                                            std::vector<CloudReclaimWorkspace> workspaces,
                                            const std::unordered_set<std::string>& attributed,
                                            std::string_view owner_user_id);

// The claiming steps commit once per batch of entities, and each commit
// would wait for the disk. What they write (records of directories already on disk, their
// attributions, audit rows) is rebuilt by the next reconcile from the tree
// and the claim files, or offered to the user again, and they move no file,
// so for their length the connection runs with synchronous=NORMAL: in WAL
// mode the database stays consistent and a power cut can only forget the
// last claims. The previous setting is restored when the object ends.
using RelaxedCommits = db::RelaxedCommits;

// The claiming steps' writes in batches: up to `per_commit` entities share
// one transaction, each entity inside its own savepoint, so that a failing
// entity is taken back alone while the others of its batch stay. What an
// entity adds to the report and its claim file wait for its batch's
// commit; the claim files of a batch are written after it, under one index
// lock, their failures ignored. A failed commit (or a transaction the
// database ended on its own) turns every entity of the batch into an error
// row with the database's text, nothing of them written. Runs under the
// caller's DbState lock; the destructor rolls back a batch not finished.
class ClaimBatch {
 public:
  static constexpr std::size_t kEntitiesPerCommit = 250;

  ClaimBatch(db::Connection& conn, std::filesystem::path library_root,
             std::string_view owner_user_id, CloudReclaimReport& report,
             std::size_t per_commit = kEntitiesPerCommit);
  ~ClaimBatch();
  ClaimBatch(const ClaimBatch&) = delete;
  ClaimBatch& operator=(const ClaimBatch&) = delete;

  // Opens the entity's savepoint, and the batch's transaction when none is
  // open. On failure the entity's error row is added: false.
  bool begin_entity(const std::string& rel_path);
  // Adds the error row of an entity that failed before begin_entity; when
  // its failure ended the batch's transaction, the batch is lost as well.
  void entity_error(const std::string& rel_path, Error failure);
  // Takes back what the entity wrote since begin_entity and adds its error
  // row.
  void fail_entity(const std::string& rel_path, Error failure);
  // Keeps what the entity wrote for the batch's commit. After the commit
  // `filed` adds its rows to the report and, when `claimed_record_id` is
  // set, the account's claim file of that record is written. Commits when
  // the batch is full.
  void keep_entity(const std::string& rel_path, std::function<void(CloudReclaimReport&)> filed,
                   std::optional<std::string> claimed_record_id = std::nullopt);
  // Commits the open batch, if any.
  void finish();

 private:
  struct Kept {
    std::string rel_path;
    std::function<void(CloudReclaimReport&)> filed;
    std::optional<std::string> claimed_record_id;
  };
  // Every kept entity of the lost batch becomes an error row.
  void drop_batch(const Error& failure);

  db::Connection& conn_;
  std::filesystem::path root_;
  std::string owner_;
  CloudReclaimReport& report_;
  std::size_t per_commit_;
  std::optional<db::Transaction> tx_;
  std::vector<Kept> kept_;
};

// The claiming step, under the caller's DbState lock: every entity of the
// scan in order, filed into the report (see the header comment) through a
// ClaimBatch. Never fails as a whole; every failure is an error row of the
// entity and leaves nothing of it written. `library_root` as registered
// (claim files are written below it).
CloudReclaimReport apply_prepared(db::Connection& conn, const std::filesystem::path& library_root,
                                  std::string_view owner_user_id, PreparedReconcile prepared);

// Writes an entity's library record inside the caller's transaction:
// `is_new` inserts `rebuilt` ("写入库记录失败: {db error}"); otherwise, when
// the stored `record`'s content hash differs from `local_hash`, sets its
// title, description, version and manifest from `rebuilt` and its content
// hash to `local_hash` ("刷新库内容失败: {db error}"), keeping every display
// value, icon, tag, slug, path and creation time; else writes nothing.
Result<void> persist_record(db::Connection& conn, const LibrarySkillRecord& record,
                            const LibrarySkillRecord& rebuilt, bool is_new,
                            std::string_view local_hash);

// Writes the account's attribution of `record` inside the caller's
// transaction: the shared attribution upsert with `base` as base and latest
// ("写入归属指针失败: {db error}"), then `latest` as the latest cloud version
// ("写入云端版本观察失败: {db error}"), then the listing applied in fill mode
// (its error text unchanged). When the baseline is an older version with a
// display number, the listing's version is replaced by that number. Does
// not touch the identity index.
Result<void> write_claim(db::Connection& conn, const LibrarySkillRecord& record,
                         std::string_view owner_user_id, std::string_view workspace_id,
                         CloudWorkspaceType workspace_type, std::string_view cloud_skill_id,
                         const CloudVersionRef& base, const CloudVersionRef& latest,
                         const std::optional<CloudSkillListing>& listing);

// The candidate row of an entity for a cloud skill.
CloudClaimCandidate candidate(const LibrarySkillRecord& record, const LibrarySkillRecord& rebuilt,
                              std::string_view local_hash, std::string_view local_updated_at,
                              std::string_view workspace_id, CloudWorkspaceType workspace_type,
                              const CloudReclaimSkill& skill);

// Records the audit event "library_cloud_link_recovered" of a claimed
// entity (metadata cloudSkillId, matchKind, relPath, versionId,
// workspaceId). Its failure is ignored.
void record_link_recovered(db::Connection& conn, const LibrarySkillRecord& record,
                           std::string_view cloud_skill_id, std::string_view match_kind,
                           std::string_view version_id, std::string_view workspace_id);

// The whole command: the attributed set under the lock (Access::Read), the
// scan on the blocking pool without it, the claiming step under the lock
// again (Access::Change). Fails only with the lock's text, the database
// error of the attributed set, the scan's "库目录不可用: {}", or the text of
// a scan task that ended abnormally.
Result<CloudReclaimReport> reconcile_library_cloud_claims(
    db::DbState& state, const std::filesystem::path& library_root, std::string_view owner_user_id,
    std::vector<CloudReclaimWorkspace> workspaces);

}  // namespace tarnix::library::cloud
