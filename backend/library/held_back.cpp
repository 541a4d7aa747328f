/*
 * Works out which credential files of a library entity are left out of a project's copy, and keeps
 * the outcome in the table deployment_credential_files. There, rows with allowed = 1 are
 * permissions written by allow, and rows with allowed = 0 are the held-back list last recorded for
 * a deployment. share_of loads the permissions, has share_for compute the reduced manifest, and
 * stores the resulting list through record_held_back. add_held_back builds on share_of to merge
 * the held-back files into a project's manifest. A permission therefore takes effect the next time
 * a share is computed.
 */
#include "library/held_back.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "content/availability.h"
#include "content/manifest.h"
#include "db/db.h"
#include "util/fs_seam.h"

namespace tarnix::library::held_back {

namespace fs = std::filesystem;

namespace {

// The kinds whose stored names kind_named can turn back into values. A kind that is stored but not
// listed here would be read back as SecretConfig.
constexpr std::array<content::CredentialKind, 6> kHeldBackKinds = {
    content::CredentialKind::PrivateKey,   content::CredentialKind::KeyStore,
    content::CredentialKind::Password,     content::CredentialKind::Token,
    content::CredentialKind::SecretConfig, content::CredentialKind::Login};

// True when the copy at `copy` has an entry at the manifest path `path`
// (not followed when it is a link).
bool copy_has(const fs::path& copy, const std::string& path) {
  struct stat st {};
  const fs::path at = copy / fs::path(path);
  // lstat makes a dangling link count as present, while a directory at the path does not. Any
  // lstat failure counts as absent, which leaves the file a candidate for holding back.
  return ::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// Searches by the same credential_kind_name that record_held_back stores, so the listed kinds
// survive the round trip. An unknown name falls back to SecretConfig instead of failing, so its
// row still appears in load_held_back.
content::CredentialKind kind_named(std::string_view name) {
  for (const auto kind : kHeldBackKinds) {
    if (content::credential_kind_name(kind) == name) return kind;
  }
  return content::CredentialKind::SecretConfig;
}

// Only a project-scope copy whose parent directory is inside a git work tree holds files back. For
// other rows share_for and share_of return the library manifest unchanged.
bool holds_back(const records::DeploymentRecord& row) {
  if (row.scope != records::DeploymentScope::Project || row.mode != records::DeploymentMode::Copy) {
    return false;
  }
  const fs::path target(row.target_path);
  if (!target.is_absolute() || !target.has_parent_path()) return false;
  // The copies of a project share their parent: a refresh asks for it once
  // per thread, the answer standing for a moment.
  struct Known {
    std::string parent;
    bool inside = false;
    std::chrono::steady_clock::time_point at;
  };
  thread_local Known known;
  const auto now = std::chrono::steady_clock::now();
  const std::string parent = target.parent_path().native();
  // The initial empty parent never equals that of an absolute target, so a thread's first call
  // always asks. Ten copies under one parent checked within a second ask once; a parent that
  // enters or leaves a work tree may be noticed up to a second late. Only the latest parent is
  // remembered, so alternating between two asks each time. Being thread_local, the entry needs no
  // lock.
  if (parent != known.parent || now - known.at > std::chrono::seconds(1)) {
    known = {parent, content::inside_git_work_tree(target.parent_path()), now};
  }
  return known.inside;
}

// Computes the share without the database, so the caller supplies the allowed paths. It starts
// from the full library manifest and only takes files away.
CopyShare share_for(const records::DeploymentRecord& row, const records::SkillManifest& library,
                    const fs::path& entity, const std::set<std::string>& allowed) {
  CopyShare share{library, {}};
  if (!holds_back(row)) return share;
  std::vector<std::string> paths;
  paths.reserve(library.files.size());
  for (const auto& file : library.files) paths.push_back(file.path);
  std::vector<content::CredentialFile> found;
  if (auto read = content::credential_files(entity, paths)) {
    found = std::move(*read);
  } else {
    // When the entity's files cannot be examined, the path alone decides. A read error thus still
    // holds back files recognisable by their path, instead of passing all of them on.
    for (const auto& path : paths) {
      if (auto kind = content::credential_kind_of_path(path)) found.push_back({path, *kind});
    }
  }
  const fs::path copy(row.target_path);
  for (auto& file : found) {
    // Of found files a, b and c, with a allowed and b already in the copy, only c is held back. A
    // file the copy already has must stay in the manifest, or the manifest would no longer
    // describe that copy.
    if (allowed.contains(file.path) || copy_has(copy, file.path)) continue;
    share.held_back.push_back(std::move(file));
  }
  if (share.held_back.empty()) return share;
  std::set<std::string> left_out;
  for (const auto& file : share.held_back) left_out.insert(file.path);
  std::erase_if(share.manifest.files,
                [&](const records::ManifestFile& file) { return left_out.contains(file.path); });
  // Size and hash describe the file list, so both are rebuilt after the removal. Files of 100, 40
  // and 10 bytes with the 40-byte one held back give 110; keeping the library's hash would make a
  // correct copy look different.
  share.manifest.total_size = 0;
  for (const auto& file : share.manifest.files) share.manifest.total_size += file.size;
  share.manifest.content_hash = content::compute_content_hash(share.manifest.files);
  return share;
}

// May write as well as read: the computed list is recorded before the share is returned, and a
// failed write fails the call. Testing holds_back first spares other deployments the queries.
Result<CopyShare> share_of(db::Connection& conn, const records::DeploymentRecord& row,
                           const records::SkillManifest& library, const fs::path& entity) {
  if (!holds_back(row)) return CopyShare{library, {}};
  TARNIX_TRY(const AllowedFiles allowed, load_allowed(conn, row.id));
  static const std::set<std::string> kNone;
  // load_allowed has no entry for a deployment without permissions, so a missing key means the
  // empty set.
  const auto given = allowed.find(row.id);
  CopyShare share = share_for(row, library, entity, given == allowed.end() ? kNone : given->second);
  TARNIX_CHECK(record_held_back(conn, row.id, share.held_back));
  return share;
}

// Adds the library's manifest entry and bytes for each held-back file the project lacks. On an
// error `project` and `contents` may already be partly extended while size and hash are still the
// old ones, so the caller must discard both.
Result<void> add_held_back(db::Connection& conn, const records::DeploymentRecord& row,
                           const fs::path& entity, const records::SkillManifest& library,
                           records::SkillManifest& project,
                           std::vector<std::pair<std::string, std::string>>& contents) {
  TARNIX_TRY(const CopyShare share, share_of(conn, row, library, entity));
  if (share.held_back.empty()) return Ok();
  std::set<std::string> present;
  for (const auto& file : project.files) present.insert(file.path);
  for (const auto& held : share.held_back) {
    // The project's own file wins: neither its entry nor its content is replaced by the library's.
    if (present.contains(held.path)) continue;
    const auto entry = std::find_if(library.files.begin(), library.files.end(),
                                    [&](const auto& file) { return file.path == held.path; });
    if (entry == library.files.end()) continue;
    auto bytes = fs_seam::real_fs().read_file(entity / fs::path(held.path));
    if (!bytes) return Err("无法读取库文件 " + held.path + ": " + bytes.error().text());
    project.files.push_back(*entry);
    contents.emplace_back(held.path, std::move(*bytes));
  }
  // Puts the appended entries in path order before hashing: a.md and z.md plus a held-back k.pem
  // become a.md, k.pem, z.md. Size and hash are then taken over the merged list.
  std::sort(project.files.begin(), project.files.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  project.total_size = 0;
  for (const auto& file : project.files) project.total_size += file.size;
  project.content_hash = content::compute_content_hash(project.files);
  return Ok();
}

// An empty `deployment_id` loads the permissions of all deployments, keyed by id. The same test
// must choose the SQL and guard the bind, because only the second statement has a parameter ?1.
Result<AllowedFiles> load_allowed(db::Connection& conn, std::string_view deployment_id) {
  auto stmt = conn.prepare(
      deployment_id.empty()
          ? "SELECT deployment_id, path FROM deployment_credential_files WHERE allowed = 1"
          : "SELECT deployment_id, path FROM deployment_credential_files WHERE allowed = 1 AND "
            "deployment_id = ?1");
  if (!stmt) return Err(db::DbError(stmt.error()).to_error());
  if (!deployment_id.empty()) {
    if (auto bound = stmt->bind(1, deployment_id); !bound) {
      return Err(db::DbError(bound.error()).to_error());
    }
  }
  AllowedFiles out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err(db::DbError(row.error()).to_error());
    if (!*row) break;
    auto id = stmt->text(0);
    auto path = stmt->text(1);
    if (!id || !path) return Err(db::DbError((!id ? id : path).error()).to_error());
    out[*id].insert(std::move(*path));
  }
  return out;
}

// The result map has no order of its own, but ORDER BY makes each deployment's vector come out
// sorted by path.
Result<std::unordered_map<std::string, std::vector<content::CredentialFile>>> load_held_back(
    db::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT deployment_id, path, kind FROM deployment_credential_files WHERE allowed = 0 "
      "ORDER BY deployment_id, path");
  if (!stmt) return Err(db::DbError(stmt.error()).to_error());
  std::unordered_map<std::string, std::vector<content::CredentialFile>> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return Err(db::DbError(row.error()).to_error());
    if (!*row) break;
    auto id = stmt->text(0);
    auto path = stmt->text(1);
    auto kind = stmt->text(2);
    if (!id || !path || !kind) return Err("无法读取保留的凭据文件记录");
    out[*id].push_back({std::move(*path), kind_named(*kind)});
  }
  return out;
}

Result<void> record_held_back(db::Connection& conn, std::string_view deployment_id,
                              const std::vector<content::CredentialFile>& files) {
  // Asked for every project copy at each refresh: kept compiled.
  auto stmt = conn.prepare_cached(
      "SELECT path, kind FROM deployment_credential_files WHERE allowed = 0 AND deployment_id = "
      "?1 ORDER BY path");
  if (!stmt) return Err(db::DbError(stmt.error()).to_error());
  if (auto bound = (*stmt)->bind(1, deployment_id); !bound) {
    return Err(db::DbError(bound.error()).to_error());
  }
  std::vector<std::pair<std::string, std::string>> stored;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return Err(db::DbError(row.error()).to_error());
    if (!*row) break;
    auto path = (*stmt)->text(0);
    auto kind = (*stmt)->text(1);
    if (!path || !kind) return Err("无法读取保留的凭据文件记录");
    stored.emplace_back(std::move(*path), std::move(*kind));
  }
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& file : files) {
    wanted.emplace_back(file.path, std::string(content::credential_kind_name(file.kind)));
  }
  // The stored rows arrive ordered by path, so the wanted pairs are sorted too; otherwise the same
  // files found in another order would look like a change. Equal lists end here without a write.
  std::sort(wanted.begin(), wanted.end());
  if (wanted == stored) return Ok();
  // Replaces the whole list: stored a and b with wanted b and c deletes both rows, then inserts b
  // and c. The allowed = 0 condition keeps permissions out of the deletion, and DO NOTHING keeps
  // the insert from turning a permission at the same path back into a held-back row.
  TARNIX_CHECK(db::to_result(conn.execute(
      "DELETE FROM deployment_credential_files WHERE allowed = 0 AND deployment_id = ?1",
      deployment_id)));
  for (const auto& [path, kind] : wanted) {
    TARNIX_CHECK(db::to_result(
        conn.execute("INSERT INTO deployment_credential_files (deployment_id, path, kind, allowed) "
                     "VALUES (?1, ?2, ?3, 0) ON CONFLICT (deployment_id, path) DO NOTHING",
                     deployment_id, path, kind)));
  }
  return Ok();
}

Result<void> allow(db::Connection& conn, std::string_view deployment_id,
                   const std::vector<std::string>& paths) {
  // SQLite does not nest BEGIN, so a transaction is opened only in autocommit mode. Inside a
  // caller's transaction the rows join it, and the commit stays with the caller.
  std::optional<db::Transaction> transaction;
  if (conn.is_autocommit()) {
    auto begun = db::Transaction::begin(conn);
    if (!begun) return Err(db::DbError(begun.error()).to_error());
    transaction.emplace(std::move(*begun));
  }
  for (const auto& path : paths) {
    // A path already recorded keeps its kind and only has allowed set to 1, which moves it from
    // load_held_back's result to load_allowed's. A path with no row is inserted under
    // SecretConfig's name, so permission can be given before the file was ever held back.
    // Repeating a path changes nothing further.
    TARNIX_CHECK(db::to_result(conn.execute(
        "INSERT INTO deployment_credential_files (deployment_id, path, kind, allowed) VALUES "
        "(?1, ?2, coalesce((SELECT kind FROM deployment_credential_files WHERE deployment_id = ?1 "
        "AND path = ?2), ?3), 1) ON CONFLICT (deployment_id, path) DO UPDATE SET allowed = 1",
        deployment_id, path,
        std::string(content::credential_kind_name(content::CredentialKind::SecretConfig)))));
  }
  if (transaction) {
    if (auto committed = transaction->commit(); !committed) {
      return Err(db::DbError(committed.error()).to_error());
    }
  }
  return Ok();
}

}  // namespace tarnix::library::held_back
