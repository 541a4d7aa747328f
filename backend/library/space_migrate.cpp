/*
 * Moves library entities, each a directory with a database record, between flat names in the
 * library root and places inside workspace spaces, copies them into other spaces, and forgets
 * space entities whose directory is gone. A move or fork runs in a fixed order: load the record,
 * check source and target, note the plan in the journal row, change the disk, then commit the
 * database change that makes it count. When that commit fails, the disk change is undone. Clean-up
 * and the audit event come last, and their failures are only logged. The batch migration decides
 * for each flat entity whether to move it and hands the work to the single-entity relocation.
 */
#include "library/space_migrate.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "db/audit.h"
#include "db/local_management/attributions.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/recovery/fork_plan.h"
#include "library/recovery/journal.h"
#include "library/recovery/relocate_plan.h"
#include "library/relink.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "util/log.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::space_migrate {

namespace {

constexpr std::string_view kSpaceMigrateLogTarget = "tarnix_lib::library::space_migrate";
// The trailing slash is part of the test, so a name such as ".spacesold" does not count as a place
// in a space.
constexpr std::string_view kSpacePrefix = ".spaces/";

namespace lm = db::local_management;

// Removes the deployment rows, the attributions and the record of one
// entity in one transaction.
db::DbResult<void> forget_entity(db::Connection& conn, std::string_view id,
                                 const std::vector<records::DeploymentRecord>& deployments) {
  // A failing step returns before the commit. The deployment list must have been loaded by the
  // caller beforehand, since only the rows in it are deleted one by one.
  TARNIX_TRY(auto tx, db::Transaction::begin(conn));
  for (const auto& deployment : deployments)
    TARNIX_CHECK(lm::delete_deployment(conn, deployment.id));
  TARNIX_CHECK(lm::delete_library_skill(conn, id));
  TARNIX_CHECK(tx.commit());
  return {};
}

constexpr std::string_view kSourceMissing = "源实体不存在（可能已被外部删除，交由级联清理处理）";

// Gives text fit for messages and JSON, with invalid UTF-8 replaced. The result may differ from
// the real name, so it must not be used to open anything.
std::string shown(const std::filesystem::path& path) {
  return utf8::lossy(path.string());
}

// Writes an audit event of a library entity; a failed write is only logged.
void audit(db::Connection& conn, std::string_view operation,
           const std::optional<std::string>& resource_id, const json::Json& metadata) {
  auto written = db::audit::record_event(conn, operation, "library_skill", resource_id, "success",
                                         std::nullopt, metadata);
  // The change being recorded is already done when this runs, so a failed write must not turn the
  // caller's success into an error.
  if (!written)
    log::warn(kSpaceMigrateLogTarget, "无法写入审计事件 {}: {}", operation,
              written.error().display());
}

// Turns an unreachable root into an error that names it. The batch migration calls canonicalize
// itself instead, because there a missing root just means nothing to do.
Result<std::filesystem::path> canonical_root(const std::filesystem::path& root,
                                             fs_seam::FileSystem& fs) {
  auto canonical = fs.canonicalize(root);
  if (!canonical) {
    const std::string path = shown(root), reason = canonical.error().reason();
    return Err(ErrorCode::LibraryRootUnavailable, {{"path", path}, {"reason", reason}},
               "库目录不可用 " + path + ": " + reason);
  }
  return *canonical;
}

// Only a place where nothing is (not even a dangling link) is free; a place
// that cannot be examined is not.
Result<void> ensure_target_free(const std::filesystem::path& target, fs_seam::FileSystem& fs) {
  auto status = fs.lstat(target);
  // A name with nothing at it gives a successful status whose exists() is false. This branch is
  // for a failed examination, such as a parent directory that may not be searched.
  if (!status) {
    const std::string path = shown(target), reason = status.error().reason();
    return Err(ErrorCode::TargetUncheckable, {{"path", path}, {"reason", reason}},
               "无法检查目标位置 " + path + ": " + reason);
  }
  if (status->exists()) {
    const std::string path = shown(target);
    return Err(ErrorCode::SpaceEntityExists, {{"path", path}}, "目标空间已有同名实体: " + path);
  }
  return {};
}

Result<void> ensure_source_directory(const std::filesystem::path& source, fs_seam::FileSystem& fs) {
  // Unlike the target check, this follows links, so a link to a directory passes as a source. A
  // status that cannot be read is reported as a missing source too.
  auto status = fs.stat(source);
  if (!status || !status->is_directory())
    return Err(ErrorCode::SourceEntityMissing, {}, std::string(kSourceMissing));
  return {};
}

// The author icon declared in the SKILL.md of `dir`, as the entity gets it.
std::optional<std::pair<std::string, records::SkillIconSource>> declared_icon(
    const std::filesystem::path& dir, fs_seam::FileSystem& fs) {
  // Stays empty when SKILL.md cannot be read; the assignment below is still asked, with the
  // directory and no declared icon.
  std::optional<std::string> icon;
  if (auto text = fs.read_file(dir / "SKILL.md")) {
    icon = records::parse_frontmatter(*text).icon;
  }
  return records::author_icon_assignment(dir, icon);
}

// Tells a name directly in the library root from a place in a space: "pdf" is flat,
// ".spaces/w1/pdf" is not because of its slashes, and ".hidden" is not because of its leading dot.
bool is_flat(std::string_view rel_path) {
  return rel_path.find('/') == std::string_view::npos && !rel_path.starts_with('.');
}

}  // namespace

json::Json to_json(const RelocateOutcome& outcome) {
  json::Json out = json::Json::object();
  out["librarySkillId"] = outcome.library_skill_id;
  out["slug"] = outcome.slug;
  out["relPath"] = outcome.rel_path;
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy form
  // for this key.
  out["libraryPath"] = shown(outcome.library_path);
  out["relinked"] = outcome.relinked;
  out["alreadyInPlace"] = outcome.already_in_place;
  return out;
}

json::Json to_json(const ForkOutcome& outcome) {
  json::Json out = json::Json::object();
  out["librarySkillId"] = outcome.library_skill_id;
  out["slug"] = outcome.slug;
  out["relPath"] = outcome.rel_path;
  out["libraryPath"] = shown(outcome.library_path);
  return out;
}

namespace {

// The journal row a relocation or fork notes its plan in.
struct Journal {
  std::string_view operation_id;  // empty: no row, no plan
  // Set by a fork that first moves its source out of the way. It is copied into the relocation
  // plan, so that recovery can tell this move from a complete operation.
  bool fork_follows = false;
};

// Succeeds without writing when there is no operation id, so callers need not ask whether they run
// under a journal row. Noting "{}" takes an earlier plan out of the row.
Result<void> note(db::Connection& conn, const Journal& journal, const std::string& plan_json) {
  if (journal.operation_id.empty()) return {};
  return db::to_result(recovery::note_plan(conn, journal.operation_id, plan_json));
}

// The directories above `target` that placing it will create, deepest first.
std::vector<std::filesystem::path> dirs_to_make(const std::filesystem::path& target,
                                                fs_seam::FileSystem& fs) {
  // Must run before the move or copy, while the directories are still absent. Deepest first is the
  // order in which they can be removed again, since a directory has to be empty to go: the
  // workspace's directory before the one that holds the spaces.
  auto dirs = placement::missing_dirs(target.parent_path(), fs);
  std::reverse(dirs.begin(), dirs.end());
  return dirs;
}

// The database change that makes a move count: the entity's new rel_path
// (with whatever else must change with it, in one transaction).
using CommitPlace = std::function<db::DbResult<void>(db::Connection&)>;

// Moves the entity of `record` from its rel_path to `target_rel` (under the
// canonical root) and commits `commit`; see relocate_entity_to_space.
Result<RelocateOutcome> move_entity(db::Connection& conn, const std::filesystem::path& canonical,
                                    const records::LibrarySkillRecord& record,
                                    const std::string& target_rel, const std::string& slug,
                                    fs_seam::FileSystem& fs, const Journal& journal,
                                    const CommitPlace& commit) {
  TARNIX_TRY(auto target, entity_path(canonical, target_rel));
  TARNIX_TRY(auto source, entity_path(canonical, record.rel_path));
  TARNIX_CHECK(ensure_source_directory(source, fs));
  // Has to come before the plan is noted: rolling a plan back removes what stands at the target,
  // so a place already taken must not get into one.
  TARNIX_CHECK(ensure_target_free(target, fs));

  // What the move is about to change goes into the journal row first, so
  // that a start-up after a crash can finish or undo it (library/recovery/journal.h).
  TARNIX_TRY(auto names, deploy::draw_move_names(source, target));
  // The plan holds both paths, the hidden names drawn for this move and the directories still to
  // be created, which is what an undo needs without asking the record again.
  recovery::RelocatePlan plan{
      record.id, target_rel, source, target, names, dirs_to_make(target, fs), journal.fork_follows};
  TARNIX_CHECK(note(conn, journal, recovery::to_json_text(plan)));

  // Across volumes the source is kept aside until the new rel_path is
  // committed, so that the move can be undone by a rename.
  auto moved = deploy::move_directory_keeping_source(source, target, names, fs);
  if (!moved) {
    // Nothing changed. What stands at the target now is not ours, so the
    // plan, whose rollback would remove it, is dropped from the row.
    if (auto cleared = note(conn, journal, "{}"); !cleared) {
      log::warn(kSpaceMigrateLogTarget, "无法清除迁移计划: {}", cleared.error());
    }
    const std::string& reason = moved.error().text();
    return Err(ErrorCode::RelocateFailed, {{"path", record.rel_path}, {"reason", reason}},
               "迁移 " + record.rel_path + " 失败: " + reason);
  }
  // True when the directory was copied across volumes and the original waits under
  // names.source_aside. False when a rename did the move, in which case the target is the one
  // place that holds the entity.
  const bool source_kept = *moved;
  if (auto set = commit(conn); !set) {
    // The two undo paths differ. After a copy, the target is withdrawn and the original renamed
    // back from its hidden name; after a plain rename, the target itself is moved back to the
    // source. The database error stays the answer in both cases.
    if (source_kept) {
      if (auto removed = placement::withdraw(target, fs, names.incoming); !removed) {
        log::warn(kSpaceMigrateLogTarget, "无法清除副本 {}: {}", log::path(shown(target)),
                  removed.error());
      }
      if (auto back = placement::rename_back({source, names.source_aside}, fs); !back) {
        log::error(kSpaceMigrateLogTarget, "无法把 {} 移回原处: {}",
                   log::path(shown(names.source_aside)), back.error());
      }
    } else if (auto back = deploy::move_directory(target, source, fs); !back) {
      log::error(kSpaceMigrateLogTarget, "无法把 {} 移回原处: {}", log::path(shown(target)),
                 back.error());
    }
    const std::string reason = set.error().to_error().text();
    return Err(ErrorCode::RelocateNotRecorded, {{"path", record.rel_path}, {"reason", reason}},
               "迁移 " + record.rel_path + " 改写落位失败，已恢复原目录: " + reason);
  }
  // The new place is committed, so the original kept for an undo has no further use. Failing to
  // delete it costs disk space but does not change the outcome, hence a warning.
  if (source_kept) {
    if (auto removed = fs.remove_all(names.source_aside); !removed) {
      log::warn(kSpaceMigrateLogTarget, "移动已完成，保留未清理的源目录: {}", removed.error());
    }
  }
  // Deployment links still lead to the old place up to this point. They are turned to the new one
  // after the commit, because an undo before it would otherwise have to turn them back as well.
  TARNIX_TRY(auto relinked, relink::symlink_deployments(conn, record.id, target, fs));

  json::Json metadata = json::Json::object();
  metadata["from"] = record.rel_path;
  metadata["relinked"] = relinked.size();
  metadata["to"] = target_rel;
  audit(conn, "library_relocate_entity", record.id, metadata);
  return RelocateOutcome{record.id, slug, target_rel, target, relinked.size(), false};
}

// Works out the entity's place in the workspace's space from its slug and moves it there. The slug
// stays the same and rel_path is the one column this commit sets. The journal argument lets a fork
// reuse the steps as its first half.
Result<RelocateOutcome> relocate(db::Connection& conn, const std::filesystem::path& root,
                                 std::string_view id, std::string_view workspace_id,
                                 fs_seam::FileSystem& fs, const Journal& journal) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, id)));
  if (!loaded) return Err(ErrorCode::RelocateRecordMissing, {}, "待迁移的库实体不存在");
  const auto& record = *loaded;
  TARNIX_TRY(auto canonical, canonical_root(root, fs));
  TARNIX_TRY(auto target_rel, space_rel_path(workspace_id, record.slug));
  TARNIX_TRY(auto target, entity_path(canonical, target_rel));
  // Compares the recorded place with the wanted one before any check of the entity on disk. A
  // match answers at once with zero relinked deployments, without a journal plan or an audit
  // event.
  if (record.rel_path == target_rel) {
    return RelocateOutcome{record.id, record.slug, record.rel_path, target, 0, true};
  }
  // Checked ahead of move_entity, so a refusal leaves both the journal row and the disk as they
  // were.
  TARNIX_CHECK(refuse_linked_spaces_dir(target, fs));
  return move_entity(
      conn, canonical, record, target_rel, record.slug, fs, journal,
      [&](db::Connection& c) { return lm::set_library_skill_rel_path(c, record.id, target_rel); });
}

// Drops every attribution of the entity `id` and, with it, sets its place
// when `place` is given, in one transaction.
db::DbResult<void> commit_local(db::Connection& conn, std::string_view id,
                                const std::optional<std::pair<std::string, std::string>>& place) {
  TARNIX_TRY(auto tx, db::Transaction::begin(conn));
  // Without a place the entity keeps its rel_path and slug and loses its attributions alone, which
  // is the case of an entity that is flat already.
  if (place) TARNIX_CHECK(lm::set_library_skill_place(conn, id, place->first, place->second));
  TARNIX_CHECK(lm::delete_library_skill_attributions(conn, id));
  TARNIX_CHECK(tx.commit());
  return {};
}

}  // namespace

Result<RelocateOutcome> relocate_entity_to_space(db::Connection& conn,
                                                 const std::filesystem::path& root,
                                                 std::string_view id, std::string_view workspace_id,
                                                 fs_seam::FileSystem& fs,
                                                 std::string_view operation_id) {
  return relocate(conn, root, id, workspace_id, fs, Journal{operation_id, false});
}

// Detaches an entity from its workspaces. A flat one only loses its attributions; one in a space
// is also moved to a free flat name, which becomes both its slug and its rel_path.
Result<RelocateOutcome> keep_entity_as_local(db::Connection& conn,
                                             const std::filesystem::path& root, std::string_view id,
                                             fs_seam::FileSystem& fs,
                                             std::string_view operation_id) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, id)));
  if (!loaded) return Err(library::record_missing());
  const auto& record = *loaded;
  TARNIX_TRY(auto canonical, canonical_root(root, fs));
  if (is_flat(record.rel_path)) {
    TARNIX_TRY(auto dir, entity_path(canonical, record.rel_path));
    // No file moves in this case, so there is no plan to note and one transaction is the whole
    // change.
    if (auto kept = commit_local(conn, record.id, std::nullopt); !kept) {
      return Err(kept.error().to_error());
    }
    return RelocateOutcome{record.id, record.slug, record.rel_path, dir, 0, true};
  }
  // The first name from the slug that neither a record nor anything on disk
  // holds; a place that cannot be examined counts as held.
  const std::string name = store::next_unique_slug(record.slug, [&](std::string_view candidate) {
    // True means the name is held. Records and disk are both asked because they can disagree: a
    // record may outlive its directory, and a directory may lie in the root without a record. A
    // failed query or a name that entity_path refuses also counts as held, so doubt leads to
    // another name and not to a collision.
    auto recorded = lm::load_library_skill_by_rel_path(conn, candidate);
    if (!recorded || *recorded) return true;
    auto dir = entity_path(canonical, candidate);
    if (!dir) return true;
    auto status = fs.lstat(*dir);
    return !status || status->exists();
  });
  // A flat entity's rel_path is its bare name, so one string serves for both. If "pdf" is held and
  // the search settles on another name, the slug changes along with the directory.
  const std::pair<std::string, std::string> place{name, name};
  // The new place and the loss of the attributions are committed together, so the record is not
  // seen as flat while still attributed, or the reverse. The lambda borrows record and place,
  // which is sound because move_entity calls it before returning.
  return move_entity(conn, canonical, record, name, name, fs, Journal{operation_id, false},
                     [&](db::Connection& c) { return commit_local(c, record.id, place); });
}

// Copies an entity into a workspace's space as a new record that points back to its source. The
// source keeps its content, though it may be moved first when it occupies the very place the copy
// needs. The copy is complete and in place before its record is inserted.
Result<ForkOutcome> fork_entity_to_space(db::Connection& conn, const std::filesystem::path& root,
                                         std::string_view id, std::string_view workspace_id,
                                         fs_seam::FileSystem& fs, std::string_view operation_id) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, id)));
  if (!loaded) return Err(ErrorCode::ForkRecordMissing, {}, "待分家的库实体不存在");
  auto record = std::move(*loaded);
  TARNIX_TRY(auto canonical, canonical_root(root, fs));
  TARNIX_TRY(auto target_rel, space_rel_path(workspace_id, record.slug));

  if (record.rel_path == target_rel) {
    // The entity itself holds the copy's place: it first returns to the space
    // of a workspace it belongs to.
    TARNIX_TRY(auto workspaces, db::to_result(lm::load_library_attribution_workspaces(conn)));
    // The map goes from entity id to the workspaces it is attributed to. An entity without an
    // entry, or with an empty one, has no space to go back to, and the fork ends before touching
    // the disk.
    auto found = workspaces.find(record.id);
    if (found == workspaces.end() || found->second.empty()) {
      return Err("源实体没有可退回的归属空间，无法分家");
    }
    // Taking the smallest id makes the choice independent of the order in which workspaces are
    // stored: "w2" and "w1" give "w1". The value is copied out of the map.
    const auto home = *std::min_element(found->second.begin(), found->second.end());
    // Uses the same operation id as the fork, marked as followed by one. The fork notes its own
    // plan in that row further down.
    TARNIX_CHECK(relocate(conn, root, record.id, home, fs, Journal{operation_id, true}));
    // The move changed rel_path in the database. The source path below is built from it, so the
    // record loaded earlier would lead to the old place.
    TARNIX_TRY(auto reloaded, db::to_result(lm::load_library_skill(conn, id)));
    if (!reloaded) return Err("分家后源实体丢失");
    record = std::move(*reloaded);
  }

  TARNIX_TRY(auto target, entity_path(canonical, target_rel));
  TARNIX_CHECK(refuse_linked_spaces_dir(target, fs));
  TARNIX_CHECK(ensure_target_free(target, fs));
  TARNIX_TRY(auto source, entity_path(canonical, record.rel_path));
  TARNIX_CHECK(ensure_source_directory(source, fs));

  // The copy is made under a hidden name and renamed into place once
  // complete, so an interrupted fork never shows half a copy. The plan goes
  // into the journal row first.
  TARNIX_TRY(auto names, deploy::draw_move_names(source, target));
  // Drawn before the plan is written, so that the journal can name the new record before it
  // exists.
  const auto new_id = uuid::uuid_v4();
  const recovery::ForkPlan plan{new_id, record.id,      source,
                                target, names.incoming, dirs_to_make(target, fs)};
  TARNIX_CHECK(note(conn, Journal{operation_id, false}, recovery::to_json_text(plan)));
  auto copied = deploy::copy_dir_recursive(source, names.incoming, fs);
  // Reuses the copy's result, so that a failed copy and a failed rename into place share the
  // clean-up below.
  if (copied) copied = placement::put_in_place(names.incoming, target, fs);
  if (!copied) {
    // The copy may have failed before creating anything, so the hidden name is examined first.
    // Only that name is cleaned up; the target is left alone, since whatever stands there did not
    // come from this fork.
    if (auto status = fs.lstat(names.incoming); status && status->exists()) {
      if (auto removed = fs.remove_all(names.incoming); !removed) {
        log::warn(kSpaceMigrateLogTarget, "无法清除未完成的分家副本 {}: {}",
                  log::path(shown(names.incoming)), removed.error());
      }
    }
    const std::string& reason = copied.error().text();
    return Err(ErrorCode::ForkCopyFailed, {{"path", record.rel_path}, {"reason", reason}},
               "分家复制 " + record.rel_path + " 失败: " + reason);
  }

  // Read from the finished copy, not from the source's record, so an icon the user chose for the
  // source is not carried over. The icon tone is, through the insert below.
  const auto icon = declared_icon(target, fs);
  const auto now = timefmt::rfc3339_now();
  auto inserted = lm::insert_forked_library_skill(
      conn, new_id, record.id, target_rel,
      icon ? std::optional<std::string>(icon->first) : std::nullopt,
      icon ? std::optional<records::SkillIconSource>(icon->second) : std::nullopt, record.icon_tone,
      now);
  // A copy without a record would be unknown to the library and would block the place for a later
  // fork, so it is withdrawn before the error is answered.
  if (!inserted) {
    if (auto removed = placement::withdraw(target, fs, names.incoming); !removed) {
      log::warn(kSpaceMigrateLogTarget, "无法清除副本 {}: {}", log::path(shown(target)),
                removed.error());
    }
    return Err(inserted.error().to_error().with_context("分家建记录失败，已清理目标目录: "));
  }

  json::Json metadata = json::Json::object();
  metadata["from"] = record.rel_path;
  metadata["sourceId"] = record.id;
  metadata["to"] = target_rel;
  audit(conn, "library_fork_entity", new_id, metadata);
  return ForkOutcome{new_id, record.slug, target_rel, target};
}

// Moves flat entities into the space of the workspace their attributions agree on, then removes
// leftover links from the library root. Trouble with one entity's move is noted in the report and
// the loop goes on; a failed database query ends the run.
Result<SpaceMigrationReport> migrate_flat_entities_into_spaces(db::Connection& conn,
                                                               const std::filesystem::path& root,
                                                               std::string_view owner_user_id,
                                                               fs_seam::FileSystem& fs,
                                                               std::string_view operation_id) {
  SpaceMigrationReport report;
  auto canonical = fs.canonicalize(root);
  if (!canonical) return report;
  TARNIX_TRY(auto records, db::to_result(lm::load_all_library_skills(conn)));

  for (const auto& record : records) {
    if (!is_flat(record.rel_path)) continue;
    TARNIX_TRY(auto attributions,
               db::to_result(lm::list_library_attributions_for_skill(conn, record.id)));
    // The given owner's first attribution supplies the workspace. An entity without one stays flat
    // and is counted, even if other owners have attributions to it.
    auto own = std::find_if(attributions.begin(), attributions.end(),
                            [&](const auto& a) { return a.owner_user_id == owner_user_id; });
    if (own == attributions.end()) {
      ++report.kept_flat;
      continue;
    }
    const std::string workspace = own->workspace_id;
    // Attributions of other owners count too. With this owner in "w1" and another in "w2" there is
    // no single space to choose, so the entity stays flat and is listed as degraded.
    const bool agreed = std::all_of(attributions.begin(), attributions.end(),
                                    [&](const auto& a) { return a.workspace_id == workspace; });
    if (!agreed) {
      report.degraded.push_back(record.rel_path + "：归属跨多个空间（共 " +
                                std::to_string(attributions.size()) +
                                " 条指针），保持平铺待手动收敛");
      continue;
    }
    // Moves run one after another under the same operation id, so the journal row carries the plan
    // of the entity being moved at the time.
    auto relocated = relocate_entity_to_space(conn, root, record.id, workspace, fs, operation_id);
    if (!relocated) {
      report.degraded.push_back(record.rel_path + "：" + relocated.error().text());
    } else if (!relocated->already_in_place) {
      ++report.moved;
      report.relinked += relocated->relinked;
    }
  }

  if (auto entries = fs.list_dir(*canonical)) {
    for (const auto& entry : *entries) {
      // Reading a link fails for real directories and files, which leaves them out. Of the links,
      // those for which space_link_back_target gives no target are kept.
      if (!fs.read_link(entry.path)) continue;
      if (!space_link_back_target(*canonical, entry.path)) continue;
      // Removes the link itself and not what it leads to. A link that cannot be removed is simply
      // not counted.
      if (fs.remove(entry.path)) ++report.link_backs_removed;
    }
  }

  // A run that moved nothing and removed no link writes no audit event, even if it kept or
  // degraded entities. This keeps repeated runs from filling the audit log.
  if (report.moved == 0 && report.link_backs_removed == 0) return report;
  json::Json metadata = json::Json::object();
  metadata["degraded"] = report.degraded;
  metadata["keptFlat"] = report.kept_flat;
  metadata["linkBacksRemoved"] = report.link_backs_removed;
  metadata["moved"] = report.moved;
  metadata["relinked"] = report.relinked;
  audit(conn, "library_space_migration", std::nullopt, metadata);
  return report;
}

// Finishes the removal of space entities whose directory is gone: first the deployment links that
// lead to them, then their rows. The rows go last because they are what tells where the links
// stand.
Result<ReconcileCounts> reconcile_space_copies(db::Connection& conn,
                                               const std::filesystem::path& root,
                                               fs_seam::FileSystem& fs) {
  ReconcileCounts counts;
  // Only the places of space entities (flat ones are never touched here);
  // a record is read only when its directory is gone.
  auto rel_paths = lm::load_space_entity_rel_paths(conn);
  if (!rel_paths) return Err(rel_paths.error().to_error());

  for (const auto& rel_path : *rel_paths) {
    if (!std::string_view(rel_path).starts_with(kSpacePrefix)) continue;
    TARNIX_TRY(auto dir, entity_path(root, rel_path));
    if (entity_availability(dir) == EntityAvailability::Available) continue;
    auto found = lm::load_library_skill_by_rel_path(conn, rel_path);
    if (!found) return Err(found.error().to_error());
    if (!*found) continue;
    const auto& record = **found;

    auto deployments = lm::load_deployments_by_library(conn, record.id);
    if (!deployments) return Err(deployments.error().to_error());

    // Turns false when a link that leads to the entity could not be removed.
    bool clean = true;
    for (const auto& deployment : *deployments) {
      std::filesystem::path target(deployment.target_path);
      auto status = fs.lstat(target);
      // Skips a target that cannot be examined, is not a link or leads elsewhere. If a real
      // directory now stands at the deployment's path, it is left as it is, while the deployment's
      // row is still deleted with the entity.
      if (!status || !status->is_symlink() || !link_points_to_entity(target, dir)) continue;
      if (fs.remove(target)) {
        ++counts.links_removed;
      } else {
        clean = false;
      }
    }
    // Keeps the record and its deployment rows, so that a later run can find the remaining link
    // and try again. Links already removed stay removed and counted; the next run finds nothing at
    // their paths and passes over them.
    if (!clean) continue;

    if (auto forgotten = forget_entity(conn, record.id, *deployments); !forgotten) {
      return Err(forgotten.error().to_error());
    }
    log::info(kSpaceMigrateLogTarget, "已级联清理被外部删除的托管副本: {}",
              log::path(record.rel_path));
    ++counts.entities_removed;
  }
  return counts;
}

}  // namespace tarnix::library::space_migrate
