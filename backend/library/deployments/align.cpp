#include "library/deployments/align.h"
#include "library/collision.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "content/manifest.h"
#include "db/local_management.h"
#include "library/adopt/adopt.h"
#include "library/copy_overwrite.h"
#include "library/deploy/deploy.h"
#include "library/deployment_ledger.h"
#include "library/guard.h"
#include "library/journal.h"
#include "library/missing.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/project/project.h"
#include "library/recovery/journal.h"
#include "library/store.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/timefmt.h"
#include "util/uuid.h"
#include "watcher/watcher.h"

namespace tarnix::library::deployments {

namespace fs = std::filesystem;
namespace lm = db::local_management;
namespace ledger = library::deployment_ledger;
namespace placement = library::placement;
using library::guard::ReplacePolicy;
using library::guard::TargetState;
using placement::PlacementWork;
using records::AgentDetection;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;

namespace {

constexpr std::string_view kProjectOccupiedText = "项目技能目标被真实文件或外部链接占用，拒绝覆盖";

// A failed statement as the database's coded error.
Error sql_failure(const db::SqliteError& error) {
  return db::DbError(error).to_error();
}

// The row of another library skill than `library_skill_id` at the place
// `target_path` names (db::local_management::load_deployment_by_path).
db::DbResult<std::optional<DeploymentRecord>> occupying_row(db::Connection& conn,
                                                            const fs::path& target_path,
                                                            std::string_view library_skill_id) {
  TARNIX_TRY(auto row,
             lm::load_deployment_by_path(conn, records::portable_path_string(target_path)));
  if (row && row->library_skill_id == library_skill_id) row.reset();
  return row;
}

void fill_result(DeploymentAlignResult& result, Result<Placed> placed) {
  if (placed) {
    result.deployment_id = std::move(placed->deployment_id);
    result.target_path = std::move(placed->target_path);
    result.success = true;
  } else {
    result.error = std::move(placed).error();
  }
}

const AgentDetection* find_agent(const std::vector<AgentDetection>& agents,
                                 std::string_view instance_id) {
  auto it = std::find_if(agents.begin(), agents.end(), [instance_id](const AgentDetection& a) {
    return a.instance_id == instance_id;
  });
  return it == agents.end() ? nullptr : &*it;
}

Error agent_instance_missing(std::string_view instance_id) {
  return Error(ErrorCode::AgentInstanceMissing, {{"id", std::string(instance_id)}},
               "未检测到智能体实例: " + std::string(instance_id));
}

// The library entity being deployed, with its manifest built on first need
// and kept for the rest of the call.
class Entity {
 public:
  explicit Entity(fs::path dir) : dir_(std::move(dir)) {}

  const fs::path& dir() const { return dir_; }

  Result<const records::SkillManifest*> manifest() {
    if (!manifest_) manifest_ = content::build_manifest(dir_);
    if (!*manifest_) return Err(manifest_->error());
    return &**manifest_;
  }

 private:
  fs::path dir_;
  std::optional<Result<records::SkillManifest>> manifest_;
};

// An existing link placement: only its health is brought up to date.
Result<Placed> refresh_link(db::Connection& conn, const DeploymentRecord& row, Entity& entity,
                            const fs::path& library_root, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const TargetState state,
             library::guard::classify_target(fs::path(row.target_path), entity.dir(), fs));
  // A link another tool re-pointed at a library directory holding the
  // entity's very content still places this skill; one at a skill folder of
  // that tool's own replaced it.
  auto reach = library::guard::ForeignLinkReach::Nowhere;
  if (state == TargetState::ForeignLink) {
    auto manifest = entity.manifest();
    reach = library::adopt::foreign_link_reach(fs::path(row.target_path), library_root,
                                               manifest ? (*manifest)->content_hash : "");
  }
  const DeploymentStatus status = library::guard::link_deployment_status(state, reach);
  if (status != row.health_status) {
    TARNIX_CHECK(db::to_result(
        lm::update_deployment_status(conn, row.id, status, row.deployed_hash, std::nullopt)));
  }
  return Placed{row.id, row.target_path};
}

// A copy placement that is behind the library, to be rewritten once the
// call's rows are committed: the rewrite keeps a journal row of its own,
// which must be durable before the copy's first change.
struct PendingRefresh {
  std::size_t result_index = 0;
  DeploymentRecord row;
  library::deploy::FileContents contents;
};

// An existing copy placement: rewritten from the library (queued in
// `refreshes`) unless it holds changes of its own.
Result<Placed> refresh_copy(db::Connection& conn, const DeploymentRecord& row, Entity& entity,
                            std::size_t result_index, std::vector<PendingRefresh>& refreshes,
                            fs_seam::FileSystem& fs) {
  TARNIX_TRY(const records::SkillManifest* manifest, entity.manifest());
  const fs::path target(row.target_path);
  std::optional<std::string> current;
  if (auto built = content::build_manifest(target)) {
    current = std::move(built->content_hash);
  } else if (auto status = fs.lstat(target); !status || status->exists()) {
    // Something is there that cannot be read: never overwrite it blind.
    return Err(std::move(built).error());
  }
  const DeploymentStatus status = library::store::derive_copy_deployment_status(
      row.deployed_hash, current, manifest->content_hash);
  if (status == DeploymentStatus::LocallyModified || status == DeploymentStatus::Diverged) {
    TARNIX_CHECK(db::to_result(
        lm::update_deployment_status(conn, row.id, status, std::nullopt, std::nullopt)));
    return Err(ErrorCode::CopyModified, {}, std::string(kCopyModifiedText));
  }
  TARNIX_TRY(auto contents, library::deploy::read_directory_files(entity.dir(), *manifest, fs));
  refreshes.push_back(PendingRefresh{result_index, row, std::move(contents)});
  return Placed{row.id, row.target_path};
}

// Rewrites the queued copies from the library, each under its own journal
// row (library::overwrite_copy_journaled) ending with the row "ok" and the
// library's hash; a rewrite that fails turns its result into that failure.
void run_refreshes(db::Connection& conn, Entity& entity, std::vector<PendingRefresh>& refreshes,
                   std::vector<DeploymentAlignResult>& results, fs_seam::FileSystem& fs) {
  for (auto& refresh : refreshes) {
    auto manifest = entity.manifest();
    Result<void> done;
    if (!manifest) {
      done = Err(std::move(manifest).error());
    } else {
      const DeploymentRecord& row = refresh.row;
      watcher::suppress_self_write_echo({fs::path(row.target_path)});
      const library::CopyOverwrite overwrite{library::kOpLibraryCopyRefresh,
                                             row,
                                             entity.dir(),
                                             **manifest,
                                             refresh.contents,
                                             std::nullopt};
      done = library::overwrite_copy_journaled(
          conn, overwrite,
          [&]() -> Result<void> {
            return db::to_result(lm::update_deployment_status(
                conn, row.id, DeploymentStatus::Ok, (*manifest)->content_hash, std::nullopt));
          },
          fs);
    }
    if (done) continue;
    DeploymentAlignResult& result = results[refresh.result_index];
    result.success = false;
    result.deployment_id.clear();
    result.target_path.clear();
    result.error = std::move(done).error();
  }
}

// A savepoint: statements after it are kept by release() or taken back by
// its end without one, whether or not a transaction is open around it.
class RowSavepoint {
 public:
  static Result<RowSavepoint> begin(db::Connection& conn) {
    if (auto set = conn.exec("SAVEPOINT placement_row"); !set) return Err(sql_failure(set.error()));
    return RowSavepoint(conn);
  }
  RowSavepoint(RowSavepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  RowSavepoint& operator=(RowSavepoint&&) = delete;
  ~RowSavepoint() {
    if (conn_ == nullptr) return;
    // Best effort: a failed roll back leaves the rows to the enclosing end.
    (void)conn_->exec("ROLLBACK TO placement_row");
    (void)conn_->exec("RELEASE placement_row");
  }
  Result<void> release() {
    db::Connection* conn = std::exchange(conn_, nullptr);
    if (auto released = conn->exec("RELEASE placement_row"); !released) {
      return Err(sql_failure(released.error()));
    }
    return {};
  }

 private:
  explicit RowSavepoint(db::Connection& conn) : conn_(&conn) {}
  db::Connection* conn_;
};

// Inserts a new placement's row; when another skill held the path, its rows
// there are deleted with it, both or neither.
Result<void> record_new_row(db::Connection& conn, const DeploymentRecord& row,
                            const std::optional<std::string>& displaced_path) {
  if (!displaced_path) return db::to_result(lm::insert_deployment(conn, row));
  TARNIX_TRY(auto savepoint, RowSavepoint::begin(conn));
  TARNIX_CHECK(db::to_result(
      lm::delete_deployments_at_path_except(conn, *displaced_path, row.library_skill_id)));
  TARNIX_CHECK(db::to_result(lm::insert_deployment(conn, row)));
  return savepoint.release();
}

// What every new agent placement of one call shares.
struct NewPlacementContext {
  db::Connection& conn;
  std::string_view library_skill_id;
  Entity& entity;
  const std::string& name;
  bool replace_conflicts;
  ReplacePolicy policy;
  fs_seam::FileSystem& fs;
  // The file work of the placements whose rows wait for the call's commit.
  std::vector<PlacementWork> uncommitted;
};

Result<Placed> place_new(NewPlacementContext& ctx, const AgentDetection& agent,
                         const fs::path& skills_dir) {
  watcher::suppress_self_write_echo({skills_dir});
  const fs::path target = skills_dir / ctx.name;
  TARNIX_TRY(auto occupant, db::to_result(occupying_row(ctx.conn, target, ctx.library_skill_id)));
  if (occupant && !ctx.replace_conflicts) {
    return Err(library::install_collision(occupant->library_skill_id));
  }

  TARNIX_TRY(const TargetState state,
             library::guard::classify_target(target, ctx.entity.dir(), ctx.fs));
  TARNIX_CHECK(library::guard::preflight_replace(state, ctx.policy));
  TARNIX_CHECK(library::guard::ensure_dst_not_inside_src(ctx.entity.dir(), target, ctx.fs));
  // Built before anything is written, so that its failure changes nothing.
  TARNIX_TRY(const records::SkillManifest* manifest, ctx.entity.manifest());

  // Whatever stands there (a file only under Force: regular, FIFO, socket
  // or device) moves aside, so that the link takes the slot; it goes to the
  // Trash once the new placement stands, or back on any failure.
  PlacementWork work;
  // What the library placed there is its to delete; the rest goes to the
  // Trash, a link that no row records (the user's own) included.
  work.library_hashes.push_back(manifest->content_hash);
  if (occupant) work.library_hashes.push_back(occupant->deployed_hash);
  work.links_are_users = state == TargetState::ForeignLink && !occupant;
  TARNIX_CHECK(placement::make_missing_dirs(skills_dir, work, ctx.fs));
  Result<void> aside;
  if (state != TargetState::Absent) aside = placement::move_aside(target, work, ctx.fs);
  if (!aside) {
    placement::undo_placement(work, ctx.fs);
    return Err(std::move(aside).error());
  }
  auto made =
      library::deploy::deploy_link_detailed(ctx.entity.dir(), skills_dir, ctx.name,
                                            /*allow_copy_fallback=*/true, ctx.policy, ctx.fs);
  if (!made) {
    placement::undo_placement(work, ctx.fs);
    return Err(std::move(made).error());
  }
  work.placed.push_back(made->target);

  DeploymentRecord row;
  const std::string now = timefmt::rfc3339_now();
  row.id = uuid::uuid_v4();
  row.library_skill_id = std::string(ctx.library_skill_id);
  row.target_path = records::portable_path_string(made->target);
  row.scope = DeploymentScope::AgentGlobal;
  row.agent_instance_id = agent.instance_id;
  row.tool_type = agent.tool_type;
  row.mode = made->mode;
  row.deployed_hash = manifest->content_hash;
  row.health_status = DeploymentStatus::Ok;
  row.fallback_reason = made->fallback_reason;
  row.last_checked_at = now;
  row.created_at = now;
  row.updated_at = now;

  // The other skill's rows go by the text they were recorded under, which
  // may reach this place through a linked directory.
  std::optional<std::string> displaced_path;
  if (occupant) displaced_path = occupant->target_path;
  if (auto recorded = record_new_row(ctx.conn, row, displaced_path); !recorded) {
    placement::undo_placement(work, ctx.fs);
    return Err(std::move(recorded).error());
  }
  ctx.uncommitted.push_back(std::move(work));
  return Placed{row.id, row.target_path};
}

// The ledger bookkeeping after the instance loop, in one transaction.
Result<void> record_ledger(db::Connection& conn, const std::vector<DeploymentRecord>& displaced,
                           const std::vector<DeploymentAlignResult>& results,
                           std::string_view device_key, const std::optional<std::string>& owner) {
  if (displaced.empty() && !owner) return {};
  auto tx = db::Transaction::begin(conn);
  if (!tx) return Err(sql_failure(tx.error()));
  for (const auto& row : displaced) {
    const bool taken =
        std::any_of(results.begin(), results.end(), [&row](const DeploymentAlignResult& r) {
          return r.success && records::same_target_place(r.target_path, row.target_path);
        });
    if (taken) TARNIX_CHECK(ledger::record_displacement(conn, device_key, row, owner));
  }
  if (owner) {
    for (const auto& result : results) {
      if (result.success) {
        TARNIX_CHECK(ledger::forget_intent(conn, device_key, *owner, result.target_path));
      }
    }
  }
  if (auto committed = tx->commit(); !committed) return Err(sql_failure(committed.error()));
  return {};
}

// Places the skill into the project at `project_root` (also its project id)
// whose skills directory is `project_skills_dir`, with its row.
Result<Placed> link_in_project(db::Connection& conn, const fs::path& library_root,
                               std::string_view library_skill_id, std::string_view project_root,
                               std::string_view project_skills_dir, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto tied, library::project::link_project_skill_to_library_inner(
                            conn, library_root, library_skill_id, project_root, project_root,
                            project_skills_dir, fs));
  return Placed{std::move(tied.deployment_id), std::move(tied.target_path)};
}

// The project placement when another skill's row holds the target and the
// caller allowed replacing it.
Result<Placed> replace_in_project(db::Connection& conn, const fs::path& library_root,
                                  const records::LibrarySkillRecord& record,
                                  const std::string& project_root_text, const fs::path& skills_dir,
                                  const fs::path& target, const DeploymentRecord& occupant,
                                  fs_seam::FileSystem& fs) {
  const std::string& occupant_path = occupant.target_path;
  TARNIX_TRY(const fs::path entity_dir, library::entity_path(library_root, record.rel_path));
  TARNIX_TRY(const TargetState state, library::guard::classify_target(target, entity_dir, fs));
  TARNIX_TRY(const auto manifest, content::build_manifest(entity_dir));
  if (state == TargetState::ForeignLink || state == TargetState::RealFile) {
    return Err(ErrorCode::ProjectTargetOccupied, {}, std::string(kProjectOccupiedText));
  }

  // What the manifest leaves out of the old directory (the project's own
  // entries) is judged where it stands and carried into the new copy.
  std::vector<fs::path> outside;
  if (state == TargetState::RealDir) {
    TARNIX_TRY(outside, library::deploy::entries_outside_manifest(target, fs));
  }

  watcher::suppress_self_write_echo({target});
  placement::PlacementWork work;
  // The other skill's copy is the library's to delete only as the library
  // placed it; its edits go to the Trash.
  work.library_hashes = {manifest.content_hash, occupant.deployed_hash};
  TARNIX_CHECK(placement::move_aside(target, work, fs));
  std::vector<library::deploy::StagedPath> carried;
  auto fail = [&](Error error) -> Result<Placed> {
    placement::put_back(carried, fs);
    for (const auto& entry : carried) {
      // An entry that cannot go back keeps the new copy where it is.
      if (auto status = fs.lstat(entry.staged); !status || status->exists()) {
        return Err(with_kept_copy(std::move(error), target));
      }
    }
    placement::undo_placement(work, fs);
    return Err(std::move(error));
  };

  auto tx = db::Transaction::begin(conn);
  if (!tx) return fail(sql_failure(tx.error()));
  if (auto deleted = lm::delete_deployments_at_path_except(conn, occupant_path, record.id);
      !deleted) {
    return fail(deleted.error().to_error());
  }
  auto tied = link_in_project(conn, library_root, record.id, project_root_text,
                              records::portable_path_string(skills_dir), fs);
  if (!tied) return fail(std::move(tied).error());
  // From here the new copy stands at the target and goes on failure.
  work.placed.push_back(target);
  if (!work.aside.empty()) {
    if (auto kept =
            library::deploy::carry_entries(work.aside.front().staged, target, outside, carried, fs);
        !kept) {
      return fail(kept.error().with_context("保留清单外内容失败，已恢复原目录: "));
    }
  }
  if (auto updated = lm::update_deployment_status(conn, tied->deployment_id, DeploymentStatus::Ok,
                                                  manifest.content_hash, std::nullopt);
      !updated) {
    return fail(updated.error().to_error());
  }
  if (auto committed = tx->commit(); !committed) return fail(sql_failure(committed.error()));
  placement::finish_placement(work, fs);
  return Placed{tied->deployment_id, tied->target_path};
}

Result<Placed> place_in_project(db::Connection& conn, const fs::path& library_root,
                                std::string_view library_skill_id, std::string_view project_root,
                                bool replace_conflicts, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto loaded, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!loaded) return Err(library::record_missing());
  TARNIX_CHECK(library::validate_rel_segment(loaded->slug));
  TARNIX_CHECK(library::project::check_project_root_reachable(project_root));
  TARNIX_CHECK(library::project::check_project_outside_library(project_root, library_root, fs));
  const std::string root_text = records::portable_path_string(fs::path(std::string(project_root)));
  const fs::path skills_dir = fs::path(std::string(project_root)) / ".agents" / "skills";
  const fs::path target = skills_dir / loaded->slug;

  TARNIX_TRY(auto occupant, db::to_result(occupying_row(conn, target, library_skill_id)));
  if (occupant) {
    if (!replace_conflicts) return Err(library::install_collision(occupant->library_skill_id));
    return replace_in_project(conn, library_root, *loaded, root_text, skills_dir, target, *occupant,
                              fs);
  }
  return link_in_project(conn, library_root, library_skill_id, root_text,
                         records::portable_path_string(skills_dir), fs);
}

}  // namespace

library::recovery::DeployPlan plan_deployment(db::Connection& conn, const DeployRequest& request,
                                              const std::vector<AgentDetection>& agents,
                                              fs_seam::FileSystem& fs) {
  library::recovery::DeployPlan plan;
  plan.library_skill_id = request.library_skill_id;
  auto record = lm::load_library_skill(conn, request.library_skill_id);
  if (!record || !*record) return plan;
  const std::string& rel_path = (*record)->rel_path;
  const auto slash = rel_path.rfind('/');
  const std::string name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
  auto add = [&](const fs::path& skills_dir, const std::string& entry) -> bool {
    if (entry.empty()) return false;
    const fs::path target = skills_dir / entry;
    auto status = fs.lstat(target);
    plan.placements.push_back(library::recovery::PlacementPlan{
        target, !status || status->exists(), placement::missing_dirs(skills_dir, fs)});
    return status && status->is_symlink();
  };
  for (const auto& instance_id : request.target_instance_ids) {
    auto skills_dir = resolve_deployment_root(agents, instance_id);
    if (!skills_dir || !add(*skills_dir, name) || !request.replace_conflicts) continue;
    // A link that no row records is the user's, as the placement judges it.
    auto occupant = occupying_row(conn, *skills_dir / name, request.library_skill_id);
    auto own = lm::load_deployment_by_path(conn, records::portable_path_string(*skills_dir / name));
    plan.placements.back().links_are_users = occupant && !*occupant && own && !*own;
  }
  for (const auto& root : request.target_project_roots) {
    add(fs::path(root) / ".agents" / "skills", (*record)->slug);
  }
  return plan;
}

Result<fs::path> resolve_deployment_root(const std::vector<AgentDetection>& agents,
                                         std::string_view instance_id) {
  const AgentDetection* agent = find_agent(agents, instance_id);
  if (agent == nullptr) return Err(agent_instance_missing(instance_id));
  if (!agent->skill_dirs.empty()) return fs::path(agent->skill_dirs.front());
  if (agent->config_dir) return fs::path(*agent->config_dir) / "skills";
  return Err(ErrorCode::AgentNoSkillDir, {{"tool", agent->tool_type}},
             "智能体 " + agent->tool_type + " 没有可用的技能目录");
}

db::DbResult<std::optional<std::string>> occupying_library_skill_id(
    db::Connection& conn, const fs::path& target_path, std::string_view library_skill_id) {
  TARNIX_TRY(auto row, occupying_row(conn, target_path, library_skill_id));
  if (!row) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(row->library_skill_id));
}

Result<std::vector<DeploymentAlignResult>> deploy_to_instances(
    db::Connection& conn, std::string_view library_skill_id, const fs::path& library_root,
    std::string_view entity_rel_path, const std::vector<std::string>& target_instance_ids,
    bool replace_conflicts, const std::vector<AgentDetection>& detected_agents,
    std::string_view device_key, const std::optional<std::string>& owner, fs_seam::FileSystem& fs) {
  TARNIX_TRY(fs::path entity_dir, library::entity_path(library_root, entity_rel_path));
  const auto slash = entity_rel_path.rfind('/');
  const std::string name(slash == std::string_view::npos ? entity_rel_path
                                                         : entity_rel_path.substr(slash + 1));
  Entity entity(std::move(entity_dir));

  // Other skills' placements this call may push aside.
  std::vector<DeploymentRecord> displaced;
  if (replace_conflicts) {
    for (const auto& instance_id : target_instance_ids) {
      auto skills_dir = resolve_deployment_root(detected_agents, instance_id);
      if (!skills_dir) continue;
      TARNIX_TRY(auto row, db::to_result(lm::load_deployment_by_path(
                               conn, records::portable_path_string(*skills_dir / name))));
      if (row && row->library_skill_id != library_skill_id) displaced.push_back(std::move(*row));
    }
  }

  // This skill's placements by agent instance; the latest row wins.
  TARNIX_TRY(auto rows, db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));
  std::unordered_map<std::string, DeploymentRecord> existing;
  for (auto& row : rows) {
    if (row.agent_instance_id) existing.insert_or_assign(*row.agent_instance_id, std::move(row));
  }

  NewPlacementContext ctx{conn,
                          library_skill_id,
                          entity,
                          name,
                          replace_conflicts,
                          replace_conflicts ? ReplacePolicy::force() : ReplacePolicy::strict(),
                          fs,
                          {}};
  // Every row of the loop goes in with one commit, not one per tool. What a
  // new placement moved aside is discarded once that commit stands; if it
  // fails, every new placement is undone.
  auto rows_tx = db::Transaction::begin(conn, "IMMEDIATE");
  if (!rows_tx) return Err(sql_failure(rows_tx.error()));
  std::vector<DeploymentAlignResult> results;
  results.reserve(target_instance_ids.size());
  std::vector<PendingRefresh> refreshes;
  // The result of each placement in ctx.uncommitted, by index.
  std::vector<std::size_t> uncommitted_results;
  for (const auto& instance_id : target_instance_ids) {
    DeploymentAlignResult result;
    result.target_kind = DeploymentScope::AgentGlobal;
    result.target_instance_id = instance_id;
    auto placed = [&]() -> Result<Placed> {
      const AgentDetection* agent = find_agent(detected_agents, instance_id);
      if (agent == nullptr) return Err(agent_instance_missing(instance_id));
      TARNIX_TRY(const fs::path skills_dir, resolve_deployment_root(detected_agents, instance_id));
      auto refresh = [&](const DeploymentRecord& row) {
        return row.mode == DeploymentMode::Symlink
                   ? refresh_link(conn, row, entity, library_root, fs)
                   : refresh_copy(conn, row, entity, results.size(), refreshes, fs);
      };
      if (auto it = existing.find(instance_id); it != existing.end()) return refresh(it->second);
      // One place holds one row: a skills directory that links to another
      // agent's reaches this skill's placement recorded for that agent. (A
      // row of this very instance written earlier in this call is not in
      // the index: such a repeated entry is a new placement again.)
      TARNIX_TRY(auto at_place, db::to_result(lm::load_deployment_by_path(
                                    conn, records::portable_path_string(skills_dir / name))));
      if (at_place && at_place->library_skill_id == library_skill_id &&
          at_place->agent_instance_id != instance_id) {
        return refresh(*at_place);
      }
      return place_new(ctx, *agent, skills_dir);
    }();
    fill_result(result, std::move(placed));
    while (uncommitted_results.size() < ctx.uncommitted.size()) {
      uncommitted_results.push_back(results.size());
    }
    results.push_back(std::move(result));
  }
  if (auto committed = rows_tx->commit(); !committed) {
    for (auto it = ctx.uncommitted.rbegin(); it != ctx.uncommitted.rend(); ++it) {
      placement::undo_placement(*it, fs);
    }
    const Error error = sql_failure(committed.error());
    for (auto& result : results) {
      if (!result.success) continue;
      result.success = false;
      result.deployment_id.clear();
      result.target_path.clear();
      result.error = error;
    }
    return results;
  }
  for (std::size_t i = 0; i < ctx.uncommitted.size(); ++i) {
    auto trashed = placement::finish_placement(ctx.uncommitted[i], fs);
    for (auto& path : trashed) {
      results[uncommitted_results[i]].trashed_paths.push_back(path.string());
    }
  }
  run_refreshes(conn, entity, refreshes, results, fs);

  TARNIX_CHECK(record_ledger(conn, displaced, results, device_key, owner));
  return results;
}

DeploymentAlignResult deploy_to_project(db::Connection& conn, const fs::path& library_root,
                                        std::string_view library_skill_id,
                                        std::string_view project_root, bool replace_conflicts,
                                        fs_seam::FileSystem& fs) {
  DeploymentAlignResult result;
  result.target_kind = DeploymentScope::Project;
  result.target_project_root = std::string(project_root);
  fill_result(result, place_in_project(conn, library_root, library_skill_id, project_root,
                                       replace_conflicts, fs));
  return result;
}

Result<std::vector<DeploymentAlignResult>> deploy_to_targets(
    db::Connection& conn, std::string_view library_skill_id, const fs::path& library_root,
    std::string_view entity_rel_path, const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto results,
             deploy_to_instances(conn, library_skill_id, library_root, entity_rel_path,
                                 target_instance_ids, replace_conflicts, detected_agents,
                                 device_key, owner, fs));
  results.reserve(results.size() + target_project_roots.size());
  for (const auto& root : target_project_roots) {
    results.push_back(
        deploy_to_project(conn, library_root, library_skill_id, root, replace_conflicts, fs));
  }
  return results;
}

Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment_inner(
    db::Connection& conn, const fs::path& library_root, std::string_view library_skill_id,
    const std::vector<std::string>& target_instance_ids,
    const std::vector<std::string>& target_project_roots, bool replace_conflicts,
    const std::vector<AgentDetection>& detected_agents, std::string_view device_key,
    const std::optional<std::string>& owner, fs_seam::FileSystem& fs) {
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, library_skill_id)));
  if (!record) return Err(library::record_missing());
  return deploy_to_targets(conn, library_skill_id, library_root, record->rel_path,
                           target_instance_ids, target_project_roots, replace_conflicts,
                           detected_agents, device_key, owner, fs);
}

Result<std::vector<DeploymentAlignResult>> add_library_skill_deployment(
    db::Connection& conn, const fs::path& library_root, std::string_view device_key,
    const DeployRequest& request, const std::vector<AgentDetection>& agents,
    fs_seam::FileSystem& fs) {
  lm::NewLibraryOperation operation;
  operation.operation_type = std::string(library::kOpLibraryDeploy);
  operation.phase = std::string(library::kPhaseStarted);
  operation.library_skill_id = request.library_skill_id;
  operation.status = lm::LibraryOperationStatus::Pending;
  // The row and its plan are made durable by one commit.
  auto opening = db::Transaction::begin(conn);
  if (!opening) return Err(db::DbError(opening.error()).to_error());
  TARNIX_TRY(const std::string operation_id,
             db::to_result(lm::insert_library_operation(conn, operation)));
  // The targets go into the row before any of them is touched, so that a
  // start-up after a crash can finish or undo each (library/recovery/journal.h).
  const auto plan = plan_deployment(conn, request, agents, fs);
  if (auto noted =
          library::recovery::note_plan(conn, operation_id, library::recovery::to_json_text(plan));
      !noted) {
    Error error =
        library::close_library_operation_failure(conn, operation_id, noted.error().to_error());
    (void)opening->commit();
    return Err(std::move(error));
  }
  if (auto committed = opening->commit(); !committed) {
    return Err(db::DbError(committed.error()).to_error());
  }

  auto outcome = add_library_skill_deployment_inner(
      conn, library_root, request.library_skill_id, request.target_instance_ids,
      request.target_project_roots, request.replace_conflicts, agents, device_key,
      request.owner_user_id, fs);
  // The placements' rows were made durable by their own commit; the row's
  // closing is done again from its plan should a power cut forget it, so it
  // does not wait for the disk.
  const db::RelaxedCommits relaxed(conn);
  return library::finish_library_operation(conn, operation_id, std::move(outcome),
                                           library::kPhaseCompleted);
}

Error with_kept_copy(Error error, const fs::path& kept) {
  std::string path = kept.string();
  std::string sentence = "; 清单外内容未能移回，新副本保留在 " + path;
  return std::move(error).with_added_detail("keptCopy", std::move(path), sentence);
}

void to_json(json::Json& out, const DeploymentAlignResult& result) {
  out = json::Json::object();
  out["targetKind"] = result.target_kind.as_str();
  out["targetInstanceId"] =
      result.target_instance_id ? json::Json(*result.target_instance_id) : json::Json(nullptr);
  out["targetProjectRoot"] =
      result.target_project_root ? json::Json(*result.target_project_root) : json::Json(nullptr);
  out["deploymentId"] = result.deployment_id;
  out["targetPath"] = result.target_path;
  out["success"] = result.success;
  out["error"] = result.error ? json::Json(result.error->text()) : json::Json(nullptr);
  out["failure"] = result.error ? json::error_value(*result.error) : json::Json(nullptr);
  // Only when something went there: the answer keeps its usual shape.
  if (!result.trashed_paths.empty()) out["trashedPaths"] = result.trashed_paths;
}

}  // namespace tarnix::library::deployments
