// The identity index: a file-based record of cloud attribution kept inside
// the library root, beside the database, so that a space entity whose
// attribution row is lost can be tied to its cloud skill again.
//
// For every space entity ".spaces/<workspaceId>/<slug>" that at least one
// account has attributed, one claim file
//
//   <library root>/.tarnix-index/claims/<workspaceId>/<slug>.json
//
// holds one claim per account, repeating that account's attribution row.
// Flat entities never have a claim file.
//
// File form as written: one JSON object {"schemaVersion": 1, "relPath",
// "claims"}, each claim with the eleven keys of IndexClaim in their order,
// "listingHash" always present (null when absent); two blanks of indentation
// per level, non-ASCII written as UTF-8, no line break after the final "}".
// A file is read leniently: unknown keys are ignored; a file that is not one
// JSON object (trailing white space aside), has a key twice in one object,
// lacks a required key, has a wrong type or a "schemaVersion" other than 1
// reads as absent, is never reported as an error, and is logged once per
// reading as a warning (target "tarnix_lib::library::identity_index").
//
// Writers: every change of a claim file reads the whole file, changes it in
// memory and replaces it with one rename from a temporary sibling
// "<slug>.tmp-{uuid}" (never named ".json", never read). upsert_claim,
// remove_attribution and sync_snapshot run under the index lock: a
// process-wide mutex, then an exclusive flock on ".tarnix-index/index.lock"
// (util/process_lock.h: polled, 30 s at most), so that neither two threads
// nor two processes on one library (the app and ipc-call) lose each other's
// claims. sync_snapshot holds the lock for its whole pass. read_claim and
// read_file take no lock: a reader sees the old or the new file whole.
// Nothing here takes the DbState lock; write_attribution and
// claims_for_owner use the connection their caller holds. The index lock
// is taken after the DbState lock, never before it.
//
// Every file change goes through the given FileSystem (util/fs_seam.h).
// Error texts name a path and the system error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "records/model.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::identity_index {

// Inside the library root: the index directory, its claims directory and
// the lock file of the index's writers.
inline constexpr std::string_view kIndexDir = ".tarnix-index";
inline constexpr std::string_view kClaimsDir = "claims";
inline constexpr std::string_view kLockFileName = "index.lock";

// The one format version written and read.
inline constexpr std::uint32_t kSchemaVersion = 1;

// One account's claim on one space entity. JSON keys in order:
// ownerUserId, librarySkillId, cloudSkillId, workspaceId, workspaceType,
// baseVersion, baseHash, latestCloudVersion, latestCloudHash, listingHash,
// updatedAt.
struct IndexClaim {
  std::string owner_user_id;
  std::string library_skill_id;
  std::string cloud_skill_id;
  std::string workspace_id;
  records::CloudWorkspaceType workspace_type;
  std::string base_version;
  std::string base_hash;
  std::string latest_cloud_version;
  std::string latest_cloud_hash;
  std::optional<std::string> listing_hash;
  std::string updated_at;  // RFC 3339 UTC (timefmt::rfc3339)

  bool operator==(const IndexClaim&) const = default;
};

// The content of one claim file.
struct IndexFile {
  std::uint32_t schema_version = kSchemaVersion;
  std::string rel_path;
  std::vector<IndexClaim> claims;

  bool operator==(const IndexFile&) const = default;
};

// An account's claims as the database has them: (entity relative path,
// claim) pairs in the order of the entities' creation.
using ClaimSnapshot = std::vector<std::pair<std::string, IndexClaim>>;

// The claim file of `rel_path`: for exactly ".spaces/<workspaceId>/<slug>"
// (split at every "/", empty pieces counted) where the workspace id and the
// slug are non-empty, not "." or "..", and hold no backslash,
// "<root>/.tarnix-index/claims/<workspaceId>/<slug>.json". Anything else has
// no claim file: nullopt. Touches no file.
std::optional<std::filesystem::path> claim_path(const std::filesystem::path& root,
                                                std::string_view rel_path);

// `file` in the written form. Fails only when a text is not valid UTF-8
// (the JSON writer's message).
Result<std::string> render(const IndexFile& file);

// `bytes` read by the reading rules; fails with the reason when they break
// one of them or the schema version is not 1.
Result<IndexFile> parse(std::string_view bytes);

// The file at `path` read by the reading rules. A missing file gives nullopt
// quietly; one that cannot be read or breaks the rules gives nullopt and a
// warning "身份索引文件无法识别，已跳过 {path}: {reason}".
std::optional<IndexFile> read_file(const std::filesystem::path& path,
                                   fs_seam::FileSystem& fs = fs_seam::real_fs());

// Stores `file` at `path` atomically: creates the parent with missing
// ancestors, writes the rendering to "<slug>.tmp-{uuid}" beside it and
// renames that onto `path`. Failures (the target unchanged, the temporary
// file removed):
//   "索引路径缺少父目录", "无法创建索引目录 {parent}: {error}",
//   "无法写入索引临时文件 {tmp}: {error}", "无法替换索引文件 {path}: {error}".
// Takes no lock: callers that change a claim file use the functions below.
Result<void> write_file(const std::filesystem::path& path, const IndexFile& file,
                        fs_seam::FileSystem& fs = fs_seam::real_fs());

// The first claim of `account` (compared byte for byte) in the claim file
// of `rel_path`; nullopt when there is no claim file, it is absent or
// unreadable, or holds no such claim. Never fails; takes no lock.
std::optional<IndexClaim> read_claim(const std::filesystem::path& root, std::string_view rel_path,
                                     std::string_view account,
                                     fs_seam::FileSystem& fs = fs_seam::real_fs());

// Under the index lock, puts `claim` into the claim file of `rel_path`:
// every claim of the same account is replaced by it, relPath set to
// `rel_path`, claims sorted stably by account id bytes, the file written
// with write_file. An absent or unreadable file starts afresh (the
// unreadable one is replaced whole). No claim file for `rel_path`: success,
// nothing touched. Failures: write_file's texts, "无法创建索引目录 {dir}:
// {error}" for the index directory, process_lock::acquire's texts.
Result<void> upsert_claim(const std::filesystem::path& root, std::string_view rel_path,
                          const IndexClaim& claim, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Under the index lock, removes every claim of `account` from the claim
// file of `rel_path`: the rest keep their order, relPath and schema version
// stay; a file left without claims is deleted ("无法清理索引文件 {path}:
// {error}"), its workspace directory kept. No claim file, a missing or
// unreadable file, or no claim of the account: success, nothing written
// (and no lock taken when the file does not exist).
Result<void> remove_attribution(const std::filesystem::path& root, std::string_view rel_path,
                                std::string_view account,
                                fs_seam::FileSystem& fs = fs_seam::real_fs());

// Builds `account`'s claim on library entity `library_skill_id` from its
// record and attribution row (updatedAt now) and upserts it at the record's
// relPath. No record or no attribution row: success, nothing written. A
// database failure: its display text. Runs on `conn`, whose DbState lock
// the caller holds.
Result<void> write_attribution(db::Connection& conn, const std::filesystem::path& root,
                               std::string_view library_skill_id, std::string_view account,
                               fs_seam::FileSystem& fs = fs_seam::real_fs());

// write_attribution for each of `library_skill_ids` in order, the index
// lock taken once for all of them (not at all when none has a claim file to
// write). A failing one does not stop the others; the first failure's text.
Result<void> write_attributions(db::Connection& conn, const std::filesystem::path& root,
                                const std::vector<std::string>& library_skill_ids,
                                std::string_view account,
                                fs_seam::FileSystem& fs = fs_seam::real_fs());

// `account`'s snapshot: for every entity in creation order that the account
// has an attribution row for and whose relPath has a claim file, the pair
// (relPath, claim), every claim carrying the same updatedAt (now). Two
// queries; a database failure gives its display text. With `recorded`, the
// relative path of every library record is added to it.
Result<ClaimSnapshot> claims_for_owner(db::Connection& conn, std::string_view account,
                                       std::unordered_set<std::string>* recorded = nullptr);

// Under the index lock, makes `account`'s claims in the whole index equal to
// `snapshot`: upserts each pair in order (the first failure ends the pass),
// then sweeps every ".json" file below the claims directory that is not a
// snapshot pair's claim file: a readable one that holds claims of the
// account loses them (rewritten, or deleted when none is left); anything
// else (other accounts' files, unreadable files, other names) stays. The
// first failure ends the pass; what was done before it stays. Other
// accounts' claims are never changed, except that an unreadable file at a
// snapshot pair's claim file is replaced. An empty snapshot and no claims
// directory: success, nothing touched.
// With `recorded` (the relative paths of every library record, read just
// before), the sweep also leaves alone a file whose entity directory is on
// disk and has no library record: a library that lost its database has not
// read those claims yet, and they are the only proof of the tie.
Result<void> sync_snapshot(
    const std::filesystem::path& root, std::string_view account, ClaimSnapshot snapshot,
    fs_seam::FileSystem& fs = fs_seam::real_fs(),
    const std::optional<std::unordered_set<std::string>>& recorded = std::nullopt);

// Unbind marks: an account's choice to keep a space entity apart from its
// cloud skill, kept beside the claims so that it outlasts the database and
// a new data folder. One file per entity,
// "<root>/.tarnix-index/unbound/<workspaceId>/<slug>", holding the ids of
// the accounts that unbound it, one per line. Only space entities have a
// mark (unbound_path as claim_path); changes run under the index lock and
// replace the file with one rename, as claim files do.
inline constexpr std::string_view kUnboundDir = "unbound";
std::optional<std::filesystem::path> unbound_path(const std::filesystem::path& root,
                                                  std::string_view rel_path);

// Whether `account` unbound the entity at `rel_path`. An unreadable or
// missing mark reads as not unbound. Takes no lock.
bool is_unbound(const std::filesystem::path& root, std::string_view rel_path,
                std::string_view account, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Adds `account` to the mark of `rel_path` (nothing for an entity without a
// mark path, or an account already in it). Failures: write_file's texts and
// the index lock's.
Result<void> mark_unbound(const std::filesystem::path& root, std::string_view rel_path,
                          std::string_view account, fs_seam::FileSystem& fs = fs_seam::real_fs());

// Removes `account` from the mark of `rel_path`; a mark left without
// accounts is deleted ("无法清理索引文件 {path}: {error}"). No mark: success,
// no lock taken.
Result<void> clear_unbound(const std::filesystem::path& root, std::string_view rel_path,
                           std::string_view account, fs_seam::FileSystem& fs = fs_seam::real_fs());

// The directory of the library's space entities, ".spaces".
inline constexpr std::string_view kSpacesDirName = ".spaces";

// A space the library holds copies of: its id, and the type the account's
// first claim in it records (none without such a claim).
struct LibrarySpace {
  std::string workspace_id;
  std::optional<records::CloudWorkspaceType> workspace_type;

  bool operator==(const LibrarySpace&) const = default;
};

// Every space directory "<root>/.spaces/<workspaceId>" (the id a claimable
// segment) holding at least one skill directory as the claiming scan takes
// it, in workspace id byte order, each with the type `account`'s first
// claim in it records (claim files in path order). A library that lost its
// database knows the spaces of its copies only from here and the claims,
// spaces the account can no longer see included. Unreadable directories
// and files name nothing; takes no lock; never fails.
std::vector<LibrarySpace> library_spaces(const std::filesystem::path& root,
                                         std::string_view account,
                                         fs_seam::FileSystem& fs = fs_seam::real_fs());

// Appends to `out` every regular file whose extension is exactly ".json"
// below `dir`, at any depth, in listing order. Links are neither followed
// nor listed; a directory that cannot be listed contributes nothing.
void collect_json_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                        fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::identity_index
