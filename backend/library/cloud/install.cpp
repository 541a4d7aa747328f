/*
 * Installs a downloaded cloud skill into the library and deploys it to the chosen agents and
 * projects. install_cloud_skill checks the download, takes the database lock and opens a journal
 * row; the inner install then filters the files, picks the entity (the one tied to the cloud
 * skill, a colliding one or a new one), writes it and deploys it. The filtering changes the
 * request itself, and the later steps rely on that. With a journal row, a plan is noted before the
 * entity is written and before it is deployed, so that a crash in between can be sorted out.
 */
#include "library/cloud/install.h"
#include "library/collision.h"
#include "library/identity_index.h"

#include <algorithm>
#include <utility>

#include "content/availability.h"
#include "content/manifest.h"
#include "db/local_management.h"
#include "library/journal.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/project/project.h"
#include "library/recovery/fork_plan.h"
#include "library/recovery/journal.h"
#include "library/recovery/overwrite_plan.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "scanner/scanner.h"
#include "util/log.h"
#include "util/timefmt.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::cloud {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace deploy = library::deploy;
namespace recovery = library::recovery;
using records::AgentDetection;
using records::CloudWorkspaceType;
using records::LibrarySkillRecord;
using records::SkillDisplayStyle;
using records::SkillIconSource;

namespace {

constexpr const char* kInstallLogTarget = "tarnix_lib::commands::cloud";

// The front matter of `<directory>/SKILL.md`; an unreadable file counts as
// empty text.
records::SkillMetadata read_front_matter(const fs::path& directory, fs_seam::FileSystem& fs) {
  auto text = fs.read_file(directory / "SKILL.md");
  return records::parse_frontmatter(text ? *text : std::string());
}

// The hash becomes the account's baseline, which holds_local_edits compares with the directory at
// the next install. It must therefore be the manifest's hash after take_checked_files has dropped
// the ignored names.
lm::ClaimedCloudVersion claimed_of(const CloudInstallRequest& request) {
  return {request.cloud_skill_id, request.workspace_id, request.workspace_type,
          request.cloud_version_id, request.manifest.content_hash};
}

// An empty operation id means the caller keeps no journal row, and the step goes on without a
// plan. With a row, a failed note is an error that callers pass on before they touch the disk.
Result<void> note(db::Connection& conn, std::string_view operation_id, const std::string& plan) {
  if (operation_id.empty()) return Ok();
  return db::to_result(recovery::note_plan(conn, operation_id, plan));
}

// Whether a fresh entity could take `candidate` in the workspace's space.
bool slug_taken(db::Connection& conn, const fs::path& root, std::string_view workspace_id,
                std::string_view candidate, fs_seam::FileSystem& fs) {
  // A candidate that gives no valid path counts as taken, here and at entity_path below, so the
  // search moves on to another name instead of failing.
  auto rel = library::space_rel_path(workspace_id, candidate);
  if (!rel) return true;
  if (auto held = lm::load_library_skill_by_rel_path(conn, *rel); held && *held) return true;
  auto path = library::entity_path(root, *rel);
  if (!path) return true;
  // lstat does not follow links, so even a dangling link holds its name. A path that cannot be
  // examined counts as taken too, since writing there might hit existing content.
  auto status = fs.lstat(*path);
  return !status || status->exists();
}

// Whether the account's entity `record` holds content that is neither its
// baseline nor the version `request` installs. What its directory holds now
// decides, not the record (no scan may have seen an edit yet). An entity
// whose directory is gone holds nothing to keep.
Result<bool> holds_local_edits(db::Connection& conn, const fs::path& library_root,
                               const LibrarySkillRecord& record,
                               const CloudInstallRequest& request) {
  TARNIX_TRY(auto attribution, db::to_result(lm::load_library_skill_attribution(
                                   conn, record.id, request.owner_user_id)));
  // Without an attribution there is no baseline to measure an edit against, so the answer is no.
  if (!attribution) return false;
  TARNIX_TRY(const fs::path dir, library::entity_path(library_root, record.rel_path));
  if (content::entity_availability(dir) == content::EntityAvailability::Missing) return false;
  TARNIX_TRY(const auto held, content::build_manifest(dir));
  // With baseline A and requested version C, a directory holding A is an untouched old version and
  // one holding C is already up to date, so both may be overwritten; one holding B was edited and
  // answers true.
  return held.content_hash != attribution->base_hash &&
         held.content_hash != request.manifest.content_hash;
}

// A fresh entity: written, then its record and the attribution in one
// transaction, then its listing.
Result<LibrarySkillRecord> install_fresh(db::Connection& conn, const fs::path& library_root,
                                         const CloudInstallRequest& request, const std::string& id,
                                         const std::string& slug,
                                         const deploy::FileContents& contents,
                                         std::string_view operation_id, fs_seam::FileSystem& fs) {
  watcher::suppress_self_write_echo({library_root});
  TARNIX_TRY(const std::string rel_path, library::space_rel_path(request.workspace_id, slug));

  // The plan goes into the journal row before the entity is written: without
  // its record after a crash, the directory goes again.
  // Where install_into_library lands: under the canonical root.
  auto canonical_root = fs.canonicalize(library_root);
  TARNIX_TRY(const fs::path planned,
             library::entity_path(canonical_root ? *canonical_root : library_root, rel_path));
  // Refused before the plan is noted and before a directory is made below the spaces directory.
  TARNIX_CHECK(library::refuse_linked_spaces_dir(planned, fs));
  // Has to be asked before the install creates these directories: afterwards none would be
  // missing, and the plan could not name the ones this install added.
  auto dirs = library::placement::missing_dirs(planned.parent_path(), fs);
  std::reverse(dirs.begin(), dirs.end());
  // A fork's plan with the new entity as its own source: nothing is copied
  // from elsewhere.
  const recovery::ForkPlan plan{
      id,
      id,
      planned,
      planned,
      library::placement::draw_working_name(planned.parent_path(), deploy::kCopyPrefix),
      std::move(dirs)};
  TARNIX_CHECK(note(conn, operation_id, recovery::to_json_text(plan)));
  // Written before the entity, so that its failure leaves nothing behind.
  auto manifest_json = request.manifest.to_json_text();
  if (!manifest_json) return Err(manifest_json.error());

  // The manifest, the contents and the hash recorded below belong together: the record describes
  // exactly the version handed over here.
  TARNIX_TRY(const fs::path entity_dir,
             deploy::install_into_library(library_root, rel_path, request.manifest, contents, fs));
  // Read back from the written entity, because a staged SKILL.md was moved into place from disk
  // and its text need not be in memory.
  const records::SkillMetadata front = read_front_matter(entity_dir, fs);

  LibrarySkillRecord record;
  record.id = id;
  record.slug = slug;
  record.rel_path = rel_path;
  record.title = front.name ? *front.name : slug;
  record.description = front.description;
  record.version = front.version;
  // An icon named in the front matter is marked as the author's; without one, icon and source keep
  // their defaults and the tone below is derived from hash and slug.
  if (front.icon) {
    record.icon = front.icon;
    record.icon_source = SkillIconSource::Author;
  }
  record.icon_tone = records::skill_icon_tone_from_identity(request.manifest.content_hash, slug);
  record.display_style = SkillDisplayStyle::Icon;
  record.content_hash = request.manifest.content_hash;
  record.manifest_json = std::move(*manifest_json);
  record.created_at = record.updated_at = timefmt::rfc3339_now();

  // Wrapped in a lambda so that an early return from a failed step leaves just the transaction,
  // and the clean-up of the directory below still runs. The skill goes in before the claim, which
  // refers to its id.
  auto recorded = [&]() -> db::DbResult<void> {
    auto transaction = db::Transaction::begin(conn, "DEFERRED");
    if (!transaction) return tl::unexpected(db::DbError(transaction.error()));
    TARNIX_CHECK(lm::insert_library_skill(conn, record));
    TARNIX_CHECK(
        lm::upsert_library_skill_claim(conn, id, request.owner_user_id, claimed_of(request)));
    if (auto committed = transaction->commit(); !committed) {
      return tl::unexpected(db::DbError(committed.error()));
    }
    return {};
  }();
  if (!recorded) {
    // A directory without a record would block its slug for later installs (slug_taken looks at
    // the disk). If it cannot be removed, that is only logged, and the caller still gets the
    // database error.
    if (auto removed = library::placement::withdraw(entity_dir, fs); !removed) {
      log::warn(kInstallLogTarget, "无法清除未落库的目录 {}: {}", log::path(entity_dir),
                removed.error());
    }
    return Err(recorded.error().to_error().with_context("库记录写入失败，已清理库目录: "));
  }
  // Runs after the commit: a failure here is returned, but the entity, its record and its claim
  // stay.
  TARNIX_CHECK(apply_cloud_listing(conn, id, request.owner_user_id, request.listing, false));
  // The claim beside the library follows at once, so that the tie outlasts
  // the database even before the next sync pass (the space may be lost by
  // then). A claim that cannot be written is written by that pass.
  (void)identity_index::write_attribution(conn, library_root, id, request.owner_user_id, fs);
  return record;
}

}  // namespace

Result<void> overwrite_library_content(db::Connection& conn, const fs::path& root,
                                       std::string_view rel_path, std::string_view record_id,
                                       const ::tarnix::records::SkillManifest& manifest,
                                       const deploy::FileContents& contents,
                                       std::string_view operation_id, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const fs::path dir, library::entity_path(root, rel_path));
  // stat follows links, so an entity reached through a link to a directory is replaced in this
  // branch; a path that cannot be examined falls through to the availability check.
  if (auto status = fs.stat(dir); status && status->is_directory()) {
    watcher::suppress_self_write_echo({dir});
    // Drawn before the plan, so that the names in the journal are the very ones the replacement
    // uses.
    TARNIX_TRY(const auto names, deploy::draw_overwrite_names(dir));
    if (!operation_id.empty()) {
      recovery::OverwritePlan plan{std::string(record_id), dir, names, {}, manifest.content_hash};
      // Entries the manifest does not list are noted as carried, so the plan knows about content
      // that did not come from the cloud. Without a journal row there is no plan to put them in,
      // and the listing is skipped.
      auto outside = deploy::entries_outside_manifest(dir, fs);
      if (!outside)
        return Err(outside.error().with_context("保留清单外内容失败，已清理临时目录: "));
      plan.carried = std::move(*outside);
      TARNIX_CHECK(note(conn, operation_id, recovery::to_json_text(plan)));
    }
    return deploy::two_phase_replace_named(dir, names, manifest.files, contents, fs);
  }
  // Only entities at the top of the library or under the spaces directory are written anew when
  // missing: "notes" and ".spaces/w1/notes" give false, "group/notes" gives true and is refused
  // below.
  const bool nested_outside_spaces = rel_path.find('/') != std::string_view::npos &&
                                     rel_path.substr(0, rel_path.find('/')) != library::kSpacesDir;
  // Anything other than Missing also ends here, so a path that is occupied or in doubt is never
  // treated as free to write to.
  if (nested_outside_spaces ||
      library::entity_availability(dir) != library::EntityAvailability::Missing) {
    return Err("库实体缺失: " + dir.string());
  }
  // The entity's own directory does not exist yet, so the root is muted instead.
  watcher::suppress_self_write_echo({root});
  if (!operation_id.empty()) {
    auto dirs = library::placement::missing_dirs(dir.parent_path(), fs);
    std::reverse(dirs.begin(), dirs.end());
    // The record exists: a crash leaves the written entity standing.
    const recovery::ForkPlan plan{
        std::string(record_id),
        std::string(record_id),
        dir,
        dir,
        library::placement::draw_working_name(dir.parent_path(), deploy::kCopyPrefix),
        std::move(dirs)};
    TARNIX_CHECK(note(conn, operation_id, recovery::to_json_text(plan)));
  }
  TARNIX_CHECK(deploy::install_into_library(root, rel_path, manifest, contents, fs));
  return Ok();
}

// Brings the record in line with files already written: first the account's claim with its new
// baseline, then title, description, version, hash and manifest. The icon the front matter
// declares is returned rather than stored, because the caller settles it together with the cloud
// listing.
Result<std::optional<std::string>> update_record_after_cloud_write(
    db::Connection& conn, std::string_view id, std::string_view owner,
    std::string_view cloud_skill_id, std::string_view workspace_id,
    CloudWorkspaceType workspace_type, std::string_view version, std::string_view hash,
    const ::tarnix::records::SkillManifest& manifest, const fs::path& directory,
    fs_seam::FileSystem& fs) {
  TARNIX_CHECK(db::to_result(lm::upsert_library_skill_claim(
      conn, id, owner, {cloud_skill_id, workspace_id, workspace_type, version, hash})));
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, id)));
  if (!record) return Err(library::record_missing());
  const records::SkillMetadata front = read_front_matter(directory, fs);
  // A missing or empty name keeps the stored title. Description and version have no such fallback:
  // what the front matter now says replaces the old values, even when it says nothing.
  const std::string title = front.name && !front.name->empty() ? *front.name : record->title;
  auto manifest_json = manifest.to_json_text();
  if (!manifest_json) return Err(manifest_json.error());
  TARNIX_CHECK(db::to_result(conn.execute(
      "UPDATE library_skills SET title = ?2, description = ?3, version = ?4, content_hash = ?5, "
      "manifest_json = ?6, updated_at = datetime('now') WHERE id = ?1",
      id, title, front.description, front.version, hash, *manifest_json)));
  return front.icon;
}

// Empties request.files into the returned contents and may change request.manifest, so it must run
// before anything uses the manifest's hash for the entity. Calling it twice on one request would
// find no files the second time.
Result<deploy::FileContents> take_checked_files(CloudInstallRequest& request) {
  // The names the library ignores are neither written nor compared: the
  // entity, its record and the attribution all hold the version without
  // them, so that the written copy reads back as the version installed.
  content::drop_ignored_files(request.manifest, request.files);
  // Looked for after the ignored names are dropped, so the test is on the files that will really
  // be written.
  const bool has_skill_file =
      std::any_of(request.manifest.files.begin(), request.manifest.files.end(),
                  [](const auto& file) { return file.path == "SKILL.md"; });
  if (!has_skill_file) return Err("技能缺少 SKILL.md");
  // The attribution names the workspace on every path, not only where a
  // new entity's space directory is made from it.
  TARNIX_CHECK(library::validate_workspace_id(request.workspace_id));
  // The install writes its contents once: a file the download left on disk
  // is moved into place from there, not read back into memory.
  deploy::FileContents contents;
  // Asks the install to note what it writes; write_install_entity later passes that note on from
  // contents.written.
  contents.note_written = true;
  std::vector<content::DownloadedSkillFile> in_memory;
  for (auto& file : request.files) {
    // An empty staged_file means the content is held in memory. Such files go through
    // take_file_contents below; the others are listed by path and size alone.
    if (file.staged_file.empty()) {
      in_memory.push_back(std::move(file));
      continue;
    }
    contents.staged.push_back({std::move(file.path), file.staged_file, file.staged_size});
    // Every staging the files come from lives as long as the contents.
    if (file.keep &&
        std::find(contents.keep.begin(), contents.keep.end(), file.keep) == contents.keep.end()) {
      // Files often share one staging, so its holder is added once: three files from the same
      // staging give one entry.
      contents.keep.push_back(file.keep);
    }
  }
  // From here the contents alone keep the stagings alive for this install; the emptied entries are
  // of no further use.
  request.files.clear();
  TARNIX_TRY(auto pairs, content::take_file_contents(in_memory));
  // Assigns just the base part, the path and content pairs. Assigning a whole new FileContents
  // would wipe the staged files, their holders and note_written set above.
  static_cast<deploy::FileContents::Pairs&>(contents) = std::move(pairs);
  return contents;
}

// Decides where the install goes without writing anything. An entity tied to this cloud skill
// wins; failing that, one that collides by content or name, if overwriting is confirmed; failing
// that, a new entity with a free slug.
Result<InstallEntity> pick_install_entity(db::Connection& conn, const fs::path& library_root,
                                          const CloudInstallRequest& request,
                                          fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto bound, db::to_result(lm::load_library_skill_by_cloud(conn, request.owner_user_id,
                                                                       request.cloud_skill_id)));
  InstallEntity entity;
  entity.existing = std::move(bound);
  entity.is_bound = entity.existing.has_value();
  if (!entity.existing) {
    // The predicate calls every name free, so this is the slug the directory name gives by itself.
    // Asking with the real occupancy would step past the very entity the collision search is meant
    // to find.
    const std::string candidate = library::store::next_unique_slug(
        request.directory_name, [](std::string_view) { return false; });
    TARNIX_TRY(auto collision,
               db::to_result(lm::find_library_collision(conn, request.manifest.content_hash,
                                                        candidate, request.workspace_id)));
    // An unconfirmed collision ends the install while nothing has been written; the error carries
    // the id of the entity in the way.
    if (collision && !request.confirm_overwrite) {
      return Err(library::library_copy_collision(collision->id));
    }
    entity.existing = std::move(collision);
  }
  if (entity.existing) {
    entity.id = entity.existing->id;
    entity.slug = entity.existing->slug;
  }
  // Asked just for a tied entity. A colliding one gets this far with overwriting confirmed, so its
  // content may be replaced.
  if (entity.is_bound) {
    TARNIX_TRY(entity.keeps_local_edits,
               holds_local_edits(conn, library_root, *entity.existing, request));
  }
  if (!entity.existing) {
    // Now the real occupancy counts, in the database and on disk, so the new entity gets a name
    // that neither holds.
    entity.slug = library::store::next_unique_slug(request.directory_name, [&](std::string_view c) {
      return slug_taken(conn, library_root, request.workspace_id, c, fs);
    });
    // Drawn here so that the deployment check, the journal plan and the record use the same id.
    entity.id = uuid::uuid_v4();
  }
  return entity;
}

Result<std::string> write_install_entity(db::Connection& conn, const fs::path& library_root,
                                         const CloudInstallRequest& request,
                                         const InstallEntity& entity,
                                         const deploy::FileContents& contents,
                                         std::string_view operation_id, fs_seam::FileSystem& fs) {
  // The next install of the entity asks whether it holds local edits: the
  // files just written need not be read again to tell, unless they changed.
  const auto remember = [&](const std::string& rel_path) {
    // This merely saves a later read, so a missing note or an unresolvable path is passed over
    // without an error.
    if (!contents.written) return;
    if (auto dir = library::entity_path(library_root, rel_path)) {
      content::remember_written_files(*dir, *contents.written);
    }
  };
  if (!entity.existing) {
    TARNIX_TRY(auto record, install_fresh(conn, library_root, request, entity.id, entity.slug,
                                          contents, operation_id, fs));
    remember(record.rel_path);
    return record.rel_path;
  }
  const std::string& id = entity.id;
  const std::string rel_path = entity.existing->rel_path;
  // Nothing is written, not even the claim: the baseline stays the old one, so the next install
  // sees the same edits and keeps them again. The returned path lets the edited content be
  // deployed.
  if (entity.keeps_local_edits) {
    log::info(kInstallLogTarget,
              "install of {} deploys library skill {} as it stands: it holds local edits",
              log::id(request.cloud_skill_id), id);
    return rel_path;
  }
  // Files first, record second: the hash stored below then describes what is on disk, and a failed
  // write leaves the record with its old values.
  TARNIX_CHECK(overwrite_library_content(conn, library_root, rel_path, id, request.manifest,
                                         contents, operation_id, fs));
  remember(rel_path);
  TARNIX_TRY(const fs::path dir, library::entity_path(library_root, rel_path));
  TARNIX_TRY(auto declared,
             update_record_after_cloud_write(
                 conn, id, request.owner_user_id, request.cloud_skill_id, request.workspace_id,
                 request.workspace_type, request.cloud_version_id, request.manifest.content_hash,
                 request.manifest, dir, fs));
  // The third-last argument's counterpart in install_fresh is false; here it is true for a
  // colliding entity this install has just taken over, and false for one that was tied before.
  TARNIX_CHECK(align_display_then_declared_icon(conn, id, request.owner_user_id, request.listing,
                                                !entity.is_bound, declared));
  return rel_path;
}

Result<void> note_deploy_plan(db::Connection& conn, std::string_view operation_id,
                              const recovery::DeployPlan& plan) {
  return note(conn, operation_id, recovery::to_json_text(plan));
}

// No entity is named yet, because which one it will be is decided later; tie_install_operation
// adds it. The source path field holds the cloud skill's id, and the hash is taken before ignored
// names are dropped, so it can differ from the entity's.
Result<std::string> open_install_operation(db::Connection& conn,
                                           const CloudInstallRequest& request) {
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpCloudInstall);
  operation.phase = std::string(library::kPhaseStarted);
  operation.status = lm::LibraryOperationStatus::Pending;
  operation.source_path = request.cloud_skill_id;
  operation.source_hash = request.manifest.content_hash;
  return db::to_result(lm::insert_library_operation(conn, operation));
}

// By now the files and rows are in place, so a failure here means an unfinished journal entry, not
// an undone install, and its text says so.
Result<void> tie_install_operation(db::Connection& conn, std::string_view operation_id,
                                   std::string_view library_skill_id) {
  if (auto tied = lm::set_library_operation_skill(conn, operation_id, library_skill_id); !tied) {
    return Err(tied.error().to_error().with_context("安装已完成，但无法补写操作归属: "));
  }
  return Ok();
}

void to_json(json::Json& out, const LibraryInstallResult& result) {
  out = json::Json::object();
  out["librarySkillId"] = result.library_skill_id;
  // Starts as an array so that an install without targets answers [] and not null.
  json::Json list = json::Json::array();
  for (const auto& item : result.deployments) list.push_back(item);
  out["deployments"] = std::move(list);
}

// Looks for another library skill at each place this one would be deployed to, before the entity
// is written, so that a refusal leaves the library as it was. The first occupant found ends the
// search.
Result<void> preflight_deployment_conflict(db::Connection& conn, const CloudInstallRequest& request,
                                           std::string_view library_skill_id, std::string_view slug,
                                           const std::vector<AgentDetection>& agents) {
  std::vector<fs::path> targets;
  for (const auto& instance_id : request.target_instance_ids) {
    auto root = deployments::resolve_deployment_root(agents, instance_id);
    // An instance without a known root has no path to compare and is passed over here.
    if (root) targets.push_back(*root / slug);
  }
  for (const auto& project_root : request.target_project_roots) {
    // For project "/work/app" and slug "notes" this is "/work/app/.agents/skills/notes".
    targets.push_back(fs::path(project_root) / ".agents" / "skills" / slug);
  }
  for (const auto& target : targets) {
    TARNIX_TRY(auto occupant, db::to_result(deployments::occupying_library_skill_id(
                                  conn, target, library_skill_id)));
    if (occupant) return Err(library::install_collision(*occupant));
  }
  return Ok();
}

Result<LibraryInstallResult> install_cloud_skill_to_library_inner(
    db::Connection& conn, const fs::path& library_root, CloudInstallRequest request,
    const std::vector<AgentDetection>& agents, std::string_view device_key,
    std::string_view operation_id, fs_seam::FileSystem& fs) {
  // Must come first: the entity is picked and written by the hash of the filtered manifest, and
  // the contents must outlive the write.
  TARNIX_TRY(const auto contents, take_checked_files(request));
  TARNIX_TRY(const auto entity, pick_install_entity(conn, library_root, request, fs));
  const std::string& id = entity.id;
  // With overwriting confirmed an occupied target is no reason to stop, and deploy_to_targets is
  // told so through the same flag.
  if (!request.confirm_overwrite) {
    TARNIX_CHECK(preflight_deployment_conflict(conn, request, id, entity.slug, agents));
  }
  TARNIX_TRY(const std::string rel_path,
             write_install_entity(conn, library_root, request, entity, contents, operation_id, fs));

  // Planned after the entity is written, right before the targets change. Without a target there
  // is nothing to recover, so no plan is noted, though the call below still runs with empty lists.
  if (!operation_id.empty() &&
      (!request.target_instance_ids.empty() || !request.target_project_roots.empty())) {
    deployments::DeployRequest deploy_request{id, request.target_instance_ids,
                                              request.target_project_roots,
                                              request.confirm_overwrite, request.owner_user_id};
    TARNIX_CHECK(note_deploy_plan(conn, operation_id,
                                  deployments::plan_deployment(conn, deploy_request, agents, fs)));
  }
  // A failure here is returned with the entity already in the library; this function does not take
  // it out again.
  TARNIX_TRY(auto results, deployments::deploy_to_targets(
                               conn, id, library_root, rel_path, request.target_instance_ids,
                               request.target_project_roots, request.confirm_overwrite, agents,
                               device_key, request.owner_user_id, fs));
  return LibraryInstallResult{id, std::move(results)};
}

Result<LibraryInstallResult> install_cloud_skill_journaled(
    db::Connection& conn, const fs::path& library_root, std::string_view device_key,
    CloudInstallRequest request, const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs) {
  TARNIX_TRY(const std::string operation_id, open_install_operation(conn, request));

  auto outcome = install_cloud_skill_to_library_inner(conn, library_root, std::move(request),
                                                      agents, device_key, operation_id, fs);
  // Gets the outcome whether it succeeded or failed, so the journal row is closed either way. The
  // entity is tied to the row afterwards, on success alone, as a failure has no id to give.
  auto closed = library::finish_library_operation(conn, operation_id, std::move(outcome),
                                                  library::kPhaseCompleted);
  if (!closed) return closed;
  TARNIX_CHECK(tie_install_operation(conn, operation_id, closed->library_skill_id));
  return closed;
}

Result<LibraryInstallResult> install_cloud_skill(db::DbState& db, const fs::path& library_root,
                                                 std::string_view device_key,
                                                 CloudInstallRequest request,
                                                 fs_seam::FileSystem& fs) {
  // A relative project root would resolve against the working directory.
  for (const auto& root : request.target_project_roots) {
    TARNIX_CHECK(library::project::check_project_root(root));
  }
  // Hashing a download of up to 100 MiB happens before the lock is taken.
  TARNIX_CHECK(content::validate_downloaded_files(request.manifest, request.files));
  // Only the instances' directories are used: no version probes.
  const std::vector<AgentDetection> agents = scanner::detect_agents(scanner::VersionProbe::Skip);
  // Held until the return, file work included, so that the slug and entity picked under it are
  // still right when they are written.
  TARNIX_TRY(auto conn, db.lock(db::Access::Change));
  return install_cloud_skill_journaled(*conn, library_root, device_key, std::move(request), agents,
                                       fs);
}

}  // namespace tarnix::library::cloud
