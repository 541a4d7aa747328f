#include "library/view/view.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "adapters/skill_reader.h"
#include "content/manifest.h"
#include "content/manifest_store.h"
#include "db/local_management.h"
#include "library/adopt/adopt.h"
#include "library/copy_overwrite.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/held_back.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/reconcile.h"
#include "library/view/declared_icon.h"
#include "records/frontmatter.h"
#include "records/path_parts.h"
#include "util/log.h"
#include "util/thread_pool.h"
#include "util/utf8.h"
#include "watcher/watcher.h"

namespace tarnix::library::view {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace manifests = ::tarnix::content;
namespace echo = ::tarnix::watcher;
using fs_seam::FileSystem;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using library::store::LibrarySkillView;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;
using records::LibrarySkillAttribution;
using records::LibrarySkillRecord;

constexpr std::string_view kLogTarget = "tarnix_lib::commands::ingest";

// ---- Small file-system helpers ----------------------------------------------

// True when something can be found at `path`, links followed.
bool exists_following_links(const fs::path& path, FileSystem& fs) {
  auto status = fs.stat(path);
  return status && status->exists();
}

bool is_directory_following_links(const fs::path& path, FileSystem& fs) {
  auto status = fs.stat(path);
  return status && status->is_directory();
}

// SKILL.md of the entity as text; empty when it cannot be read or is not
// UTF-8.
std::string read_skill_text(const fs::path& entity) {
  auto bytes = fs_seam::real_fs().read_file(entity / "SKILL.md");
  if (!bytes || !utf8::is_valid(*bytes)) return std::string();
  return std::move(*bytes);
}

// ---- Deployment health ----------------------------------------------------

// The health derived from a deployment's target, and the error met on the
// way (stored as last error). For a copy that can go without credential
// files (held_back::holds_back), what it is given of the entity: the files
// held back, and the share's manifest when that is less than the entity's.
struct Health {
  DeploymentStatus status;
  std::optional<std::string> error;
  std::optional<std::vector<content::CredentialFile>> held_back = std::nullopt;
  std::optional<records::SkillManifest> share = std::nullopt;
};

// The manifest of `dir` as a list may build it: a changed file too large to
// read in passing is not read (content::build_listing_manifest), so that a
// refresh reads a bounded amount of each directory whatever it holds.
Result<records::SkillManifest> listing_manifest(const fs::path& dir) {
  std::optional<manifests::DirectoryTimes> times;
  return manifests::build_listing_manifest(dir, times);
}

// One deployment during a refresh: its row as loaded and its health.
struct Derived {
  DeploymentRecord row;
  DeploymentStatus status;
  std::optional<std::string> error;
  std::optional<std::vector<content::CredentialFile>> held_back;
  std::optional<records::SkillManifest> share;
};

// `library` is the entity's manifest when it could be built, `allowed` the
// credential files the user gave each copy.
Health derive_health(const DeploymentRecord& row, const fs::path& root, const fs::path& entity,
                     const std::string& library_hash, const records::SkillManifest* library,
                     const held_back::AllowedFiles& allowed, FileSystem& fs) {
  const fs::path target(row.target_path);
  if (row.mode == DeploymentMode::Copy) {
    auto manifest = listing_manifest(target);
    // A copy holding a changed file too large to read in passing keeps the
    // health it had: a list does not read it.
    if (!manifest && manifest.error().code() == ErrorCode::SkillHoldsOversizedFile) {
      return {row.health_status, row.last_error};
    }
    if (!manifest) return {DeploymentStatus::TargetMissing, manifest.error().text()};
    if (library != nullptr && held_back::holds_back(row)) {
      static const std::set<std::string> kNone;
      const auto given = allowed.find(row.id);
      held_back::CopyShare share = held_back::share_for(
          row, *library, entity, given == allowed.end() ? kNone : given->second);
      Health health{library::store::derive_copy_deployment_status(
                        row.deployed_hash, manifest->content_hash, share.manifest.content_hash),
                    std::nullopt, std::move(share.held_back)};
      if (!health.held_back->empty()) health.share = std::move(share.manifest);
      return health;
    }
    Health health{library::store::derive_copy_deployment_status(
                      row.deployed_hash, manifest->content_hash, library_hash),
                  std::nullopt};
    // A project copy outside git goes without nothing: a record of files
    // held back before is cleared.
    if (row.scope == DeploymentScope::Project) health.held_back.emplace();
    return health;
  }
  auto state = library::guard::classify_target(target, entity, fs);
  if (!state) return {DeploymentStatus::LinkBroken, state.error().text()};
  // Another tool may have re-pointed the link: at a library directory that
  // holds this skill's very content (the placement stands), or at a skill
  // folder of its own (the slot works, replaced).
  const auto reach = *state == TargetState::ForeignLink
                         ? library::adopt::foreign_link_reach(target, root, library_hash)
                         : library::guard::ForeignLinkReach::Nowhere;
  return {library::guard::link_deployment_status(*state, reach), std::nullopt};
}

// A missing project copy whose project still exists was deleted on purpose:
// its row goes. True when the row was deleted.
bool forget_deleted_project_copy(db::Connection& conn, const Derived& derived, FileSystem& fs) {
  const DeploymentRecord& row = derived.row;
  if (derived.status != DeploymentStatus::TargetMissing) return false;
  if (exists_following_links(fs::path(row.target_path), fs)) return false;
  if (row.scope != DeploymentScope::Project || !row.project_root) return false;
  if (!exists_following_links(fs::path(*row.project_root), fs)) return false;
  if (!lm::delete_deployment(conn, row.id)) return false;
  log::info(kLogTarget, "项目副本已被外部删除，清理部署记录: {}", row.target_path);
  return true;
}

// The refresh's status writes, batched in one transaction (see
// build_library_views); none when the caller's own transaction holds them.
class WriteBatch {
 public:
  explicit WriteBatch(db::Connection& conn) : conn_(conn) {}

  Result<void> begin() {
    batching_ = true;
    return open();
  }

  // Commits the writes so far; until resume() the next writes commit on
  // their own (a journal row must be on disk before the file change it
  // announces).
  Result<void> pause() {
    if (!tx_) return Ok();
    auto committed = tx_->commit();
    tx_.reset();
    if (!committed) return Err(db::DbError(committed.error()).to_error());
    return Ok();
  }

  // Batches the next writes again. Should that fail, they commit one by
  // one, which costs only time.
  void resume() {
    if (batching_ && !tx_) (void)open();
  }

  Result<void> commit() {
    batching_ = false;
    return pause();
  }

 private:
  Result<void> open() {
    auto begun = db::Transaction::begin(conn_);
    if (!begun) return Err(db::DbError(begun.error()).to_error());
    tx_.emplace(std::move(*begun));
    return Ok();
  }

  db::Connection& conn_;
  bool batching_ = false;
  std::optional<db::Transaction> tx_;
};

// The library content that behind copies are brought up to.
struct HealSource {
  records::SkillManifest manifest;
  library::deploy::FileContents contents;
};

std::optional<HealSource> read_heal_source(const fs::path& entity, FileSystem& fs) {
  auto manifest = listing_manifest(entity);
  if (!manifest) return std::nullopt;
  auto contents = library::deploy::read_directory_files(entity, *manifest, fs);
  if (!contents) return std::nullopt;
  return HealSource{std::move(*manifest), std::move(*contents)};
}

// Overwrites a copy that is only behind the library with the library
// content, under a journal row of its own (library::overwrite_copy_journaled)
// that ends by setting the row "ok" (that update's failure dropped). Only a
// real directory (or an empty slot) is written.
Result<void> heal_behind_copy(db::Connection& conn, WriteBatch& batch, const DeploymentRecord& row,
                              const fs::path& entity, const HealSource& source,
                              const records::SkillManifest& manifest, FileSystem& fs) {
  const fs::path target(row.target_path);
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, std::nullopt, fs));
  TARNIX_CHECK(
      library::guard::preflight_replace(state, ReplacePolicy::recorded(DeploymentMode::Copy)));
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity, target, fs));
  // The overwrite's journal row is committed before its first file change.
  TARNIX_CHECK(batch.pause());
  echo::suppress_self_write_echo({target});
  const library::CopyOverwrite overwrite{
      library::kOpLibraryCopyRefresh, row, entity, manifest, source.contents, std::nullopt};
  auto healed = library::overwrite_copy_journaled(
      conn, overwrite,
      [&]() -> Result<void> {
        (void)lm::update_deployment_status(conn, row.id, DeploymentStatus::Ok,
                                           manifest.content_hash, std::nullopt);
        return Ok();
      },
      fs);
  batch.resume();
  return healed;
}

// Makes a vanished agent link again, only into an empty slot, and records
// it. Returns the entity's content hash (`library_hash`, the record's, when
// the entity holds a changed file too large for a list to read). When the
// row cannot be updated the new link is taken away again, so that disk and
// row keep agreeing.
Result<std::string> heal_lost_link(db::Connection& conn, const DeploymentRecord& row,
                                   const fs::path& target, const fs::path& parent,
                                   const fs::path& entity, const std::string& library_hash,
                                   FileSystem& fs) {
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity, fs));
  if (state != TargetState::Absent) {
    return Err("目标非真空缺（" + std::string(library::guard::debug_name(state)) +
               "），不自动重建，等待用户确认处置");
  }
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity, target, fs));
  auto manifest = listing_manifest(entity);
  if (!manifest && manifest.error().code() != ErrorCode::SkillHoldsOversizedFile) {
    return Err(std::move(manifest).error());
  }
  const std::string content_hash = manifest ? manifest->content_hash : library_hash;
  const auto name = records::path_parts::name_of(target);
  if (!name) return Err("部署目标缺少目录名");
  echo::suppress_self_write_echo({target});
  TARNIX_CHECK(library::deploy::deploy_link(entity, parent, fs::path(*name), false, fs));
  if (auto recorded = lm::set_deployment_mode(conn, row.id, DeploymentMode::Symlink, content_hash,
                                              std::nullopt);
      !recorded) {
    // Best effort: the record's failure is the one to report; a link left
    // behind is healed again on the next listing.
    (void)fs.remove(target);
    return Err(recorded.error().to_error());
  }
  log::info(kLogTarget, "丢链自愈：重建软链部署 {} -> {}", log::path(target), log::path(entity));
  return content_hash;
}

// Cleans up, heals and writes back the deployments of one entity, `health`
// holding what was derived for each of `rows` (same order); returns them as
// the view lists them.
std::vector<DeploymentRecord> refresh_deployments(
    db::Connection& conn, WriteBatch& batch, const fs::path& entity,
    const std::string& library_hash, std::vector<DeploymentRecord> rows, std::vector<Health> health,
    std::vector<std::pair<std::string, std::vector<content::CredentialFile>>>& held_back,
    const std::unordered_map<std::string, std::vector<content::CredentialFile>>& recorded,
    FileSystem& fs) {
  std::vector<Derived> kept;
  kept.reserve(rows.size());
  bool any_behind_copy = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Derived derived{std::move(rows[i]), health[i].status, std::move(health[i].error),
                    std::move(health[i].held_back), std::move(health[i].share)};
    const DeploymentRecord& row = derived.row;
    if (forget_deleted_project_copy(conn, derived, fs)) continue;
    any_behind_copy = any_behind_copy || (derived.status == DeploymentStatus::Behind &&
                                          row.mode == DeploymentMode::Copy);
    kept.push_back(std::move(derived));
  }

  std::optional<HealSource> source;
  if (any_behind_copy) source = read_heal_source(entity, fs);

  std::vector<DeploymentRecord> out;
  out.reserve(kept.size());
  for (auto& derived : kept) {
    DeploymentRecord row = std::move(derived.row);
    const fs::path target(row.target_path);
    if (derived.held_back) {
      // What the card names, written when it changed; a failed write only
      // leaves the former record.
      const auto before = recorded.find(row.id);
      const bool same =
          before == recorded.end()
              ? derived.held_back->empty()
              : std::equal(before->second.begin(), before->second.end(), derived.held_back->begin(),
                           derived.held_back->end(), [](const auto& a, const auto& b) {
                             return a.path == b.path && a.kind == b.kind;
                           });
      if (!same) (void)held_back::record_held_back(conn, row.id, *derived.held_back);
      if (!derived.held_back->empty()) held_back.emplace_back(row.id, *derived.held_back);
    }

    if (derived.status == DeploymentStatus::Behind && row.mode == DeploymentMode::Copy && source) {
      const records::SkillManifest& given = derived.share ? *derived.share : source->manifest;
      auto healed = heal_behind_copy(conn, batch, row, entity, *source, given, fs);
      if (healed) {
        row.health_status = DeploymentStatus::Ok;
        row.deployed_hash = given.content_hash;
        out.push_back(std::move(row));
        continue;
      }
      derived.error = healed.error().text();
    } else if (derived.status == DeploymentStatus::TargetMissing &&
               row.mode == DeploymentMode::Symlink) {
      const auto parent = records::path_parts::parent_of(target);
      if (parent && is_directory_following_links(*parent, fs)) {
        auto healed = heal_lost_link(conn, row, target, *parent, entity, library_hash, fs);
        if (healed) {
          (void)lm::update_deployment_status(conn, row.id, DeploymentStatus::Ok, *healed,
                                             std::nullopt);
          row.health_status = DeploymentStatus::Ok;
          row.deployed_hash = *healed;
          out.push_back(std::move(row));
          continue;
        }
        derived.error = healed.error().text();
      }
    }

    // A row that already says what was derived is left as it is: a
    // refresh of an unchanged library writes nothing.
    if (derived.status != row.health_status || derived.error != row.last_error) {
      (void)lm::update_deployment_status(conn, row.id, derived.status, std::nullopt, derived.error);
    }
    row.health_status = derived.status;
    out.push_back(std::move(row));
  }
  return out;
}

// ---- Content refresh --------------------------------------------------------

// The deployments of every entity, loaded once for the whole view: a
// refresh changes only the rows of the entity it works on, so each entity
// finds its rows as a load of its own at that point would.
using DeploymentsByEntity =
    std::unordered_map<std::string, db::DbResult<std::vector<DeploymentRecord>>>;

// refresh_library_content with the entity's manifest as built already.
Result<LibrarySkillRecord> apply_content(db::Connection& conn, const fs::path& entity,
                                         LibrarySkillRecord record,
                                         const Result<records::SkillManifest>& manifest);

// What a refresh reads of one entity's files before anything is written:
// the manifest of its directory (with the directory's times when the walk
// could tell them) and the health of each of its deployments, derived
// against the content hash the record takes from that manifest.
// The manifest is kept only when it brings the record new content (a
// large library would otherwise hold one per entity until the end).
struct EntityCheck {
  Result<records::SkillManifest> manifest = Err(std::string());
  std::optional<manifests::DirectoryTimes> times;
  std::vector<Health> health;
};

// Fills in `check`: its manifest and times, then the health of `rows`.
void check_entity(EntityCheck& check, const fs::path& root, const fs::path& entity,
                  const LibrarySkillRecord& record, const std::vector<DeploymentRecord>* rows,
                  const held_back::AllowedFiles& allowed, FileSystem& fs) {
  // A list reads no changed file too large to read in passing: the record
  // then keeps the content it holds.
  check.manifest = manifests::build_listing_manifest(entity, check.times);
  // A manifest of unchanged content is dropped by the caller, on its own
  // thread (drop_unchanged_manifests); its hash is the record's.
  if (rows == nullptr) return;
  const std::string& library_hash =
      check.manifest ? check.manifest->content_hash : record.content_hash;
  check.health.reserve(rows->size());
  for (const auto& row : *rows) {
    check.health.push_back(derive_health(row, root, entity, library_hash,
                                         check.manifest ? &*check.manifest : nullptr, allowed, fs));
  }
}

// The files held back from each copy, by deployment id.
using HeldBackByDeployment = std::unordered_map<std::string, std::vector<content::CredentialFile>>;

// One entity's view without its attribution: the record (refreshed from
// `check` when given), its deployments (`rows` as loaded, healed and
// written back by their health in `check`), where other tools' links in
// replaced slots lead (with `check` only), its directory, times (with
// `check` only: its own, else read now) and declared icon (the one loaded
// with the record, or the refreshed manifest's).
Result<LibrarySkillView> build_view(db::Connection& conn, WriteBatch& batch, const fs::path& root,
                                    const fs::path& entity, LibrarySkillRecord loaded,
                                    std::optional<std::string> declared_icon, EntityCheck* check,
                                    db::DbResult<std::vector<DeploymentRecord>> rows,
                                    const HeldBackByDeployment& stored_held_back, FileSystem& fs) {
  LibrarySkillView view;
  // The content the refresh found new brings its own manifest.
  const bool content_changed = check != nullptr && check->manifest.has_value();
  // The directory's times, when the refresh's walk of the entity could tell
  // them; else a refresh reads them by a walk of their own. A listing as
  // stored walks no directory: it tells none.
  std::optional<manifests::DirectoryTimes> times;
  if (check) {
    TARNIX_TRY(view.record, apply_content(conn, entity, std::move(loaded), check->manifest));
    times = check->times;
  } else {
    view.record = std::move(loaded);
  }
  if (!rows) return Err(rows.error().display());
  view.deployments =
      check ? refresh_deployments(conn, batch, entity, view.record.content_hash, std::move(*rows),
                                  std::move(check->health), view.held_back, stored_held_back, fs)
            : std::move(*rows);
  if (!check) {
    for (const auto& d : view.deployments) {
      if (auto found = stored_held_back.find(d.id); found != stored_held_back.end()) {
        view.held_back.emplace_back(d.id, found->second);
      }
    }
  }
  view.library_path = utf8::lossy(entity.native());
  // Where another tool's link in a replaced slot leads, for the page to say;
  // a listing as stored reads no slot.
  for (const auto& d : view.deployments) {
    if (!check || d.health_status != DeploymentStatus::LinkReplaced ||
        d.mode != DeploymentMode::Symlink) {
      continue;
    }
    if (auto folder = library::adopt::foreign_skill_folder(fs::path(d.target_path), root)) {
      view.replacing_links.emplace_back(d.id, utf8::lossy(folder->native()));
    }
  }
  if (check && !times) {
    const auto [created, modified] = adapters::skill_reader::directory_timestamps(entity);
    times = manifests::DirectoryTimes{created, modified};
  }
  if (times) {
    view.created_at_ms = times->created_ms;
    view.modified_at_ms = times->modified_ms;
  }
  if (content_changed) {
    view.declared_icon = declared_icon_of(view.record.manifest_json);
  } else if (declared_icon && !utf8::trim(*declared_icon).empty()) {
    view.declared_icon = std::move(declared_icon);
  }
  return view;
}

// Entities one checking thread takes at a time.
constexpr std::size_t kEntitiesPerTake = 32;

// Entities a listing works on at a time (build_library_views_each).
constexpr std::size_t kEntitiesPerGroup = 1024;

// How often a listing waiting for a group's reads looks for a user waiting
// for the writer.
constexpr std::chrono::milliseconds kReadingPoll{5};

// The processors the checks are spread over.
std::size_t checking_threads(std::size_t takes) {
  return std::min<std::size_t>(takes, thread_pool::usable_processors());
}

// Drops the manifests of `checks` that bring their record (index for
// index in `records`) no new content: only a changed one is kept, as a
// large library would otherwise hold one per entity until the end. Done
// on one thread after the checking threads ended: a checking thread that
// freed them, one at a time, would wait on the allocator of the thread that
// built them, which another checking thread may be using meanwhile.
void drop_unchanged_manifests(std::vector<EntityCheck>& checks,
                              std::span<const LibrarySkillRecord> records) {
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].manifest && checks[i].manifest->content_hash == records[i].content_hash) {
      checks[i].manifest = Err(std::string());
    }
  }
}

// The checks of the entities with a place among `entities` (index for
// index with `records`), each of which finds its deployments in
// `deployments`. They only read, so they are spread over a thread per
// processor, each entity checked whole by one thread; a file system other
// than the real one (a test's) is asked from this thread alone, in order.
std::vector<EntityCheck> check_entities(const fs::path& root,
                                        std::span<const LibrarySkillRecord> records,
                                        std::span<const std::optional<fs::path>> entities,
                                        const DeploymentsByEntity& deployments,
                                        const held_back::AllowedFiles& allowed, FileSystem& fs) {
  std::vector<EntityCheck> checks(records.size());
  auto check_one = [&](std::size_t i) {
    if (!entities[i]) return;
    const std::vector<DeploymentRecord>* rows = nullptr;
    if (auto found = deployments.find(records[i].id); found != deployments.end() && found->second) {
      rows = &*found->second;
    }
    check_entity(checks[i], root, *entities[i], records[i], rows, allowed, fs);
  };
  const std::size_t takes = (records.size() + kEntitiesPerTake - 1) / kEntitiesPerTake;
  const std::size_t threads = &fs == &fs_seam::real_fs() ? checking_threads(takes) : 1;
  if (threads <= 1) {
    for (std::size_t i = 0; i < records.size(); ++i) check_one(i);
  } else {
    std::atomic<std::size_t> next{0};
    thread_pool::run_each_in_background(threads, [&](std::size_t) {
      for (std::size_t take = next++; take < takes; take = next++) {
        const std::size_t end = std::min(records.size(), (take + 1) * kEntitiesPerTake);
        for (std::size_t i = take * kEntitiesPerTake; i < end; ++i) check_one(i);
      }
    });
  }
  drop_unchanged_manifests(checks, records);
  return checks;
}

// One group of a listing's entities (build_library_views_each): its
// records (index `start` on in the listing), their directories and
// deployments, and what was read of their files, the reads running in the
// background while `reading` is valid.
struct ListingGroup {
  std::size_t start = 0;
  std::span<LibrarySkillRecord> records;
  std::vector<std::optional<fs::path>> entities;
  DeploymentsByEntity deployments;
  std::vector<EntityCheck> checks;
  std::future<void> reading;
};

// Sets the projected attribution and the three states derived from it.
void attach_attribution(LibrarySkillView& view,
                        const std::optional<LibrarySkillAttribution>& attribution,
                        const std::optional<std::set<std::string>>& visible_workspace_ids) {
  view.attribution =
      library::store::project_library_attribution(attribution, visible_workspace_ids);
  view.action_state = library::store::derive_action_state(view.record, view.attribution);
  view.listing_sync_state =
      library::store::derive_listing_sync_state(view.record, view.attribution);
  view.source = library::store::derive_skill_source(view.attribution);
}

}  // namespace

Result<LibrarySkillRecord> refresh_library_content(db::Connection& conn, const fs::path& root,
                                                   const LibrarySkillRecord& record) {
  TARNIX_TRY(const fs::path entity, library::entity_path(root, record.rel_path));
  return apply_content(conn, entity, record, manifests::build_manifest(entity));
}

namespace {

Result<LibrarySkillRecord> apply_content(db::Connection& conn, const fs::path& entity,
                                         LibrarySkillRecord record,
                                         const Result<records::SkillManifest>& manifest) {
  if (!manifest || manifest->content_hash == record.content_hash) return record;

  const records::SkillMetadata meta = records::parse_frontmatter(read_skill_text(entity));
  std::optional<std::string> name;
  if (meta.name && !meta.name->empty()) name = meta.name;
  TARNIX_TRY(std::string manifest_json, manifest->to_json_text());

  auto stored_title = lm::update_library_skill_content(
      conn, record.id, name, meta.description, meta.version, manifest->content_hash, manifest_json);
  if (!stored_title) return Err(stored_title.error().to_error());

  const auto icon = records::author_icon_assignment(entity, meta.icon);
  const std::optional<std::string> icon_text =
      icon ? std::optional<std::string>(icon->first) : std::nullopt;
  if (auto synced = lm::sync_library_skill_declared_icon(conn, record.id, icon_text); !synced) {
    return Err(synced.error().to_error());
  }

  // The copy reads as a fresh load would: display values first.
  LibrarySkillRecord out = record;
  out.content_hash = manifest->content_hash;
  out.manifest_json = std::move(manifest_json);
  const std::string stored = stored_title->value_or(name.value_or(record.title));
  out.title = record.display_name ? *record.display_name : stored;
  out.description = record.display_description ? record.display_description : meta.description;
  out.version = record.display_version ? record.display_version : meta.version;
  if (record.icon_source != records::SkillIconSource::Custom) {
    out.icon = icon ? std::optional<std::string>(icon->first) : std::nullopt;
    out.icon_source = icon ? std::optional(icon->second) : std::nullopt;
  }
  return out;
}

}  // namespace

struct ListingStart {
  lm::ListedLibrarySkills listed;
  std::unordered_map<std::string, LibrarySkillAttribution> attributions;
  std::unordered_map<std::string, std::vector<std::string>> workspaces;
};

namespace {

Result<void> read_start_into(ListingStart& start, db::Connection& conn,
                             const std::optional<std::string>& owner_user_id) {
  // Without their manifests: the list shows only the icon one declares.
  auto loaded = lm::load_library_skills_for_listing(conn);
  if (!loaded) return Err(loaded.error().to_error());
  start.listed = std::move(*loaded);
  // Reading every record filled the connection's page cache with the
  // pages of their manifests, which the rest of the listing does not read
  // again.
  sqlite3_db_release_memory(conn.raw());
  start.attributions.clear();
  if (owner_user_id) {
    auto owned = lm::load_library_attributions_for_owner(conn, *owner_user_id);
    if (!owned) return Err(owned.error().to_error());
    start.attributions = std::move(*owned);
  }
  auto spaces = lm::load_library_attribution_workspaces(conn);
  if (!spaces) return Err(spaces.error().to_error());
  start.workspaces = std::move(*spaces);
  return Ok();
}

}  // namespace

DatabaseMark database_mark(db::Connection& conn) {
  std::int64_t version = -1;
  if (auto stmt = conn.prepare("PRAGMA data_version"); stmt) {
    if (auto row = stmt->step(); row && *row) version = stmt->int64(0).value_or(-1);
  }
  return {sqlite3_total_changes64(conn.raw()), version};
}

Result<std::shared_ptr<ListingStart>> read_listing_start(
    db::Connection& conn, const std::optional<std::string>& owner_user_id) {
  auto start = std::make_shared<ListingStart>();
  TARNIX_CHECK(read_start_into(*start, conn, owner_user_id));
  return start;
}

Result<void> build_library_views_each(
    db::Connection& conn, const fs::path& root, const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, bool refresh, FileSystem& fs,
    const ViewSink& sink, const GroupBreak& between_groups, const BreakDue& writer_overdue,
    std::shared_ptr<ListingStart> start) {
  // A change that has waited while the refresh began (retiring vanished
  // entities, say) gets the writer before the records are read: nothing
  // read yet, nothing to read again.
  if (!start && refresh && conn.is_autocommit() && between_groups && writer_overdue &&
      writer_overdue()) {
    if (auto broke = between_groups(); !broke) return Err(std::move(broke).error());
  }
  // The records, their attributions and workspaces (first as read ahead
  // when given); after a break in which the database changed, loaded again
  // without the entities already handed on.
  ListingStart read;
  lm::ListedLibrarySkills& listed = read.listed;
  auto& attributions = read.attributions;
  auto& workspaces = read.workspaces;
  std::unordered_set<std::string> handed;
  // A listing as stored reads the deployments of every entity at once, in
  // one pass over their table; a refresh, each group's as it comes to it.
  std::optional<lm::DeploymentTable> stored_deployments;
  // A refresh derives what each copy goes without from the user's choices;
  // a listing as stored shows what the last refresh recorded.
  held_back::AllowedFiles allowed;
  HeldBackByDeployment stored_held_back;
  auto load = [&]() -> Result<void> {
    if (start) {
      read = std::move(*start);
      start.reset();
    } else {
      TARNIX_CHECK(read_start_into(read, conn, owner_user_id));
    }
    if (!handed.empty()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < listed.records.size(); ++i) {
        if (handed.contains(listed.records[i].id)) continue;
        if (kept != i) {
          listed.records[kept] = std::move(listed.records[i]);
          listed.declared_icons[kept] = std::move(listed.declared_icons[i]);
        }
        ++kept;
      }
      listed.records.resize(kept);
      listed.declared_icons.resize(kept);
    }
    if (!refresh) {
      auto table = lm::load_deployment_table(conn);
      if (!table) return Err(table.error().to_error());
      stored_deployments = std::move(*table);
    } else {
      TARNIX_TRY(allowed, held_back::load_allowed(conn));
    }
    TARNIX_TRY(stored_held_back, held_back::load_held_back(conn));
    return Ok();
  };
  TARNIX_CHECK(load());
  std::vector<LibrarySkillRecord>& records = listed.records;

  // A refresh writes the status rows whose health changed. They are batched in one
  // transaction, committed at the end or when an entity ends the refresh
  // with an error, so that the writes for the entities before it stay. A
  // crash before the commit loses only statuses that the next refresh
  // derives again from the disk. Inside a caller's transaction the writes
  // simply join it.
  // A journaled heal commits the batch before it (WriteBatch::pause).
  WriteBatch batch(conn);
  const bool batching = refresh && conn.is_autocommit();
  if (batching) TARNIX_CHECK(batch.begin());
  // Breaks between groups come only where this listing commits its own
  // writes.
  const bool may_break = batching && between_groups != nullptr;

  // The entities go in groups: each group's deployments, manifests and
  // views live only until its views were handed on, so that a large
  // library never holds them all at once. The files of the next group are
  // read while this thread makes the views of the one before.
  const bool real_fs = &fs == &fs_seam::real_fs();
  auto prepare = [&](std::size_t start) {
    auto group = std::make_unique<ListingGroup>();
    group->start = start;
    group->records = std::span<LibrarySkillRecord>(
        records.data() + start, std::min(records.size(), start + kEntitiesPerGroup) - start);
    group->entities.resize(group->records.size());
    std::vector<std::string_view> ids;
    ids.reserve(group->records.size());
    for (std::size_t i = 0; i < group->records.size(); ++i) {
      auto entity = library::entity_path(root, group->records[i].rel_path);
      if (!entity) {
        log::warn(kLogTarget, "库实体路径无效，已跳过: {}", entity.error());
        continue;
      }
      group->entities[i] = std::move(*entity);
      ids.push_back(group->records[i].id);
    }
    // A listing as stored has every deployment at hand already and reads no
    // file: nothing to load or read ahead.
    if (!refresh) return group;
    // The group's deployments in a few queries, not one per entity (an
    // entity without any has no entry); should those fail, each entity
    // answers the error as its own query would.
    if (auto loaded = lm::load_deployments_of_library_skills(conn, ids)) {
      group->deployments = std::move(*loaded);
    } else {
      for (const std::string_view id : ids) {
        group->deployments.emplace(std::string(id), tl::make_unexpected(loaded.error()));
      }
    }
    ListingGroup* g = group.get();
    auto read = [g, &root, &fs, &allowed] {
      g->checks = check_entities(root, g->records, g->entities, g->deployments, allowed, fs);
    };
    // A file system other than the real one (a test's) is asked from this
    // thread alone.
    if (real_fs) {
      try {
        group->reading = std::async(std::launch::async, read);
        return group;
      } catch (const std::system_error&) {
        // no thread to be had: read here
      }
    }
    read();
    return group;
  };

  Result<void> outcome = Ok();
  bool writer_held = true;
  std::size_t handed_before = 0;  // views handed on before the latest load
  // The group whose views are being made, from its entity `position` on,
  // and the one read ahead of it.
  std::unique_ptr<ListingGroup> group;
  std::unique_ptr<ListingGroup> next = records.empty() ? nullptr : prepare(0);
  std::size_t position = 0;

  // Ends the reads running for the groups at hand, before they go or their
  // records are loaded again.
  auto end_reads = [&] {
    if (group && group->reading.valid()) group->reading.wait();
    if (next && next->reading.valid()) next->reading.wait();
  };
  // The writer goes to whoever waits for it, with this listing's writes so
  // far committed. When the database changed meanwhile the rest is read
  // again, its deployments among them: a heal acts only on rows as they
  // stand; the groups at hand go (`group` then is null). False, with
  // `outcome` set, when the listing ends.
  auto take_break = [&]() -> bool {
    if (auto committed = batch.pause(); !committed) {
      outcome = Err(std::move(committed).error());
      return false;
    }
    const auto mark = database_mark(conn);
    auto broke = between_groups();
    if (!broke) {
      writer_held = false;
      outcome = Err(std::move(broke).error());
      return false;
    }
    if (*broke && database_mark(conn) != mark) {
      end_reads();
      group.reset();
      next.reset();
      handed_before = handed.size();
      if (outcome = load(); !outcome) return false;
      if (!records.empty()) next = prepare(0);
    }
    batch.resume();
    return true;
  };
  // Within a group, the writer goes to a user who has waited for it long
  // enough (`break_due`): a change made during a long refresh waits for a
  // few entities, not for a group.
  auto break_due = [&] { return may_break && writer_overdue && writer_overdue(); };

  while (outcome && (group || next)) {
    if (!group) {
      group = std::move(next);
      position = 0;
      const std::size_t following = group->start + kEntitiesPerGroup;
      if (following < records.size()) next = prepare(following);
    }
    while (group && group->reading.valid() &&
           group->reading.wait_for(kReadingPoll) != std::future_status::ready) {
      if (break_due() && !take_break()) break;
    }
    if (!outcome) break;
    if (!group) continue;  // the rest was loaded again
    if (group->reading.valid()) group->reading.get();
    while (position < group->records.size()) {
      const std::size_t i = position++;
      if (!group->entities[i]) continue;
      const std::string& id = group->records[i].id;
      db::DbResult<std::vector<DeploymentRecord>> rows = std::vector<DeploymentRecord>();
      if (stored_deployments) {
        rows = stored_deployments->rows_of(id);
      } else if (auto found = group->deployments.find(id); found != group->deployments.end()) {
        rows = std::move(found->second);
      }
      auto view =
          build_view(conn, batch, root, *group->entities[i], std::move(group->records[i]),
                     std::move(listed.declared_icons[group->start + i]),
                     refresh ? &group->checks[i] : nullptr, std::move(rows), stored_held_back, fs);
      if (!view) {
        outcome = Err(std::move(view).error());
        break;
      }
      std::optional<LibrarySkillAttribution> attribution;
      if (auto found = attributions.find(view->record.id); found != attributions.end()) {
        attribution = found->second;
      }
      if (auto found = workspaces.find(view->record.id); found != workspaces.end()) {
        view->attribution_workspace_ids = found->second;
      }
      attach_attribution(*view, attribution, visible_workspace_ids);
      if (may_break) handed.insert(view->record.id);
      sink(std::move(*view), handed_before + records.size());
      if ((position < group->records.size() || next) && break_due() && (!take_break() || !group)) {
        break;
      }
    }
    if (!outcome || !group) continue;
    group.reset();
    // Between two groups the writer goes to whoever waits, however briefly.
    if (next && may_break) take_break();
  }
  // A group read ahead of a failure ends its reads before it goes.
  end_reads();
  // Without the writer there is nothing left to commit or to free.
  if (!writer_held) return outcome;

  if (auto committed = batch.commit(); !committed && outcome) {
    outcome = Err(std::move(committed).error());
  }
  // Nor are the deployments' pages read again soon.
  sqlite3_db_release_memory(conn.raw());
  return outcome;
}

Result<std::vector<LibrarySkillView>> build_library_views(
    db::Connection& conn, const fs::path& root, const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, bool refresh,
    FileSystem& fs) {
  std::vector<LibrarySkillView> views;
  TARNIX_CHECK(build_library_views_each(
      conn, root, owner_user_id, visible_workspace_ids, refresh, fs,
      [&](LibrarySkillView&& view, std::size_t) { views.push_back(std::move(view)); }));
  return views;
}

Result<void> list_library_views_each(
    db::Connection& conn, const fs::path& root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, FileSystem& fs,
    const ViewSink& sink, const GroupBreak& between_groups, const BreakDue& writer_overdue,
    std::shared_ptr<ListingStart> start) {
  if (refresh_status && !start) {
    TARNIX_CHECK(library::reconcile_missing_library_entities(conn, root, fs));
  }
  return build_library_views_each(conn, root, owner_user_id, visible_workspace_ids, refresh_status,
                                  fs, sink, between_groups, writer_overdue, std::move(start));
}

Result<std::vector<LibrarySkillView>> list_library_views(
    db::Connection& conn, const fs::path& root, bool refresh_status,
    const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible_workspace_ids, FileSystem& fs) {
  std::vector<LibrarySkillView> views;
  TARNIX_CHECK(list_library_views_each(
      conn, root, refresh_status, owner_user_id, visible_workspace_ids, fs,
      [&](LibrarySkillView&& view, std::size_t) { views.push_back(std::move(view)); }));
  return views;
}

}  // namespace tarnix::library::view
