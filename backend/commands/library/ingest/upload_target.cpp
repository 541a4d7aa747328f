/*
 * Decides where a library skill stands in a workspace's directory when it is to be uploaded there,
 * and on request carries that landing out. The public entry takes the database lock and passes its
 * connection to the inner resolver, which picks one outcome: already there, moved or forked into a
 * vacant place, an orphan retired first, an identical occupant reused, a conflict, or an
 * overwrite. Without the commit flag the same decisions are made, but files and rows stay as they
 * are and the pending fields name what a commit would do.
 */
#include "commands/library/ingest/upload_target.h"

#include <algorithm>
#include <utility>

#include "db/audit.h"
#include "db/local_management/attributions.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/library_root.h"
#include "library/paths.h"
#include "library/space_migrate.h"
#include "library/store.h"
#include "sync/manifest.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::commands::library::ingest {

namespace {

namespace fs = std::filesystem;
namespace lib = ::tarnix::library;
namespace lm = db::local_management;
namespace space = ::tarnix::library::space_migrate;
using json::Json;
using lib::model::LibrarySkillRecord;

constexpr std::string_view kTarget = "tarnix_lib::commands::library::ingest::upload_target";
constexpr std::string_view kSourceMissing = "源实体不存在（可能已被外部删除，交由级联清理处理）";

// Path bytes need not be valid UTF-8, so the text suits messages and JSON but cannot always be
// turned back into the path.
std::string shown(const fs::path& path) {
  return utf8::lossy(path.string());
}

Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The workspaces of every account of the entity `id`, ascending; empty when
// none.
Result<std::vector<std::string>> workspaces_of(db::Connection& conn, const std::string& id) {
  // The map covers the whole library and is local to this call, so the matching list can be moved
  // out instead of copied.
  TARNIX_TRY(auto map, db::to_result(lm::load_library_attribution_workspaces(conn)));
  auto found = map.find(id);
  if (found == map.end()) return std::vector<std::string>{};
  return std::move(found->second);
}

// Puts the moved-aside occupant back, unless something else now stands at
// its place (it then stays under its hidden name, logged).
void put_back(const fs::path& staged, const fs::path& original, fs_seam::FileSystem& fs) {
  // lstat also sees a dangling link, so a link left at the original place is not replaced by the
  // rename.
  if (auto status = fs.lstat(original); status && status->exists()) {
    log::error(kTarget, "残留实体无法放回 {}，保留在 {}", shown(original), shown(staged));
    return;
  }
  if (auto back = fs.rename(staged, original); !back) {
    log::error(kTarget, "残留实体无法放回 {}: {}", shown(original), back.error());
  }
}

// The context of one resolution.
struct Request {
  // Most members are references or views into the arguments and locals of the resolver, so a
  // Request must not outlive the call that built it.
  db::Connection& conn;
  const fs::path& root;  // as LibraryRoot holds it
  // Absolute paths of entities are built on this canonical form, while the relocate and fork calls
  // get the root as it was configured.
  const fs::path& canonical;
  std::string_view workspace_id;
  const std::optional<std::string>& owner;
  const std::optional<std::set<std::string>>& visible;
  bool commit;
  fs_seam::FileSystem& fs;
};

// The landing of `entity` in a place where nothing stands (any leftover
// `leftover` is retired first when committing; in a dry run it is named).
Result<SpaceUploadResolution> land_in_vacant_target(
    const Request& req, const LibrarySkillRecord& entity, const std::string& target_rel,
    const fs::path& target_dir, const fs::path& source_dir, const LibrarySkillRecord* leftover) {
  TARNIX_TRY(auto workspaces, workspaces_of(req.conn, entity.id));
  // An entity is forked when it already belongs to other workspaces but not to this one. With
  // workspaces {A, B}, an upload to C forks and leaves the source in place, while an upload to B
  // relocates it. An entity without workspaces is relocated too.
  const bool fork = !workspaces.empty() && std::find(workspaces.begin(), workspaces.end(),
                                                     req.workspace_id) == workspaces.end();

  if (!req.commit) {
    // Built from the source entity, since no landed row exists yet: the id is still the source's,
    // while the two paths already name the future place.
    TARNIX_TRY(auto target,
               ready_target(req.conn, entity, target_dir, false, fork, req.owner, req.visible));
    target.rel_path = target_rel;
    target.pending_landing = fork ? "fork" : "relocate";
    // A fork becomes an entity with its own id, so the source's cloud link, base version and
    // workspaces must not be reported as belonging to it.
    if (fork) {
      target.cloud_skill_id.reset();
      target.base_version.reset();
      target.base_hash.reset();
      target.attribution_workspace_ids.clear();
    }
    if (leftover) target.pending_retire = leftover->rel_path;
    return SpaceUploadResolution(std::move(target));
  }

  // What the landing made: the id and rel_path of the entity now there.
  std::string landed_id;
  std::string landed_rel;
  // Both results are set just on success. A failed landing leaves them empty, and its error
  // returns from this function before they are read.
  auto land = [&]() -> Result<void> {
    if (fork) {
      TARNIX_TRY(auto outcome, space::fork_entity_to_space(req.conn, req.root, entity.id,
                                                           req.workspace_id, req.fs));
      landed_id = outcome.library_skill_id;
      landed_rel = outcome.rel_path;
    } else {
      TARNIX_TRY(auto outcome, space::relocate_entity_to_space(req.conn, req.root, entity.id,
                                                               req.workspace_id, req.fs));
      landed_id = entity.id;
      landed_rel = outcome.rel_path;
    }
    return Ok();
  };
  if (leftover) {
    // Its rows are rolled back: the copy goes, the moved entity returns.
    auto undo = [&]() {
      // A fork leaves the source where it was, so deleting the copy is enough. A relocation moved
      // the directory itself, so it has to be moved back and never deleted.
      if (fork) {
        if (auto removed = req.fs.remove_all(target_dir); !removed)
          log::error(kTarget, "无法清除分家副本 {}: {}", shown(target_dir), removed.error());
        return;
      }
      // Symlink deployments are pointed back at the source only once the directory is there again;
      // after a failed move they would lead to nothing.
      if (auto back = lib::deploy::move_directory(target_dir, source_dir, req.fs); !back) {
        log::error(kTarget, "无法把 {} 移回原处: {}", shown(target_dir), back.error());
        return;
      }
      (void)space::relink_symlink_deployments(req.conn, entity.id, source_dir, req.fs);
    };
    // The landing runs inside the transaction that deletes the leftover's row, so a rollback
    // brings that row back together with undoing the landing's rows.
    TARNIX_CHECK(retire_orphan_entity(req.conn, target_dir, *leftover, req.workspace_id, land, undo,
                                      req.fs));
  } else {
    TARNIX_CHECK(land());
  }

  // The row is read again because a fork has a new id and a relocation has changed the path, which
  // makes the record loaded earlier stale.
  TARNIX_TRY(auto landed, db::to_result(lm::load_library_skill(req.conn, landed_id)));
  if (!landed) return Err(fork ? "分家后的实体丢失" : "迁移后的实体丢失");
  // The directory follows the path the landing reported, not the one computed beforehand.
  TARNIX_TRY(auto landed_dir, lib::entity_path(req.canonical, landed_rel));
  TARNIX_TRY(auto target,
             ready_target(req.conn, *landed, landed_dir, false, fork, req.owner, req.visible));
  return SpaceUploadResolution(std::move(target));
}

}  // namespace

// The kind key tells the two shapes apart. Absent optional values are written as null, so a ready
// answer has the same keys every time.
Json to_json(const SpaceUploadResolution& resolution) {
  Json out = Json::object();
  if (const auto* target = std::get_if<SpaceUploadTarget>(&resolution)) {
    out["kind"] = "ready";
    out["librarySkillId"] = target->library_skill_id;
    out["slug"] = target->slug;
    out["relPath"] = target->rel_path;
    out["libraryPath"] = shown(target->library_path);
    out["reusedExisting"] = target->reused_existing;
    out["forked"] = target->forked;
    out["cloudSkillId"] = nullable(target->cloud_skill_id);
    out["baseVersion"] = nullable(target->base_version);
    out["baseHash"] = nullable(target->base_hash);
    out["attributionWorkspaceIds"] = target->attribution_workspace_ids;
    out["pendingLanding"] = nullable(target->pending_landing);
    out["pendingRetire"] = nullable(target->pending_retire);
    return out;
  }
  // std::get throws for any other alternative, so a new kind of resolution needs its own branch
  // above.
  const auto& conflict = std::get<SpaceUploadConflict>(resolution);
  out["kind"] = "conflict";
  out["existingLibrarySkillId"] = conflict.existing_library_skill_id;
  out["existingName"] = conflict.existing_name;
  out["existingRelPath"] = conflict.existing_rel_path;
  out["sameContent"] = conflict.same_content;
  return out;
}

// Describes a record without changing it. Without an owner the cloud id and base fields stay
// empty; with one they come from that owner's attribution after it has been projected through the
// visible set. The workspace list is filtered by neither and covers every account.
Result<SpaceUploadTarget> ready_target(db::Connection& conn, const LibrarySkillRecord& record,
                                       const fs::path& library_path, bool reused_existing,
                                       bool forked, const std::optional<std::string>& owner_user_id,
                                       const std::optional<std::set<std::string>>& visible) {
  std::optional<lib::model::LibrarySkillAttribution> attribution;
  if (owner_user_id) {
    TARNIX_TRY(auto loaded,
               db::to_result(lm::load_library_skill_attribution(conn, record.id, *owner_user_id)));
    attribution = lib::store::project_library_attribution(loaded, visible);
  }
  SpaceUploadTarget target;
  TARNIX_TRY(target.attribution_workspace_ids, workspaces_of(conn, record.id));
  target.library_skill_id = record.id;
  target.slug = record.slug;
  target.rel_path = record.rel_path;
  target.library_path = library_path;
  target.reused_existing = reused_existing;
  target.forked = forked;
  if (attribution) {
    target.cloud_skill_id = attribution->cloud_skill_id;
    target.base_version = attribution->base_version;
    target.base_hash = attribution->base_hash;
  }
  return target;
}

// Replaces an orphan with a new landing so that each step before the commit can be taken back. The
// directory is moved aside, the row deleted inside a transaction, and `land` run; the old
// directory is discarded only after the commit. `undo_landing` must clear `target_dir`, because
// the orphan is put back at that same place.
Result<void> retire_orphan_entity(db::Connection& conn, const fs::path& target_dir,
                                  const LibrarySkillRecord& occupant, std::string_view workspace_id,
                                  const std::function<Result<void>()>& land,
                                  const std::function<void()>& undo_landing,
                                  fs_seam::FileSystem& fs) {
  auto aside = lib::deploy::stage_removal(target_dir, lib::deploy::kRetirePrefix, fs);
  if (!aside) {
    return Err("清理残留实体失败 " + shown(target_dir) + ": " +
               fs_seam::system_error_of(aside.error()));
  }
  // Empty when nothing stood at the target; restoring and discarding then have nothing to do.
  const std::optional<fs::path> staged = *aside;
  auto restore = [&]() {
    if (staged) put_back(*staged, target_dir, fs);
  };

  auto begun = db::Transaction::begin(conn);
  if (!begun) {
    restore();
    return Err(db::DbError(begun.error()).display());
  }
  db::Transaction transaction = std::move(*begun);
  // The orphan's row goes before the landing so that its rel_path is free. The lookup after the
  // landing depends on this too: a row found under that path can only be the new entity's.
  if (auto deleted = lm::delete_library_skill(conn, occupant.id); !deleted) {
    transaction.rollback();
    restore();
    return Err(deleted.error().display());
  }

  // The result is kept rather than returned at once, because the row now at the path, not this
  // result alone, decides between commit and rollback.
  auto landed = land();
  // A landing that failed after its own commit step (its directory moved
  // and its row written) stands; one that failed before has undone itself.
  auto holder = lm::load_library_skill_by_rel_path(conn, occupant.rel_path);
  // Three cases follow. Landing succeeded but no row: undo it and report the loss. Landing failed
  // and no row: restore the orphan and return the landing's error. Row present: commit, even if
  // the landing reported an error, which is then returned at the end.
  if (!holder || !*holder) {
    transaction.rollback();
    // The rollback comes first so that the undo works on the old rows, and the undo comes before
    // the restore because put_back gives up when something still stands at the target.
    if (landed) undo_landing();
    restore();
    if (!landed) return landed;
    return Err(holder ? std::string("落位后的实体丢失，已恢复残留实体") : holder.error().display());
  }
  if (auto committed = transaction.commit(); !committed) {
    transaction.rollback();
    // Called whatever the landing returned, since the row found above shows that the new entity
    // had taken the place.
    undo_landing();
    restore();
    return Err(db::DbError(committed.error()).display());
  }

  // The retirement is committed from here on, so a failed cleanup or audit entry is logged and
  // does not change the answer.
  if (staged) {
    if (auto discarded = lib::deploy::discard_staged_path(*staged, fs); !discarded) {
      log::warn(kTarget, "残留实体已退役，保留未清理的旧目录: {}", discarded.error());
    }
  }
  Json metadata = Json::object();
  metadata["relPath"] = occupant.rel_path;
  metadata["workspaceId"] = std::string(workspace_id);
  auto written = db::audit::record_event(conn, "library_retire_orphan_entity", "library_skill",
                                         occupant.id, "success", std::nullopt, metadata);
  if (!written) {
    log::warn(kTarget, "无法写入审计事件 library_retire_orphan_entity: {}",
              written.error().display());
  }
  // This can still be the landing's error although the orphan is gone for good.
  return landed;
}

// Makes the occupant's directory a copy of the source's files while the occupant keeps its id and
// path. Manifest, file contents and manifest text are all prepared before the first write, so an
// unreadable source leaves the target untouched.
Result<void> overwrite_entity_content(const fs::path& source_dir, const fs::path& target_dir,
                                      db::Connection& conn, const LibrarySkillRecord& occupant,
                                      fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto manifest, sync::build_manifest(source_dir));
  TARNIX_TRY(auto contents, lib::deploy::read_directory_files(source_dir, manifest, fs));
  auto manifest_json = manifest.to_json_text();
  if (!manifest_json) return Err("序列化清单失败: " + manifest_json.error());
  TARNIX_CHECK(lib::deploy::two_phase_overwrite(target_dir, manifest, contents, fs));
  // The hash comes from the source manifest, which describes the files just written.
  return db::to_result(
      lm::set_library_skill_content_hash(conn, occupant.id, manifest.content_hash, *manifest_json));
}

// Expects the caller to hold the database lock, as it takes none itself. The checks run from
// cheapest to most specific, and their order matters: each later case relies on the earlier ones
// having been ruled out.
Result<SpaceUploadResolution> resolve_space_upload_target_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view workspace_id, const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err("待上传的库实体不存在");
  const LibrarySkillRecord& entity = *loaded;
  auto canonical = fs.canonicalize(library_root);
  if (!canonical) {
    return Err("库目录不可用 " + shown(library_root) + ": " +
               fs_seam::system_error_of(canonical.error()));
  }
  TARNIX_TRY(auto target_rel, lib::space_rel_path(workspace_id, entity.slug));
  TARNIX_TRY(auto target_dir, lib::entity_path(*canonical, target_rel));
  // An entity already recorded at the target path is ready at once; its directory is not looked
  // at, so a missing one is not reported here.
  if (entity.rel_path == target_rel) {
    TARNIX_TRY(auto target,
               ready_target(conn, entity, target_dir, false, false, owner_user_id, visible));
    return SpaceUploadResolution(std::move(target));
  }
  TARNIX_TRY(auto source_dir, lib::entity_path(*canonical, entity.rel_path));
  // stat follows links, so a link to a directory is accepted as a source, while a dangling link or
  // a plain file is refused.
  if (auto status = fs.stat(source_dir); !status || !status->is_directory()) {
    return Err(std::string(kSourceMissing));
  }

  const Request req{conn,          library_root, *canonical,     workspace_id,
                    owner_user_id, visible,      commit_landing, fs};
  // lstat does not follow links, so a dangling link counts as an occupant instead of a vacant
  // place.
  auto occupied = fs.lstat(target_dir);
  if (!occupied || !occupied->exists()) {
    return land_in_vacant_target(req, entity, target_rel, target_dir, source_dir, nullptr);
  }

  TARNIX_TRY(auto found, db::to_result(lm::load_library_skill_by_rel_path(conn, target_rel)));
  // Something on disk without a library row is not the library's to retire or overwrite, so the
  // upload stops whatever the overwrite flag says.
  if (!found) return Err("目标空间目录被非库实体占用，请先移走后再上传: " + shown(target_dir));
  const LibrarySkillRecord& occupant = *found;
  TARNIX_TRY(auto occupant_workspaces, workspaces_of(conn, occupant.id));
  // Both manifests are built before the orphan check, so a directory that cannot be read ends the
  // call even when the occupant would merely be retired.
  TARNIX_TRY(auto source_manifest, sync::build_manifest(source_dir));
  TARNIX_TRY(auto target_manifest, sync::build_manifest(target_dir));
  TARNIX_TRY(auto deployments, db::to_result(lm::load_deployments_by_library(conn, occupant.id)));

  // An occupant that no account attributes to a workspace and that has no deployments is an
  // orphan. One deployment or one workspace is enough to keep it and go on to the content
  // comparison.
  if (occupant_workspaces.empty() && deployments.empty()) {
    return land_in_vacant_target(req, entity, target_rel, target_dir, source_dir, &occupant);
  }
  // With equal content the answer names the occupant, not the entity asked for, and the source
  // entity stays where it is.
  if (source_manifest.content_hash == target_manifest.content_hash) {
    TARNIX_TRY(auto target,
               ready_target(conn, occupant, target_dir, true, false, owner_user_id, visible));
    return SpaceUploadResolution(std::move(target));
  }
  if (!overwrite_existing) {
    // The same-content flag is false here because equal hashes have already returned above. A
    // conflict changes nothing, even with the commit flag set.
    return SpaceUploadResolution(SpaceUploadConflict{
        occupant.id, occupant.display_name.value_or(occupant.title), occupant.rel_path, false});
  }
  if (commit_landing)
    TARNIX_CHECK(overwrite_entity_content(source_dir, target_dir, conn, occupant, fs));
  // The occupant record was loaded before the overwrite but still serves, since ready_target takes
  // only its id, slug and path from it.
  TARNIX_TRY(auto target,
             ready_target(conn, occupant, target_dir, true, false, owner_user_id, visible));
  if (!commit_landing) target.pending_landing = "overwrite";
  return SpaceUploadResolution(std::move(target));
}

Result<SpaceUploadResolution> resolve_space_upload_target(
    db::DbState& state, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view workspace_id, const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs) {
  // The lock is held until the return, so the decision and the landing see the same rows.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  std::optional<std::set<std::string>> visible;
  // An empty list is passed on as no set at all, just like an omitted one. A list with repeats
  // such as [a, a, b] becomes the set {a, b}.
  if (visible_workspace_ids && !visible_workspace_ids->empty()) {
    visible.emplace(visible_workspace_ids->begin(), visible_workspace_ids->end());
  }
  return resolve_space_upload_target_inner(*guard, library_root, library_skill_id, workspace_id,
                                           owner_user_id, visible, overwrite_existing,
                                           commit_landing, fs);
}

void register_upload_target_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "resolve_space_upload_target", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto owner, inv.opt<std::string>("ownerUserId"));
        TARNIX_TRY(auto visible, inv.opt<std::vector<std::string>>("visibleWorkspaceIds"));
        // Both flags default to false when omitted, so a call without them is a dry run that
        // reports a differing occupant as a conflict.
        TARNIX_TRY(auto overwrite, inv.opt<bool>("overwriteExisting"));
        TARNIX_TRY(auto commit, inv.opt<bool>("commitLanding"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<lib::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto resolution,
                   resolve_space_upload_target(*state, root->path, id, workspace_id, owner, visible,
                                               overwrite.value_or(false), commit.value_or(false)));
        return to_json(resolution);
      });
}

}  // namespace tarnix::commands::library::ingest
