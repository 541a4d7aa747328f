/*
 * Finds the place an entity must have in a workspace's space for an upload and, when committing,
 * puts it there. resolve_space_upload_target examines the target place and chooses between an
 * entity already there, a landing, reuse of the occupant, a conflict and an overwrite. Landings
 * use the relocation and fork of library::space_migrate, and ready_target turns the resulting
 * record into the answer. A committed change runs under a journal row; retiring a leftover opens a
 * second row inside that of the landing. A dry run makes the same choice but only names the
 * pending step.
 */
#include "library/spaces/upload_target.h"

#include <algorithm>
#include <utility>

#include "content/manifest.h"
#include "db/audit.h"
#include "db/local_management/attributions.h"
#include "db/local_management/deployments.h"
#include "db/local_management/operations.h"
#include "db/local_management/skills.h"
#include "library/deploy/mechanics.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/journal.h"
#include "library/recovery/overwrite_plan.h"
#include "library/recovery/retire_plan.h"
#include "library/relink.h"
#include "library/space_migrate.h"
#include "library/spaces/space.h"
#include "library/store.h"
#include "util/json.h"
#include "util/log.h"
#include "util/utf8.h"

namespace tarnix::library::spaces {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace space = ::tarnix::library::space_migrate;
namespace recovery = ::tarnix::library::recovery;
using json::Json;
using records::LibrarySkillRecord;

constexpr std::string_view kTarget = "tarnix_lib::commands::ingest::upload_target";
constexpr std::string_view kSourceMissing = "源实体不存在（可能已被外部删除，交由级联清理处理）";

// For messages and logs only: the conversion is lossy, so the result must not be used to open the
// path again.
std::string shown(const fs::path& path) {
  return utf8::lossy(path.string());
}

// The workspaces of every account of the entity `id`, ascending; empty when
// none.
Result<std::vector<std::string>> workspaces_of(db::Connection& conn, const std::string& id) {
  // Loads the map for the whole library and picks one entry; an id absent from it has no
  // attribution, which is not an error.
  TARNIX_TRY(auto map, db::to_result(lm::load_library_attribution_workspaces(conn)));
  auto found = map.find(id);
  if (found == map.end()) return std::vector<std::string>{};
  return std::move(found->second);
}

// Puts the moved-aside occupant back, unless something else now stands at
// its place (it then stays under its hidden name, logged). Answers whether
// it is back.
bool put_back(const fs::path& staged, const fs::path& original, fs_seam::FileSystem& fs) {
  // lstat rather than stat, so that a dangling link at the place counts as something standing
  // there. If the lstat itself fails, the rename is still tried and its own result decides.
  if (auto status = fs.lstat(original); status && status->exists()) {
    log::error(kTarget, "残留实体无法放回 {}，保留在 {}", log::path(shown(original)),
               log::path(shown(staged)));
    return false;
  }
  if (auto back = placement::rename_back({original, staged}, fs); !back) {
    log::error(kTarget, "残留实体无法放回 {}: {}", log::path(shown(original)), back.error());
    return false;
  }
  return true;
}

// Opens a pending journal row of `type`; answers its id.
Result<std::string> open_journal(db::Connection& conn, std::string_view type) {
  // Opening is kept apart from closing so that retire_orphan_entity can leave its row pending when
  // it could not settle everything.
  lm::NewLibraryOperation row;
  row.operation_type = std::string(type);
  row.phase = std::string(library::kPhaseStarted);
  row.status = lm::LibraryOperationStatus::Pending;
  return db::to_result(lm::insert_library_operation(conn, row));
}

// The context of one resolution.
struct Request {
  // The reference members borrow arguments and locals of resolve_space_upload_target, so a Request
  // must not outlive that call.
  db::Connection& conn;
  const fs::path& root;  // as LibraryRoot holds it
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
  // An entity attributed only to other workspaces is copied, so that those keep theirs; otherwise
  // it is moved. Attributed to "a" and "b", it is moved for target "b" and forked for target "c";
  // without attributions it is moved for either.
  TARNIX_TRY(auto workspaces, workspaces_of(req.conn, entity.id));
  const bool fork = !workspaces.empty() && std::find(workspaces.begin(), workspaces.end(),
                                                     req.workspace_id) == workspaces.end();

  // The dry run opens no journal row. Its answer is built from the source record and keeps that
  // record's id, even for a fork, while rel_path and library_path already name the place the
  // landing would fill.
  if (!req.commit) {
    TARNIX_TRY(auto target,
               ready_target(req.conn, entity, target_dir, false, fork, req.owner, req.visible));
    target.rel_path = target_rel;
    target.pending_landing = fork ? "fork" : "relocate";
    // A fork begins as an unattributed record, so the source's cloud id, base values and
    // workspaces must not appear as if they were the copy's.
    if (fork) {
      target.cloud_skill_id.reset();
      target.base_version.reset();
      target.base_hash.reset();
      target.attribution_workspace_ids.clear();
    }
    if (leftover) target.pending_retire = leftover->rel_path;
    return SpaceUploadResolution(std::move(target));
  }

  // The landing notes its plans in its journal row (library/recovery/journal.h).
  TARNIX_TRY(const std::string operation_id, open_journal(req.conn, kOpLibrarySpaceUploadLanding));
  // What the landing made: the id and rel_path of the entity now there.
  std::string landed_id;
  std::string landed_rel;
  // Run directly or from within retire_orphan_entity. A fork yields a new id while a relocation
  // keeps the entity's own, hence landed_id for the lookup afterwards.
  auto land = [&]() -> Result<void> {
    if (fork) {
      TARNIX_TRY(auto outcome, space::fork_entity_to_space(req.conn, req.root, entity.id,
                                                           req.workspace_id, req.fs, operation_id));
      landed_id = outcome.library_skill_id;
      landed_rel = outcome.rel_path;
    } else {
      TARNIX_TRY(auto outcome,
                 space::relocate_entity_to_space(req.conn, req.root, entity.id, req.workspace_id,
                                                 req.fs, operation_id));
      landed_id = entity.id;
      landed_rel = outcome.rel_path;
    }
    return Ok();
  };
  Result<void> landing = Ok();
  if (leftover) {
    // A landing that answered success without a record at the target: the
    // copy goes, the moved entity returns.
    auto undo = [&]() {
      if (fork) {
        if (auto removed = req.fs.remove_all(target_dir); !removed)
          log::error(kTarget, "无法清除分家副本 {}: {}", log::path(shown(target_dir)),
                     removed.error());
        return;
      }
      // The relocation has re-pointed the link deployments at the target, so they are pointed at
      // source_dir again, but only once the directory is back there.
      if (auto back = library::deploy::move_directory(target_dir, source_dir, req.fs); !back) {
        log::error(kTarget, "无法把 {} 移回原处: {}", log::path(shown(target_dir)), back.error());
        return;
      }
      (void)library::relink::symlink_deployments(req.conn, entity.id, source_dir, req.fs);
    };
    // The landing runs between the hiding and the deletion of the leftover. The result is the
    // landing's own, or the retirement's error if that failed.
    landing =
        retire_orphan_entity(req.conn, target_dir, *leftover, req.workspace_id, land, undo, req.fs);
  } else {
    landing = land();
  }
  TARNIX_CHECK(library::finish_library_operation(req.conn, operation_id, std::move(landing),
                                                 library::kPhaseCompleted));

  // `entity` was loaded before the landing and still has the old rel_path, so the record is read
  // afresh. An error from here on is returned although the landing stands and its row is closed.
  TARNIX_TRY(auto landed, db::to_result(lm::load_library_skill(req.conn, landed_id)));
  if (!landed) return Err(fork ? "分家后的实体丢失" : "迁移后的实体丢失");
  TARNIX_TRY(auto landed_dir, library::entity_path(req.canonical, landed_rel));
  TARNIX_TRY(auto target,
             ready_target(req.conn, *landed, landed_dir, false, fork, req.owner, req.visible));
  return SpaceUploadResolution(std::move(target));
}

}  // namespace

Result<SpaceUploadTarget> ready_target(db::Connection& conn, const LibrarySkillRecord& record,
                                       const fs::path& library_path, bool reused_existing,
                                       bool forked, const std::optional<std::string>& owner_user_id,
                                       const std::optional<std::set<std::string>>& visible) {
  // Stays empty without an owner, or when the projection onto `visible` yields nothing; the cloud
  // id and the base values are then left unset.
  std::optional<records::LibrarySkillAttribution> attribution;
  if (owner_user_id) {
    TARNIX_TRY(auto loaded,
               db::to_result(lm::load_library_skill_attribution(conn, record.id, *owner_user_id)));
    attribution = library::store::project_library_attribution(loaded, visible);
  }
  SpaceUploadTarget target;
  // Lists the workspaces of all accounts, neither limited to the owner nor filtered by `visible`.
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

Result<void> retire_orphan_entity(db::Connection& conn, const fs::path& target_dir,
                                  const LibrarySkillRecord& occupant, std::string_view workspace_id,
                                  const std::function<Result<void>()>& land,
                                  const std::function<void()>& undo_landing,
                                  fs_seam::FileSystem& fs) {
  // The hidden name is drawn before anything moves because the plan in the journal row has to
  // state it.
  TARNIX_TRY(const auto drawn,
             library::placement::draw_aside(target_dir, library::deploy::kRetirePrefix));
  const fs::path staged = drawn.staged;
  const std::string name = staged.filename().string();
  // Swaps the last component for the hidden name: in ".spaces/w1/notes" the last slash is at index
  // 10, so the first 11 characters, ".spaces/w1/", are kept and the name is appended. A rel_path
  // without a slash becomes the bare name.
  const auto slash = occupant.rel_path.rfind('/');
  const std::string staged_rel =
      slash == std::string::npos ? name : occupant.rel_path.substr(0, slash + 1) + name;

  TARNIX_TRY(const std::string operation_id, open_journal(conn, kOpLibrarySpaceUploadRetire));
  // False when a step after a failure or after the landing did not succeed:
  // the row then stays pending and the start-up recovery finishes the job.
  bool settled = true;
  // The landing's own answer, once it ran.
  std::optional<Result<void>> landed;
  // Invoked at once, so that an early return leaves only the lambda and each outcome still passes
  // the `settled` check below.
  auto retired = [&]() -> Result<void> {
    const recovery::RetirePlan plan{occupant.id, occupant.rel_path, staged_rel, target_dir, staged};
    TARNIX_CHECK(
        db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan))));
    // The plan must be stored by now: between this rename and the record's update, only the plan
    // ties the hidden directory to the occupant. A failed rename leaves `settled` true, and the
    // row is closed with the error.
    if (auto aside = placement::rename_aside({target_dir, staged}, fs); !aside) {
      return Err("清理残留实体失败 " + shown(target_dir) + ": " + aside.error().reason());
    }
    // Frees the rel_path for the landing's record and lets the lookup after the landing find the
    // new entity instead of the leftover.
    if (auto hidden =
            lm::set_library_skill_rel_path_keeping_updated_at(conn, occupant.id, staged_rel);
        !hidden) {
      // The record still has its old rel_path here, so returning the directory is enough.
      settled = put_back(staged, target_dir, fs);
      return Err(hidden.error().to_error());
    }

    landed = land();
    // A landing that failed after its own commit step (its directory moved
    // and its row written) stands; one that failed before has undone itself.
    auto holder = lm::load_library_skill_by_rel_path(conn, occupant.rel_path);
    // A failed lookup is treated like a missing record. The landing is undone first because
    // put_back refuses a place that is taken; if the undo could not clear it, put_back answers
    // false and the row stays pending.
    if (!holder || !*holder) {
      if (*landed) undo_landing();
      settled = put_back(staged, target_dir, fs);
      if (settled) {
        // The record follows the directory: if that stayed under its hidden name, the record keeps
        // staged_rel and the two still match.
        if (auto back = lm::set_library_skill_rel_path_keeping_updated_at(conn, occupant.id,
                                                                          occupant.rel_path);
            !back) {
          log::error(kTarget, "残留实体记录无法恢复: {}", back.error().display());
          settled = false;
        }
      }
      if (!*landed) return *landed;
      return Err(holder ? Error("落位后的实体丢失，已恢复残留实体") : holder.error().to_error());
    }

    // The record goes before the directory. If its deletion fails, the hidden directory is kept,
    // so the record never points at files removed here.
    if (auto deleted = lm::delete_library_skill(conn, occupant.id); !deleted) {
      log::warn(kTarget, "无法删除已退役的残留实体记录: {}", deleted.error().display());
      settled = false;
    } else if (auto discarded = library::placement::discard(staged, fs); !discarded) {
      log::warn(kTarget, "残留实体已退役，保留未清理的旧目录: {}", discarded.error());
      settled = false;
    }
    Json metadata = Json::object();
    metadata["relPath"] = occupant.rel_path;
    metadata["workspaceId"] = std::string(workspace_id);
    // A failed audit write is only logged; it changes neither the result nor `settled`.
    auto written = db::audit::record_event(conn, "library_retire_orphan_entity", "library_skill",
                                           occupant.id, "success", std::nullopt, metadata);
    if (!written) {
      log::warn(kTarget, "无法写入审计事件 library_retire_orphan_entity: {}",
                written.error().display());
    }
    return Ok();
  }();

  if (!settled) {
    log::warn(kTarget, "残留实体的退役未能收尾，留待下次启动完成: {}", operation_id);
  } else {
    retired = library::finish_library_operation(conn, operation_id, std::move(retired),
                                                library::kPhaseCompleted);
  }
  // `retired` tells how the leftover fared, `landed` how the landing did. A landing that failed
  // after writing its record gives a successful `retired` and a failed `landed`: the leftover is
  // retired, yet the caller gets the landing's error.
  if (!retired) return retired;
  return landed ? std::move(*landed) : Result<void>(Ok());
}

Result<void> overwrite_entity_content(const fs::path& source_dir, const fs::path& target_dir,
                                      db::Connection& conn, const LibrarySkillRecord& occupant,
                                      fs_seam::FileSystem& fs, std::string_view operation_id) {
  // The source is read in full before the target is touched, so a source that cannot be read ends
  // the call with the target unchanged.
  TARNIX_TRY(auto manifest, content::build_manifest(source_dir));
  TARNIX_TRY(auto contents, library::deploy::read_directory_files(source_dir, manifest, fs));
  auto manifest_json = manifest.to_json_text();
  if (!manifest_json) return Err(manifest_json.error().with_context("序列化清单失败: "));
  TARNIX_TRY(const auto names, library::deploy::draw_overwrite_names(target_dir));
  if (!operation_id.empty()) {
    // What the replace is about to change goes into the journal row first.
    recovery::OverwritePlan plan{occupant.id, target_dir, names, {}, manifest.content_hash};
    // A target that is no directory, or cannot be examined, leaves `carried` empty.
    if (auto status = fs.lstat(target_dir); status && status->is_directory()) {
      auto outside = library::deploy::entries_outside_manifest(target_dir, fs);
      if (!outside)
        return Err(outside.error().with_context("保留清单外内容失败，已清理临时目录: "));
      plan.carried = std::move(*outside);
    }
    TARNIX_CHECK(
        db::to_result(recovery::note_plan(conn, operation_id, recovery::to_json_text(plan))));
  }
  // Files first, hash second: a failed replace returns before the record is given a hash that its
  // directory does not match.
  TARNIX_CHECK(
      library::deploy::two_phase_replace_named(target_dir, names, manifest.files, contents, fs));
  return db::to_result(
      lm::set_library_skill_content_hash(conn, occupant.id, manifest.content_hash, *manifest_json));
}

Result<SpaceUploadResolution> resolve_space_upload_target(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view workspace_id, const std::optional<std::string>& owner_user_id,
    const std::optional<std::set<std::string>>& visible, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err(ErrorCode::UploadEntityMissing, {}, "待上传的库实体不存在");
  const LibrarySkillRecord& entity = *loaded;
  auto canonical = fs.canonicalize(library_root);
  if (!canonical) {
    const std::string path = shown(library_root), reason = canonical.error().reason();
    return Err(ErrorCode::LibraryRootUnavailable, {{"path", path}, {"reason", reason}},
               "库目录不可用 " + path + ": " + reason);
  }
  TARNIX_TRY(auto target_rel, library::space_rel_path(workspace_id, entity.slug));
  TARNIX_TRY(auto target_dir, library::entity_path(*canonical, target_rel));
  // Answered from the record before the source directory is examined; commit_landing makes no
  // difference here.
  if (entity.rel_path == target_rel) {
    TARNIX_TRY(auto target,
               ready_target(conn, entity, target_dir, false, false, owner_user_id, visible));
    return SpaceUploadResolution(std::move(target));
  }
  TARNIX_CHECK(library::refuse_linked_spaces_dir(target_dir, fs));
  TARNIX_TRY(auto source_dir, library::entity_path(*canonical, entity.rel_path));
  if (auto status = fs.stat(source_dir); !status || !status->is_directory()) {
    return Err(ErrorCode::SourceEntityMissing, {}, std::string(kSourceMissing));
  }

  const Request req{conn,          library_root, *canonical,     workspace_id,
                    owner_user_id, visible,      commit_landing, fs};
  // A dangling link counts as occupied. A failed lstat takes the vacant route, where a committed
  // relocation examines the target itself and answers the error.
  auto occupied = fs.lstat(target_dir);
  if (!occupied || !occupied->exists()) {
    return land_in_vacant_target(req, entity, target_rel, target_dir, source_dir, nullptr);
  }

  TARNIX_TRY(auto found, db::to_result(lm::load_library_skill_by_rel_path(conn, target_rel)));
  // A directory without a record does not belong to the library, so it is refused even with
  // overwrite_existing.
  if (!found) {
    std::string path = shown(target_dir);
    std::string text = "目标空间目录被非库实体占用，请先移走后再上传: " + path;
    return Err(ErrorCode::SpaceTargetOccupied, {{"path", std::move(path)}}, std::move(text));
  }
  const LibrarySkillRecord& occupant = *found;
  TARNIX_TRY(auto occupant_workspaces, workspaces_of(conn, occupant.id));
  // Both manifests are built from the directories, not taken from the records' stored hashes. A
  // failure of either ends the call before one of the cases below is chosen.
  TARNIX_TRY(auto source_manifest, content::build_manifest(source_dir));
  TARNIX_TRY(auto target_manifest, content::build_manifest(target_dir));
  TARNIX_TRY(auto deployments, db::to_result(lm::load_deployments_by_library(conn, occupant.id)));

  // An occupant with neither attributions nor deployments is a leftover. This test precedes the
  // comparison of contents, so a leftover is retired even when its files equal the source's, and
  // without overwrite_existing.
  if (occupant_workspaces.empty() && deployments.empty()) {
    return land_in_vacant_target(req, entity, target_rel, target_dir, source_dir, &occupant);
  }
  // With equal content the occupant itself becomes the upload target; the source entity is neither
  // moved nor copied.
  if (source_manifest.content_hash == target_manifest.content_hash) {
    TARNIX_TRY(auto target,
               ready_target(conn, occupant, target_dir, true, false, owner_user_id, visible));
    return SpaceUploadResolution(std::move(target));
  }
  if (!overwrite_existing) {
    // A conflict is a successful Result for the caller to act on. Nothing has been written at this
    // point, even with commit_landing.
    return SpaceUploadResolution(SpaceUploadConflict{
        occupant.id, occupant.display_name.value_or(occupant.title), occupant.rel_path, false});
  }
  // Only the occupant's files and content hash change: it keeps its id and attributions, and the
  // source entity stays where it is.
  if (commit_landing) {
    TARNIX_TRY(const std::string operation_id, open_journal(conn, kOpLibrarySpaceUploadLanding));
    TARNIX_CHECK(library::finish_library_operation(
        conn, operation_id,
        overwrite_entity_content(source_dir, target_dir, conn, occupant, fs, operation_id),
        library::kPhaseCompleted));
  }
  // `occupant` was loaded before the overwrite, but ready_target reads only its id, slug and
  // rel_path, which the overwrite leaves alone.
  TARNIX_TRY(auto target,
             ready_target(conn, occupant, target_dir, true, false, owner_user_id, visible));
  if (!commit_landing) target.pending_landing = "overwrite";
  return SpaceUploadResolution(std::move(target));
}

}  // namespace tarnix::library::spaces
