/*
 * Settles a link deployment whose slot now holds something other than the library's link. The
 * journaled entry point opens a journal row, runs the inner resolution with that row's id, and
 * then closes the row with the answer or the error, or leaves it pending when cleanup is still
 * owed. The inner resolution classifies the slot, deletes the row for keep_target, and otherwise
 * hands swap_target a description of the swap plus a callback that makes the new link. Adoption
 * takes the same path, but its callback first installs the foreign folder as a new entity, and its
 * commit moves the deployment row to that entity's record.
 */
#include "library/deployments/link_replaced.h"

#include <utility>

#include "content/manifest.h"
#include "db/local_management.h"
#include "library/adopt/adopt.h"
#include "library/deploy/deploy.h"
#include "library/deploy/mechanics.h"
#include "library/deployments/target_swap.h"
#include "library/guard.h"
#include "library/journal.h"
#include "library/paths.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "records/path_parts.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using records::DeploymentMode;
using records::LinkReplacedAction;

namespace {

// A free visible name beside the link for the content keep_both keeps:
// "{name}-replaced-backup-{8 hex digits}".
Result<fs::path> kept_content_path(const fs::path& parent, const fs::path& name,
                                   fs_seam::FileSystem& fs) {
  // The tag is random, so a clash is unlikely; the bound makes the search end with an error
  // instead of looping forever.
  constexpr int kTries = 16;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // The first eight characters of a UUID come before its first dash, so a slot "notes" gives a
    // name like "notes-replaced-backup-3f9a1c07".
    std::string tag = uuid::uuid_v4().substr(0, 8);
    const fs::path candidate =
        parent / (utf8::lossy(name.native()) + "-replaced-backup-" + std::move(tag));
    // lstat does not follow links, so even a dangling link counts as occupying the name. A failed
    // examination ends the search at once rather than being taken for a free name.
    auto status = fs.lstat(candidate);
    if (!status) {
      return Err(deploy::coded_path_error(ErrorCode::ReadDiscardFailed, "无法读取待删除对象",
                                          candidate, status.error()));
    }
    if (!status->exists()) return candidate;
  }
  // After 16 taken names the error reports the slot's own path, not the last candidate.
  const std::string path = (parent / name).string();
  return Err(ErrorCode::AsidePlaceTaken, {{"path", path}}, "保留位置已被占用: " + path);
}

// The library's new home for the skill folder another tool's link leads
// to: a free flat slug (the folder's front matter slug when it is a valid
// name, else the slot's name) and the entity path under the canonical root.
struct AdoptedPlace {
  std::string slug;
  fs::path entity;
};

// Chooses a place without creating or reserving anything; the folder appears later, when the
// swap's callback installs it.
Result<AdoptedPlace> place_for_adopted_folder(db::Connection& conn, const fs::path& library_root,
                                              const fs::path& folder, const fs::path& slot_name,
                                              fs_seam::FileSystem& fs) {
  auto root = fs.canonicalize(library_root);
  if (!root) return Err("库目录不可用: " + root.error().reason());
  std::string base = utf8::lossy(slot_name.native());
  // A SKILL.md that is missing, unreadable or not valid UTF-8 is no error here: the slot's name
  // simply stays the base.
  if (auto text = fs.read_file(folder / "SKILL.md"); text && utf8::is_valid(*text)) {
    const auto front = records::parse_frontmatter(*text);
    // The slug comes from a file outside the library and becomes a folder name under the root, so
    // it counts only once it passes as a single path segment.
    if (front.slug && library::validate_rel_segment(*front.slug)) base = *front.slug;
  }
  // The slot's name can fail the same check, for example after the lossy conversion, so a fixed
  // word is the last resort.
  if (!library::validate_rel_segment(base)) base = "skill";
  // The callback answers whether a candidate is taken, by a record or by an entry on disk. A
  // failed query or lstat also answers taken, so a name whose state is unknown is never chosen.
  const std::string slug = library::store::next_unique_slug(base, [&](std::string_view candidate) {
    auto by_slug = lm::load_library_skill_by_slug(conn, candidate);
    if (!by_slug || *by_slug) return true;
    auto status = fs.lstat(*root / std::string(candidate));
    return !status || status->exists();
  });
  return AdoptedPlace{slug, *root / slug};
}

}  // namespace

void to_json(json::Json& out, const LinkReplacedResolutionResult& result) {
  out = json::Json::object();
  out["deploymentId"] = result.deployment_id;
  out["targetPath"] = result.target_path;
  out["action"] = result.action.as_str();
  out["preservedPath"] =
      result.preserved_path ? json::Json(*result.preserved_path) : json::Json(nullptr);
  out["deploymentRemoved"] = result.deployment_removed;
}

namespace {

// adopt_target: the skill folder another tool's link leads to becomes the
// library's (read through the link, copied; that folder is never changed),
// and the slot links to it. Content the entity already holds is not copied
// again: the slot simply links back to the entity.
Result<LinkReplacedResolutionResult> adopt_linked_folder(
    db::Connection& conn, const fs::path& library_root, const records::DeploymentRecord& row,
    const EntityContent& entity, std::string_view operation_id, fs_seam::FileSystem& fs) {
  const fs::path target(row.target_path);
  // Both dereferences rely on the caller having run check_target_parts on this target.
  const fs::path parent = *records::path_parts::parent_of(target);
  const fs::path name = *records::path_parts::name_of(target);
  // The caller learned only that such a folder exists; it is looked up again here for its path,
  // and a link that no longer leads to one is refused before anything changes.
  auto folder = library::adopt::foreign_skill_folder(target, library_root);
  if (!folder) {
    return Err(ErrorCode::NotLinkReplaced, {{"state", "ForeignLink"}},
               "目标当前状态为 ForeignLink，不是 link_replaced");
  }
  TARNIX_TRY(const auto manifest, content::build_manifest(*folder));
  // Equal hashes mean there is nothing to install: place stays empty, the row stays with its
  // present skill, and only the link is swapped.
  const bool same_content = manifest.content_hash == entity.content_hash;

  // From here on, an engaged place means that a new entity is being adopted. The record is filled
  // later, by the swap's callback.
  std::optional<AdoptedPlace> place;
  std::optional<records::LibrarySkillRecord> record;
  std::string record_id;
  if (!same_content) {
    TARNIX_TRY(place, place_for_adopted_folder(conn, library_root, *folder, name, fs));
    // The id is fixed before the swap because the swap's description, its commit and the failure
    // check below all need the same one.
    record_id = uuid::uuid_v4();
  }
  const fs::path linked_entity = place ? place->entity : entity.dir;
  // The watcher is told before the first change, and the new entity's folder is included because
  // the install writes there too.
  watcher::suppress_self_write_echo(place ? std::vector<fs::path>{target, place->entity}
                                          : std::vector<fs::path>{target});

  // The install's working folder, taken away again when this made it and
  // it is left empty.
  std::optional<fs::path> made_staging;
  if (place) {
    const fs::path staging = library::deploy::library_private_dir(place->entity.parent_path(),
                                                                  library::deploy::kStagingDir);
    // Noted only when lstat succeeds and finds nothing, so a staging folder that was already
    // there, or could not be examined, is left alone.
    if (auto there = fs.lstat(staging); there && !there->exists()) made_staging = staging;
  }
  const auto drop_staging = [&] {
    if (made_staging) (void)fs.remove(*made_staging);  // only while empty
  };

  // Tells the failure path that the entity folder was put there by this call and may therefore be
  // removed.
  bool installed = false;
  TargetSwap swap{operation_id,
                  row,
                  linked_entity,
                  library::deploy::kLinkReplacedPrefix,
                  /*keep_aside=*/false,
                  manifest.content_hash,
                  std::nullopt,
                  /*links_are_users=*/true};
  if (place) {
    swap.moved_to = record_id;
    swap.installed = place->entity;
    // Reads the record that the callback below fills, so it must run after that callback has
    // succeeded. It captures locals by reference and must not outlive this function.
    swap.commit = [&](DeploymentMode mode) -> Result<void> {
      auto begun = db::Transaction::begin(conn);
      if (!begun) return Err(db::DbError(begun.error()).to_error());
      // The record is inserted before the row is pointed at it, and each write runs only if the
      // one before succeeded.
      db::DbResult<void> written = lm::insert_library_skill(conn, *record);
      if (written) written = lm::move_deployment_to_library_skill(conn, row.id, record_id);
      if (written) {
        written = lm::set_deployment_mode(conn, row.id, mode, manifest.content_hash, std::nullopt);
      }
      if (!written) {
        // Undoes the insert as well, so a failed move leaves no adopted skill record without its
        // deployment.
        begun->rollback();
        return Err(written.error().to_error());
      }
      if (auto committed = begun->commit(); !committed) {
        return Err(db::DbError(committed.error()).to_error());
      }
      return Ok();
    };
  }
  auto swapped = swap_target(
      conn, swap,
      [&]() -> Result<DeploymentMode> {
        // The entity is installed before the link is made, so the new link has a folder to lead
        // to.
        if (place) {
          TARNIX_TRY(const auto files,
                     library::deploy::read_directory_files(*folder, manifest, fs));
          TARNIX_TRY(auto made, library::deploy::install_into_library(
                                    place->entity.parent_path(), place->slug, manifest, files, fs));
          // Set before the record is built, so that a failure there still gets the installed
          // folder removed.
          installed = true;
          auto built = library::adopt::build_library_skill_record(made, place->slug, place->slug);
          if (!built) return Err(std::move(built).error());
          record = std::move(built->first);
          // Replaces the built record's id with the one already given to the swap; otherwise the
          // row would be moved to an id that was never inserted.
          record->id = record_id;
        }
        // With no copy fallback, a link that cannot be made is a failure and the slot does not
        // quietly become a copy.
        auto made = library::deploy::deploy_link(linked_entity, parent, name,
                                                 /*allow_copy_fallback=*/false, fs);
        if (!made) return Err(std::move(made).error());
        return made->mode;
      },
      fs);
  if (!swapped) {
    // Unless the row moved (only disposing of the old link failed), the
    // entity installed for it has no record: it goes again.
    const bool moved = [&] {
      // Without a place nothing was installed, so there is nothing to undo. A failed query also
      // counts as moved: keeping a stray folder is better than deleting one that a committed
      // record points to.
      if (!place) return true;
      auto rows = lm::load_deployments_by_library(conn, record_id);
      return !rows || !rows->empty();
    }();
    if (installed && !moved) (void)fs.remove_all(place->entity);
    drop_staging();
    return Err(std::move(swapped).error());
  }
  drop_staging();
  LinkReplacedResolutionResult result;
  result.deployment_id = row.id;
  result.target_path = row.target_path;
  result.action = LinkReplacedAction::AdoptTarget;
  // The path reported is the entity the slot now links to: the new one, or the existing one when
  // the content was the same.
  result.preserved_path = linked_entity.string();
  return result;
}

}  // namespace

Result<LinkReplacedResolutionResult> resolve_library_link_replaced_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, LinkReplacedAction action, std::string_view operation_id,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const auto found, load_skill_deployment(conn, library_skill_id, deployment_id));
  const auto& row = found.row;
  // A copy deployment is itself a real directory, so the state check below could not tell an
  // intact copy from a replaced link.
  if (row.mode == DeploymentMode::Copy) return Err("只有软链部署支持 link_replaced 处置");
  TARNIX_TRY(const auto entity, entity_content(library_root, found.record));
  const fs::path target(row.target_path);
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity.dir, fs));
  // A link another skills tool re-pointed at a skill folder of its own
  // replaced the placement as real content does; the folder is that tool's
  // and is never touched, only the link in the slot.
  const bool replaced_by_link =
      state == TargetState::ForeignLink &&
      library::adopt::foreign_skill_folder(target, library_root).has_value();
  // An absent target or a link to the entity is refused here, as is a foreign link that does not
  // lead to a skill folder outside the library.
  if (state != TargetState::RealDir && state != TargetState::RealFile && !replaced_by_link) {
    const std::string shown(library::guard::debug_name(state));
    return Err(ErrorCode::NotLinkReplaced, {{"state", shown}},
               "目标当前状态为 " + shown + "，不是 link_replaced");
  }

  LinkReplacedResolutionResult result;
  result.deployment_id = row.id;
  result.target_path = row.target_path;
  result.action = action;
  // Handled ahead of the path checks, which matter only when the slot is rebuilt.
  if (action == LinkReplacedAction::KeepTarget) {
    TARNIX_CHECK(db::to_result(lm::delete_deployment(conn, row.id)));
    result.preserved_path = row.target_path;
    result.deployment_removed = true;
    return result;
  }

  // Must come before the two dereferences below; adopt_linked_folder depends on it as well.
  TARNIX_CHECK(check_target_parts(target));
  const fs::path parent = *records::path_parts::parent_of(target);
  const fs::path name = *records::path_parts::name_of(target);
  // Refuses a slot that lies inside the entity's own folder, where the link would lead back to a
  // directory containing it.
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(entity.dir, target, fs));
  TARNIX_CHECK(library::guard::preflight_replace(state, ReplacePolicy::force()));
  if (action == LinkReplacedAction::AdoptTarget) {
    // A real directory or file in the slot passes the state check above but has no foreign folder
    // behind it to adopt.
    if (!replaced_by_link) {
      return Err("只有指向其他技能目录的链接可以纳入技能库");
    }
    return adopt_linked_folder(conn, library_root, row, entity, operation_id, fs);
  }
  // keep_both keeps the user's content beside the link under a visible name
  // that the answer reports.
  std::optional<fs::path> kept_at;
  if (action == LinkReplacedAction::KeepBoth) {
    // The name is chosen before the swap so that the watcher can be muted for it and the swap can
    // be given the exact path.
    TARNIX_TRY(kept_at, kept_content_path(parent, name, fs));
    watcher::suppress_self_write_echo({target, *kept_at});
  } else {
    watcher::suppress_self_write_echo({target});
  }
  // For keep_both this carries keep_aside and the chosen path; for use_library keep_aside is false
  // and the path is empty. No commit is set, since the row stays with the same skill.
  const TargetSwap swap{operation_id,
                        row,
                        entity.dir,
                        library::deploy::kLinkReplacedPrefix,
                        /*keep_aside=*/action == LinkReplacedAction::KeepBoth,
                        entity.content_hash,
                        kept_at,
                        /*links_are_users=*/replaced_by_link};
  TARNIX_TRY(const auto aside, swap_target(
                                   conn, swap,
                                   [&]() -> Result<DeploymentMode> {
                                     TARNIX_TRY(auto made, library::deploy::deploy_link(
                                                               entity.dir, parent, name,
                                                               /*allow_copy_fallback=*/false, fs));
                                     return made.mode;
                                   },
                                   fs));
  // keep_both keeps the old content beside the link; use_library answers
  // where it went in the Trash when it was not the library's.
  if (aside) result.preserved_path = aside->string();
  return result;
}

Result<LinkReplacedResolutionResult> resolve_library_link_replaced(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view deployment_id, LinkReplacedAction action, fs_seam::FileSystem& fs) {
  // Opened first, so a journal that cannot be written stops the resolution before any file or
  // deployment row is touched.
  TARNIX_TRY(const std::string operation_id,
             open_swap_journal(conn, library::kOpLibraryLinkReplacedResolution, library_skill_id,
                               deployment_id, std::string(action.as_str())));
  auto outcome = resolve_library_link_replaced_inner(conn, library_root, library_skill_id,
                                                     deployment_id, action, operation_id, fs);
  // The row is not marked failed in this case: it stays pending, so the recovery plan stored on it
  // can still be acted on.
  if (!outcome && keeps_row_pending(conn, operation_id, fs)) return outcome;
  if (!outcome) {
    // Best effort: the resolution's own failure is the answer.
    (void)lm::update_library_operation(conn, operation_id, "failed",
                                       lm::LibraryOperationStatus::Failed, outcome.error().text(),
                                       std::nullopt);
    return outcome;
  }
  // Paths may hold bytes that are not UTF-8, on which the default dump would throw; the replace
  // handler substitutes them in the journal text, while the returned outcome keeps the original
  // bytes.
  const std::string answer =
      json::Json(*outcome).dump(-1, ' ', false, json::Json::error_handler_t::replace);
  // By now the resolution has taken effect, so a failure here undoes nothing and the error text
  // says that the work itself is done.
  if (auto closed =
          lm::update_library_operation(conn, operation_id, library::kPhaseDatabaseCommitted,
                                       lm::LibraryOperationStatus::Completed, std::nullopt, answer);
      !closed) {
    return Err(closed.error().to_error().with_context("处置已完成，但无法写入操作记录: "));
  }
  return outcome;
}

}  // namespace tarnix::library::deployments
