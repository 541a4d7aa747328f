/*
 * Ties skill directories found in the library's space directories back to the cloud skills they
 * came from, for one account. The work runs in three stages: the paths already attributed are read
 * under a read lock, the disk is scanned with that lock released, and the results are written
 * under a change lock. Because the database may change between the stages, the writing stage looks
 * up each entity again before it touches it. Entities are written in batches, one transaction for
 * several entities and one savepoint for each, so a failing entity can be undone alone. An
 * entity's success row enters the report after its batch has been committed; if the batch is lost,
 * an error row takes its place.
 */
#include "library/cloud/reclaim.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "db/audit.h"
#include "db/local_management/attributions.h"
#include "db/local_management/skills.h"
#include "library/adopt/adopt.h"
#include "library/library_root.h"
#include "library/paths.h"
#include "util/fs_seam.h"
#include "util/os_error.h"
#include "util/thread_pool.h"
#include "util/timefmt.h"
#include "util/utf8.h"

namespace tarnix::library::cloud {

namespace fs = std::filesystem;
namespace lm = ::tarnix::db::local_management;
using json::Json;

namespace {

constexpr std::string_view kSpacesPrefix = ".spaces/";

// The workspace segment of a space path: the text after ".spaces/" up to
// the next "/" (or the end); nothing for a path outside ".spaces/".
std::optional<std::string_view> space_workspace_of(std::string_view rel_path) {
  // The prefix includes its slash, so a sibling such as ".spacesold/x" does not match.
  // ".spaces/ws1/notes" and ".spaces/ws1" both give "ws1", the latter because a failed find takes
  // the whole rest. The result is a view into the argument and is valid no longer than it.
  if (!rel_path.starts_with(kSpacesPrefix)) return std::nullopt;
  std::string_view rest = rel_path.substr(kSpacesPrefix.size());
  return rest.substr(0, rest.find('/'));
}

std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);  // follows links
  if (ec) return std::nullopt;
  // The file clock may count from another epoch than the system clock, so the time is converted
  // before it is compared or formatted.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time));
}

// The later of the two modification times, or `fallback` when neither is
// known.
std::string local_modification_time(const fs::path& dir, const std::string& fallback) {
  // Both are asked because they move independently: editing SKILL.md in place changes the file's
  // time, while adding or removing an entry changes the directory's.
  auto dir_time = modified_at(dir);
  auto file_time = modified_at(dir / "SKILL.md");
  if (dir_time && file_time) return timefmt::rfc3339(std::max(*dir_time, *file_time));
  if (dir_time) return timefmt::rfc3339(*dir_time);
  if (file_time) return timefmt::rfc3339(*file_time);
  return fallback;
}

// A directory (links followed) holding a regular SKILL.md (links followed).
bool is_skill_directory(const fs::path& path) {
  // The error_code overloads make an unreadable path count as "no skill" instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  return fs::is_regular_file(path / "SKILL.md", ec);
}

// Scans one space directory into `workspace`, adding error rows to `errors`.
// False when the directory cannot be listed (its error row added).
bool scan_space_directory(const fs::path& space_dir, const std::string& workspace_id,
                          const std::unordered_set<std::string>& attributed,
                          const fs::path& canonical_root, std::string_view owner_user_id,
                          PreparedWorkspace& workspace, std::vector<CloudReclaimError>& errors) {
  std::error_code ec;
  fs::directory_iterator it(space_dir, ec);
  if (ec) {
    // The row carries no path of an entity, since the failure concerns the space as a whole.
    errors.push_back(
        {std::nullopt, space_dir_unreadable(utf8::lossy(space_dir.native()), os_error::text(ec))});
    return false;
  }
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory iteration has no defined order. Sorting gives the same order of claims and report
  // rows on each run, which matters when two entities could take the same cloud skill: the first
  // one gets it.
  std::sort(entries.begin(), entries.end());

  for (const auto& entry : entries) {
    const std::string name = entry.filename().native();
    // Hidden entries and names that are not valid UTF-8 are passed over without an error row.
    if (name.empty() || !utf8::is_valid(name) || name.front() == '.') continue;
    if (!is_skill_directory(entry)) continue;
    // Recorded before the checks below, so a directory that is already attributed or cannot be
    // built still counts as bearing its name. skill_of_entity relies on this: a directory
    // "notes-1a2b3c4d" keeps the skill of that slug from being guessed for "notes".
    workspace.entry_names.insert(name);
    auto rel_path = ::tarnix::library::space_rel_path(workspace_id, name);
    if (!rel_path) {
      errors.push_back({utf8::lossy(entry.native()), rel_path.error()});
      continue;
    }
    // Left out before its claim is read and its record built, as there is nothing to recover for
    // it.
    if (attributed.contains(*rel_path)) continue;
    auto claim =
        ::tarnix::library::identity_index::read_claim(canonical_root, *rel_path, owner_user_id);
    auto built = ::tarnix::library::adopt::build_library_skill_record(entry, *rel_path, name);
    if (!built) {
      errors.push_back({*rel_path, built.error()});
      continue;
    }
    PreparedEntity prepared;
    prepared.rel_path = std::move(*rel_path);
    // Must come before the record is moved out on the next line, because the creation time serves
    // as the fallback. In the same way `*rel_path` is spent by the move above, and
    // prepared.rel_path is used from there on.
    prepared.local_updated_at = local_modification_time(entry, built->first.created_at);
    prepared.record = std::move(built->first);
    prepared.claim = std::move(claim);
    prepared.unbound = ::tarnix::library::identity_index::is_unbound(
        canonical_root, prepared.rel_path, owner_user_id);
    workspace.entities.push_back(std::move(prepared));
  }
  return true;
}

// The cloud skill an entity named `name` stands for: the one its claim
// names, else the one with its name as slug, else the only one whose slug
// is its name with an upload's suffix when no directory of the space bears
// that slug (a guess: it is claimed only with the content's proof).
const CloudReclaimSkill* skill_of_entity(const PreparedWorkspace& workspace,
                                         const PreparedEntity& entity, const std::string& name,
                                         bool& guessed) {
  // The pointer returned points into workspace.skills_by_slug, so the workspace has to stay
  // unchanged while it is in use. A lost space has an empty map and gives null for each entity.
  guessed = false;
  if (entity.claim) {
    // The map is keyed by slug, so finding an id takes a walk. Going by id first finds the skill
    // even when its slug no longer matches the directory. A claim whose skill is not in the map
    // falls through to the name.
    for (const auto& [slug, skill] : workspace.skills_by_slug) {
      if (skill.cloud_skill_id == entity.claim->cloud_skill_id) return &skill;
    }
  }
  if (auto it = workspace.skills_by_slug.find(name); it != workspace.skills_by_slug.end()) {
    return &it->second;
  }
  const CloudReclaimSkill* found = nullptr;
  for (const auto& [slug, skill] : workspace.skills_by_slug) {
    // For "notes", the slug "notes-1a2b3c4d" is a candidate unless a directory of that very name
    // exists, which then has the better right to the skill.
    if (!is_upload_suffixed_slug(slug, name) || workspace.entry_names.contains(slug)) continue;
    if (found != nullptr) return nullptr;  // more than one: no guess
    found = &skill;
  }
  guessed = found != nullptr;
  return found;
}

// The baseline chosen for an entity, and how it was found.
struct Baseline {
  CloudVersionRef version;
  std::string match_kind;
};

// Finds the cloud version whose content hash equals the local one, or none when the content
// matches no version known here. None does not mean failure: apply_entity then asks for
// confirmation instead of claiming.
std::optional<Baseline> choose_baseline(const PreparedEntity& entity,
                                        const CloudReclaimSkill& skill) {
  const std::string& local_hash = entity.record.content_hash;
  // The claim comes first because several versions can share one content. With versions v3 and v5
  // of equal content and a claim on v3, the result is v3 as "older"; the hash comparison below
  // would have said v5 as "latest". The claim counts only for the same skill and unchanged
  // content.
  if (entity.claim && entity.claim->cloud_skill_id == skill.cloud_skill_id &&
      entity.claim->base_hash == local_hash) {
    return Baseline{{entity.claim->base_version, std::nullopt, entity.claim->base_hash},
                    entity.claim->base_version == skill.latest_version_id ? "latest" : "older"};
  }
  if (skill.latest_hash == local_hash) return Baseline{skill.latest(), "latest"};
  if (const auto* older = first_version_with_hash(skill.versions, local_hash)) {
    return Baseline{*older, "older"};
  }
  return std::nullopt;
}

// Path and slug come from the library's record, title and hash from the record built from disk, so
// the row shows the content as scanned even if the stored record lags behind.
CloudMissingSkill missing_row(const LibrarySkillRecord& record, const LibrarySkillRecord& rebuilt,
                              const PreparedWorkspace& workspace) {
  return {record.rel_path,          rebuilt.title,       record.slug, workspace.workspace_id,
          workspace.workspace_type, rebuilt.content_hash};
}

// One entity of the claiming step.
void apply_entity(db::Connection& conn, std::string_view owner_user_id,
                  const PreparedWorkspace& workspace, const PreparedEntity& entity,
                  ClaimBatch& batch) {
  const std::string& rel_path = entity.rel_path;
  // For failures before the savepoint is open, when this entity has written nothing yet. After
  // begin_entity, fail_entity has to be used instead, as it also takes back the entity's rows.
  auto error_row = [&](Error failure) { batch.entity_error(rel_path, std::move(failure)); };
  // ".spaces/ws1/notes" gives "notes".
  const std::string slug = rel_path.substr(rel_path.rfind('/') + 1);
  const std::string& local_hash = entity.record.content_hash;

  auto stored = lm::load_library_skill_by_rel_path(conn, rel_path);
  if (!stored) return error_row(stored.error().to_error());
  if (*stored) {
    auto attribution = lm::load_library_skill_attribution(conn, (*stored)->id, owner_user_id);
    if (!attribution) return error_row(attribution.error().to_error());
    // Another writer may have attributed the entity while the disk was scanned without a lock. It
    // is left as it is, with no row in the report.
    if (*attribution) return;  // attributed since the set was built
  }
  const bool is_new = !stored->has_value();
  // A reference either into `entity` or into the local `stored`, so it ends with this call. For a
  // new entity it is the same object as entity.record.
  const LibrarySkillRecord& record = is_new ? entity.record : **stored;

  bool guessed = false;
  const CloudReclaimSkill* skill = skill_of_entity(workspace, entity, slug, guessed);

  bool conflict = false;
  if (skill != nullptr) {
    // Looks for an entity that this account has already tied to the same cloud skill. A different
    // one is a conflict when the skill was found by claim or slug; a guessed skill is simply given
    // up, and the entity is then reported as missing from the cloud.
    auto holder = lm::load_library_skill_by_cloud(conn, owner_user_id, skill->cloud_skill_id);
    if (!holder) return error_row(holder.error().to_error());
    conflict = holder->has_value() && (*holder)->id != record.id;
    // A guessed skill another entity holds is no skill of this one.
    if (conflict && guessed) {
      skill = nullptr;
      conflict = false;
    }
  }

  // From here on each way out must go through exactly one of keep_entity and fail_entity, because
  // those two close the savepoint opened here.
  if (!batch.begin_entity(rel_path)) return;
  // Done before the outcome is decided, so an unbound, conflicting or unmatched entity is still
  // listed in the library with its current content.
  if (auto persisted = persist_record(conn, record, entity.record, is_new, local_hash);
      !persisted) {
    return batch.fail_entity(rel_path, persisted.error());
  }

  // Unbound by the account: listed in the library, tied to nothing and
  // offered for nothing until the account links it again.
  if (entity.unbound) {
    batch.keep_entity(
        rel_path,
        [is_new](CloudReclaimReport& out) {
          if (is_new) ++out.created_records;
        },
        std::nullopt);
    return;
  }

  // A lost space: the account's claim is all there is to go by. It ties
  // the entity again as it was tied, unless another entity holds its skill.
  if (workspace.lost) {
    const auto& claim = entity.claim;
    // A claim made in another space says nothing about this one, so the entity is then reported as
    // missing from the cloud.
    bool kept = claim && claim->workspace_id == workspace.workspace_id;
    if (kept) {
      // The holder check further up was skipped, since a lost space yields no skill. It is made
      // here against the skill the claim names.
      auto holder = lm::load_library_skill_by_cloud(conn, owner_user_id, claim->cloud_skill_id);
      if (!holder) return batch.fail_entity(rel_path, holder.error().to_error());
      kept = !holder->has_value() || (*holder)->id == record.id;
    }
    if (!kept) {
      batch.keep_entity(rel_path, [row = missing_row(record, entity.record, workspace),
                                   is_new](CloudReclaimReport& out) mutable {
        if (is_new) ++out.created_records;
        out.cloud_missing.push_back(std::move(row));
      });
      return;
    }
    // Both versions are taken from the claim as recorded. The local hash is not compared with the
    // base, so content edited since then is tied again all the same. No listing is passed below,
    // which leaves the display fields as they are.
    const CloudVersionRef base{claim->base_version, std::nullopt, claim->base_hash};
    const CloudVersionRef latest{claim->latest_cloud_version, std::nullopt,
                                 claim->latest_cloud_hash};
    if (auto claimed =
            write_claim(conn, record, owner_user_id, workspace.workspace_id, claim->workspace_type,
                        claim->cloud_skill_id, base, latest, std::nullopt);
        !claimed) {
      return batch.fail_entity(rel_path, claimed.error());
    }
    record_link_recovered(conn, record, claim->cloud_skill_id, "kept", base.version_id,
                          workspace.workspace_id);
    batch.keep_entity(
        rel_path,
        [row = CloudClaimedSkill{record.rel_path, record.slug, workspace.workspace_id,
                                 claim->cloud_skill_id, base.version_id, std::nullopt, "kept"},
         is_new](CloudReclaimReport& out) mutable {
          if (is_new) ++out.created_records;
          out.claimed.push_back(std::move(row));
        });
    return;
  }

  std::optional<Baseline> baseline;
  if (skill != nullptr && !conflict) {
    // A guessed skill passes through here as well and is claimed if its content matches one of its
    // versions. Without a match it goes to the confirmation list.
    baseline = choose_baseline(entity, *skill);
    if (baseline) {
      auto claimed =
          write_claim(conn, record, owner_user_id, workspace.workspace_id, workspace.workspace_type,
                      skill->cloud_skill_id, baseline->version, skill->latest(), skill->listing);
      if (!claimed) return batch.fail_entity(rel_path, claimed.error());
      record_link_recovered(conn, record, skill->cloud_skill_id, baseline->match_kind,
                            baseline->version.version_id, workspace.workspace_id);
    }
  }

  // What the report gets once the batch is committed.
  std::function<void(CloudReclaimReport&)> filed;
  // The row goes to exactly one list, and the order of the tests matters: a conflict implies a
  // skill, and the null test must come before the last branch, which reads `*skill`. Each row is
  // built now and captured by value, because `record` and `baseline` end with this call while the
  // function runs at a later commit.
  if (conflict) {
    filed = [row = candidate(record, entity.record, local_hash, entity.local_updated_at,
                             workspace.workspace_id, workspace.workspace_type, *skill),
             is_new](CloudReclaimReport& out) mutable {
      if (is_new) ++out.created_records;
      out.conflicts.push_back(std::move(row));
    };
  } else if (skill == nullptr) {
    filed = [row = missing_row(record, entity.record, workspace),
             is_new](CloudReclaimReport& out) mutable {
      if (is_new) ++out.created_records;
      out.cloud_missing.push_back(std::move(row));
    };
  } else if (baseline) {
    filed = [row = CloudClaimedSkill{record.rel_path, record.slug, workspace.workspace_id,
                                     skill->cloud_skill_id, baseline->version.version_id,
                                     baseline->version.version_no, baseline->match_kind},
             is_new](CloudReclaimReport& out) mutable {
      if (is_new) ++out.created_records;
      out.claimed.push_back(std::move(row));
    };
  } else {
    filed = [row = candidate(record, entity.record, local_hash, entity.local_updated_at,
                             workspace.workspace_id, workspace.workspace_type, *skill),
             is_new](CloudReclaimReport& out) mutable {
      if (is_new) ++out.created_records;
      out.needs_confirmation.push_back(std::move(row));
    };
  }
  // The record id is handed over only when a claim was written, and it makes finish() write the
  // attribution to the identity index.
  batch.keep_entity(rel_path, std::move(filed),
                    baseline ? std::optional<std::string>(record.id) : std::nullopt);
}

}  // namespace

Error space_dir_unreadable(const std::string& path, const std::string& reason) {
  return Error(ErrorCode::SpaceDirUnreadable, {{"path", path}, {"reason", reason}},
               "无法读取空间目录 " + path + ": " + reason);
}

bool is_upload_suffixed_slug(std::string_view slug, std::string_view name) {
  // The 9 stands for a hyphen and eight hex digits: with "notes" a slug needs at least 14
  // characters. The length is tested first, which keeps slug[name.size()] and the reach of eight
  // characters below within bounds.
  if (slug.size() < name.size() + 9 || !slug.starts_with(name) || slug[name.size()] != '-') {
    return false;
  }
  std::string_view rest = slug.substr(name.size() + 1);
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  // Lower case only: "notes-1a2b3c4d" passes, "notes-1A2B3C4D" does not.
  if (!std::all_of(rest.begin(), rest.begin() + 8, hex)) return false;
  rest.remove_prefix(8);
  if (rest.empty()) return true;
  // A number may follow, as in "notes-1a2b3c4d-2". The size test turns down a lone trailing
  // hyphen, which all_of would accept because it is true for an empty range.
  if (rest.size() < 2 || rest.front() != '-') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives the paths in the listed workspaces whose records this account has attributed. Attributions
// are looked up by record id, so the records are loaded too, to get from id to path.
Result<std::unordered_set<std::string>> collect_attributed_rel_paths(
    db::Connection& conn, std::string_view owner_user_id,
    const std::vector<CloudReclaimWorkspace>& workspaces) {
  std::unordered_set<std::string> workspace_ids;
  for (const auto& workspace : workspaces) workspace_ids.insert(workspace.workspace_id);
  TARNIX_TRY(auto attributions,
             db::to_result(lm::load_library_attributions_for_owner(conn, owner_user_id)));
  TARNIX_TRY(auto records, db::to_result(lm::load_all_library_skills(conn)));
  std::unordered_set<std::string> out;
  for (auto& record : records) {
    if (!attributions.contains(record.id)) continue;
    auto workspace = space_workspace_of(record.rel_path);
    if (!workspace || !workspace_ids.contains(std::string(*workspace))) continue;
    // The move has to stay last: `workspace` is a view into this very string.
    out.insert(std::move(record.rel_path));
  }
  return out;
}

Result<PreparedReconcile> prepare_reconcile(const fs::path& library_root,
                                            std::vector<CloudReclaimWorkspace> workspaces,
                                            const std::unordered_set<std::string>& attributed,
                                            std::string_view owner_user_id) {
  // The space paths and the identity index lookups below are built on the resolved root. If it
  // cannot be resolved, the run ends here; later troubles cost one workspace or one entity.
  auto canonical = fs_seam::real_fs().canonicalize(library_root);
  if (!canonical) return Err("库目录不可用: " + canonical.error().reason());
  const fs::path& root = *canonical;

  sort_workspaces(workspaces);
  PreparedReconcile out;
  for (auto& workspace : workspaces) {
    // The id becomes a path segment below: it must be one.
    if (auto checked = ::tarnix::library::space_rel_path(workspace.workspace_id, "skill");
        !checked) {
      out.errors.push_back({std::nullopt, checked.error()});
      continue;
    }
    const fs::path space_dir = root / ::tarnix::library::kSpacesDir / workspace.workspace_id;
    std::error_code ec;
    // A space without a local directory has nothing to reclaim. It is reported as skipped, not as
    // an error.
    if (!fs::is_directory(space_dir, ec)) {
      out.skipped_workspaces.push_back(workspace.workspace_id);
      continue;
    }
    PreparedWorkspace prepared;
    prepared.workspace_id = workspace.workspace_id;
    prepared.workspace_type = workspace.workspace_type;
    prepared.lost = workspace.lost;
    // The scan has already added its error row, so the workspace is just left out.
    if (!scan_space_directory(space_dir, workspace.workspace_id, attributed, root, owner_user_id,
                              prepared, out.errors)) {
      continue;
    }
    // A lost space gets no skills, even if some were passed in; its entities are judged by their
    // claims alone.
    if (!prepared.lost) prepared.skills_by_slug = skills_by_slug(std::move(workspace.skills));
    out.workspaces.push_back(std::move(prepared));
  }
  return out;
}

// A commit size of zero is raised to one. The report is written to while the batch runs, so it has
// to outlive the batch.
ClaimBatch::ClaimBatch(db::Connection& conn, fs::path library_root, std::string_view owner_user_id,
                       CloudReclaimReport& report, std::size_t per_commit)
    : conn_(conn),
      root_(std::move(library_root)),
      owner_(owner_user_id),
      report_(report),
      per_commit_(std::max<std::size_t>(per_commit, 1)) {}

ClaimBatch::~ClaimBatch() {
  // Reached with an open transaction when the work is left before finish(); the uncommitted
  // entities are undone.
  if (tx_) tx_->rollback();
}

bool ClaimBatch::begin_entity(const std::string& rel_path) {
  // The transaction is opened by the first entity that needs it and then shared. After a commit or
  // a dropped batch the next entity opens a new one.
  if (!tx_) {
    auto tx = db::Transaction::begin(conn_);
    if (!tx) {
      report_.errors.push_back({rel_path, db::DbError(tx.error()).to_error()});
      return false;
    }
    tx_.emplace(std::move(*tx));
  }
  if (auto set = conn_.exec("SAVEPOINT claim_entity"); !set) {
    const Error failure = db::DbError(set.error()).to_error();
    report_.errors.push_back({rel_path, failure});
    // SQLite can roll back a whole transaction by itself on some errors, for example a full disk.
    // The connection is then back in autocommit mode, which shows that the entities kept so far
    // are gone too.
    if (conn_.is_autocommit()) drop_batch(failure);
    return false;
  }
  return true;
}

void ClaimBatch::entity_error(const std::string& rel_path, Error failure) {
  report_.errors.push_back({rel_path, failure});
  // The test of `tx_` is needed because autocommit is the normal state before the first
  // transaction and means no loss then.
  if (tx_ && conn_.is_autocommit()) drop_batch(failure);  // the database ended it
}

void ClaimBatch::fail_entity(const std::string& rel_path, Error failure) {
  report_.errors.push_back({rel_path, failure});
  if (conn_.is_autocommit()) return drop_batch(failure);  // the database ended it
  // ROLLBACK TO undoes the entity's rows but leaves the savepoint itself on the stack; RELEASE
  // removes it. Without the second step the next entity's savepoint would nest inside this one.
  if (!conn_.exec("ROLLBACK TO claim_entity") || !conn_.exec("RELEASE claim_entity")) {
    // The entity's rows cannot be taken back alone: the whole batch goes.
    drop_batch(failure);
  }
}

void ClaimBatch::keep_entity(const std::string& rel_path,
                             std::function<void(CloudReclaimReport&)> filed,
                             std::optional<std::string> claimed_record_id) {
  // Releasing merges the entity's rows into the surrounding transaction. They are not permanent
  // before finish() commits, so the report function is stored instead of being run.
  if (auto released = conn_.exec("RELEASE claim_entity"); !released) {
    return fail_entity(rel_path, db::DbError(released.error()).to_error());
  }
  kept_.push_back({rel_path, std::move(filed), std::move(claimed_record_id)});
  // Counts kept entities; those that failed do not bring the commit nearer.
  if (kept_.size() >= per_commit_) finish();
}

void ClaimBatch::finish() {
  if (!tx_) return;
  if (auto committed = tx_->commit(); !committed) {
    // The commit covers the kept entities together, so its failure turns each of them into an
    // error row.
    return drop_batch(db::DbError(committed.error()).to_error());
  }
  tx_.reset();
  std::vector<std::string> claimed;
  for (auto& entity : kept_) {
    // Runs after the commit, so a claim or a created record is not reported and then undone.
    entity.filed(report_);
    if (entity.claimed_record_id) claimed.push_back(std::move(*entity.claimed_record_id));
  }
  kept_.clear();
  // The identity index is written after the commit too, so it gets no attribution that the
  // database lost. The result is ignored: a failure here leaves the committed claims and the
  // report as they are.
  if (!claimed.empty()) {
    (void)::tarnix::library::identity_index::write_attributions(conn_, root_, claimed, owner_);
  }
}

void ClaimBatch::drop_batch(const Error& failure) {
  if (tx_) tx_->rollback();
  tx_.reset();
  // The entity that caused the failure is not in `kept_`, and its caller has already added its
  // row, so none is listed twice. Resetting the transaction and the list lets the run go on with
  // the next entity.
  for (const auto& entity : kept_) report_.errors.push_back({entity.rel_path, failure});
  kept_.clear();
}

CloudReclaimReport apply_prepared(db::Connection& conn, const fs::path& library_root,
                                  std::string_view owner_user_id, PreparedReconcile prepared) {
  // Declared before the batch and so destroyed after it, which keeps it in place for each commit
  // of the batch.
  const RelaxedCommits relaxed(conn);
  CloudReclaimReport report;
  report.errors = std::move(prepared.errors);
  report.skipped_workspaces = std::move(prepared.skipped_workspaces);
  ClaimBatch batch(conn, library_root, owner_user_id, report);
  for (const auto& workspace : prepared.workspaces) {
    for (const auto& entity : workspace.entities) {
      apply_entity(conn, owner_user_id, workspace, entity, batch);
    }
  }
  // The last batch is usually short of its commit size and still open. Without this call the
  // destructor would roll it back.
  batch.finish();
  return report;
}

Result<void> persist_record(db::Connection& conn, const LibrarySkillRecord& record,
                            const LibrarySkillRecord& rebuilt, bool is_new,
                            std::string_view local_hash) {
  if (is_new) {
    auto inserted = lm::insert_library_skill(conn, rebuilt);
    if (!inserted) return Err(inserted.error().to_error().with_context("写入库记录失败: "));
    return {};
  }
  // An equal hash means the stored content is current, so no row is written.
  if (record.content_hash == local_hash) return {};
  // Refreshes the content columns of the existing record and keeps its id, so whatever refers to
  // that id still holds.
  auto updated =
      lm::update_library_skill_content(conn, record.id, rebuilt.title, rebuilt.description,
                                       rebuilt.version, local_hash, rebuilt.manifest_json);
  if (!updated) return Err(updated.error().to_error().with_context("刷新库内容失败: "));
  return {};
}

Result<void> write_claim(db::Connection& conn, const LibrarySkillRecord& record,
                         std::string_view owner_user_id, std::string_view workspace_id,
                         CloudWorkspaceType workspace_type, std::string_view cloud_skill_id,
                         const CloudVersionRef& base, const CloudVersionRef& latest,
                         const std::optional<CloudSkillListing>& listing) {
  // The claim, the observed latest version and the listing are separate statements. A failure in a
  // later one leaves the earlier ones in place; apply_entity undoes them through its savepoint.
  auto upserted = lm::upsert_library_skill_claim(
      conn, record.id, owner_user_id,
      {cloud_skill_id, workspace_id, workspace_type, base.version_id, base.content_hash});
  if (!upserted) return Err(upserted.error().to_error().with_context("写入归属指针失败: "));
  auto observed = lm::set_library_attribution_latest_version(
      conn, record.id, owner_user_id, latest.version_id, latest.content_hash);
  if (!observed) return Err(observed.error().to_error().with_context("写入云端版本观察失败: "));

  std::optional<CloudSkillListing> shown = listing;
  // The listing's version belongs to the latest version. If the local content is version "3" and
  // the latest is "5", the entity should show "3", so the number is replaced in a copy. When the
  // base has no known number, the listing's own stays.
  if (shown && base.version_id != latest.version_id && base.version_no) {
    shown->version = base.version_no;
  }
  // Fill mode, so display fields that already hold a value survive the claim.
  return apply_cloud_listing(conn, record.id, owner_user_id, shown, /*overwrite=*/false);
}

// Builds the row used both for conflicts and for entities awaiting confirmation, with the local
// and the latest cloud state side by side. Title and hash describe the content on disk, path and
// slug the library's record.
CloudClaimCandidate candidate(const LibrarySkillRecord& record, const LibrarySkillRecord& rebuilt,
                              std::string_view local_hash, std::string_view local_updated_at,
                              std::string_view workspace_id, CloudWorkspaceType workspace_type,
                              const CloudReclaimSkill& skill) {
  CloudClaimCandidate row;
  row.rel_path = record.rel_path;
  row.local_title = rebuilt.title;
  row.slug = record.slug;
  row.workspace_id = workspace_id;
  row.workspace_type = workspace_type;
  row.cloud_skill_id = skill.cloud_skill_id;
  if (skill.listing) row.cloud_skill_name = skill.listing->name;
  row.cloud_slug = skill.slug;
  row.local_hash = local_hash;
  row.local_updated_at = local_updated_at;
  row.cloud_latest_version_id = skill.latest_version_id;
  row.cloud_latest_version_no = skill.latest_version_no;
  row.cloud_latest_hash = skill.latest_hash;
  row.listing = skill.listing;
  return row;
}

void record_link_recovered(db::Connection& conn, const LibrarySkillRecord& record,
                           std::string_view cloud_skill_id, std::string_view match_kind,
                           std::string_view version_id, std::string_view workspace_id) {
  // The result of the audit call is ignored, so a failed audit entry does not undo the link it
  // describes.
  Json metadata = Json::object();
  metadata["cloudSkillId"] = cloud_skill_id;
  metadata["matchKind"] = match_kind;
  metadata["relPath"] = record.rel_path;
  metadata["versionId"] = version_id;
  metadata["workspaceId"] = workspace_id;
  (void)db::audit::record_event(conn, "library_cloud_link_recovered", "library_skill", record.id,
                                "success", std::nullopt, metadata);
}

Result<CloudReclaimReport> reconcile_library_cloud_claims(
    db::DbState& state, const fs::path& library_root, std::string_view owner_user_id,
    std::vector<CloudReclaimWorkspace> workspaces) {
  std::unordered_set<std::string> attributed;
  {
    // The guard ends with this block, so the disk scan that follows holds no database lock.
    TARNIX_TRY(auto guard, state.lock(db::Access::Read));
    TARNIX_TRY(attributed, collect_attributed_rel_paths(*guard, owner_user_id, workspaces));
  }
  // The lambda works on this function's variables by reference, and the wait for its result keeps
  // them alive. It also moves `workspaces` away, so the attributed paths have to be collected
  // before it.
  TARNIX_TRY(auto prepared, thread_pool::run_blocking([&]() -> Result<PreparedReconcile> {
               return prepare_reconcile(library_root, std::move(workspaces), attributed,
                                        owner_user_id);
             }));
  // Held for the whole claiming stage. The set collected earlier may be out of date by now, which
  // is why apply_entity loads the record and its attribution again.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  return apply_prepared(guard.get(), library_root, owner_user_id, std::move(prepared));
}

}  // namespace tarnix::library::cloud
