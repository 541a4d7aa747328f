#include "library/ingest.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include "adapters/frontmatter.h"
#include "db/audit.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/paths.h"
#include "library/store.h"
#include "skill_listing.h"
#include "sync/manifest.h"
#include "sync/portable_path.h"
#include "tag_pack.h"
#include "util/json_record.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::ingest {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using guard::ReplacePolicy;
using model::DeploymentMode;
using model::DeploymentRecord;
using model::DeploymentScope;
using model::DeploymentStatus;
using model::LibrarySkillRecord;
using model::SkillDisplayStyle;
using model::SkillIconSource;

// Where a selected path came from.
struct AgentTarget {
  std::string instance_id;
  std::string tool_type;
};
struct ProjectTarget {
  std::string root;  // portable text of the canonical project root
};
using IngestTarget = std::variant<AgentTarget, ProjectTarget>;

// One accepted selected path.
struct Member {
  fs::path path;  // canonical
  IngestTarget target;
  sync::SkillManifest manifest;
};

// A canonical agent skills directory with the tool that owns it.
struct AgentDir {
  fs::path dir;
  const adapters::AgentDetection* agent;
};

// The overrides after validation.
struct ValidatedOverrides {
  std::optional<std::string> display_name;
  std::optional<std::string> display_description;
  std::optional<std::string> display_version;
  std::optional<SkillDisplayStyle> display_style;
};

// What has been changed on disk so far, to be undone on failure.
struct Placement {
  fs::path entity;
  fs::path primary;
  bool primary_moved = false;              // an agent primary moved, else a project primary copied
  deploy::MoveNames move;                  // working names of the primary's move
  bool source_kept = false;                // moved across volumes: the source kept aside
  std::vector<fs::path> created_dirs;      // space directories made by this ingest, deepest first
  std::vector<fs::path> placed;            // links or copies made at member paths
  std::vector<deploy::StagedPath> staged;  // agent member directories moved aside
};

std::string lossy_text(const fs::path& path) {
  return utf8::lossy(path.native());
}

std::string system_error(const std::string& seam_error) {
  return std::string(fs_seam::system_error_of(seam_error));
}

// True when `path` equals `root` or lies below it, compared component by
// component.
bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool has_top_level_skill_md(const sync::SkillManifest& manifest) {
  return std::any_of(manifest.files.begin(), manifest.files.end(),
                     [](const sync::ManifestFile& file) { return file.path == "SKILL.md"; });
}

// The trimmed text, or nothing when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<ValidatedOverrides> validate_overrides(const IngestOverrides& overrides) {
  ValidatedOverrides out;
  TARNIX_TRY(out.display_name, skill_listing::normalize_display_name(overrides.display_name));
  TARNIX_TRY(out.display_description,
             skill_listing::normalize_display_description(overrides.display_description));
  TARNIX_TRY(out.display_version,
             skill_listing::normalize_display_version(overrides.display_version));
  if (overrides.icon_tone && (*overrides.icon_tone < 1 || *overrides.icon_tone > 12)) {
    return Err("图标色档必须是 1..=12");
  }
  TARNIX_CHECK(tag_pack::validate_tag_selection(overrides.tags));
  if (auto style = trimmed_or_none(overrides.display_style)) {
    TARNIX_TRY(out.display_style, SkillDisplayStyle::parse(*style));
  }
  return out;
}

// Whether the directory holds entries its manifest leaves out; a directory
// that cannot be examined counts as holding some.
bool holds_entries_outside_manifest(const fs::path& dir, fs_seam::FileSystem& fs) {
  auto outside = deploy::entries_outside_manifest(dir, fs);
  return !outside || !outside->empty();
}

// Puts the primary back and removes the space directories this ingest made.
// An agent primary's place is cleared (whatever was placed there) and the
// entity moved back; a copied project primary is deleted. Failures ignored.
void restore_primary(const Placement& placement, fs_seam::FileSystem& fs) {
  if (placement.primary_moved) {
    if (auto state = guard::classify_target(placement.primary, placement.entity, fs)) {
      (void)guard::remove_classified_target(placement.primary, *state, fs);
    }
    if (!placement.source_kept) {
      (void)deploy::move_directory(placement.entity, placement.primary, fs);
    } else if (fs.rename(placement.move.source_aside, placement.primary)) {
      // The source is back whole; the copy is hidden before it is deleted.
      if (fs.rename(placement.entity, placement.move.incoming)) {
        (void)fs.remove_all(placement.move.incoming);
      }
    }
  } else if (auto status = fs.lstat(placement.entity); status && status->exists()) {
    (void)fs.remove_all(placement.entity);
  }
  for (const auto& dir : placement.created_dirs) (void)fs.remove(dir);
}

// Undoes every placement: the links and copies made at member paths, the
// primary, then the member directories moved aside (newest first).
// Failures ignored.
void undo_placement(const Placement& placement, fs_seam::FileSystem& fs) {
  for (const auto& target : placement.placed) {
    auto state = guard::classify_target(target, placement.entity, fs);
    if (!state) continue;
    (void)guard::remove_classified_target(target, *state, fs);
  }
  restore_primary(placement, fs);
  deploy::restore_staged_paths(placement.staged, fs);
}

DeploymentRecord new_deployment(const LibrarySkillRecord& record, const Member& member) {
  DeploymentRecord row;
  row.id = uuid::uuid_v4();
  row.library_skill_id = record.id;
  row.target_path = lossy_text(member.path);
  row.mode = DeploymentMode::Copy;
  row.deployed_hash = record.content_hash;
  row.health_status = DeploymentStatus::Ok;
  row.last_checked_at = timefmt::rfc3339_now();
  row.created_at = timefmt::rfc3339_now();
  row.updated_at = timefmt::rfc3339_now();
  return row;
}

// Links an agent member to the entity and records it. A member other than
// the primary is moved aside first (discarded after the commit, put back on
// failure); the primary's place is already empty.
Result<void> deploy_agent_member(db::Connection& conn, const LibrarySkillRecord& record,
                                 const Member& member, const AgentTarget& agent, bool is_primary,
                                 Placement& placement, std::vector<std::string>& ingested,
                                 fs_seam::FileSystem& fs) {
  const fs::path parent = member.path.parent_path();
  if (parent.empty() || member.path == member.path.root_path()) return Err("技能目录缺少父目录");
  const fs::path name = member.path.filename();
  if (name.empty() || !utf8::is_valid(name.native())) return Err("技能目录名无效");

  if (!is_primary) {
    TARNIX_TRY(auto state, guard::classify_target(member.path, placement.entity, fs));
    TARNIX_CHECK(guard::preflight_replace(state, ReplacePolicy::adopt()));
    TARNIX_TRY(auto staged, deploy::stage_removal(member.path, deploy::kDeployOldPrefix, fs));
    if (staged) placement.staged.push_back({member.path, std::move(*staged)});
  }
  TARNIX_TRY(auto outcome, deploy::deploy_link_detailed(placement.entity, parent, name,
                                                        /*allow_copy_fallback=*/true,
                                                        ReplacePolicy::adopt(), fs));
  placement.placed.push_back(outcome.target);
  TARNIX_CHECK(guard::ensure_dst_not_inside_src(placement.entity, outcome.target, fs));

  DeploymentRecord row = new_deployment(record, member);
  row.scope = DeploymentScope::AgentGlobal;
  row.agent_instance_id = agent.instance_id;
  row.tool_type = agent.tool_type;
  row.mode = outcome.mode;
  row.fallback_reason = outcome.fallback_reason;
  TARNIX_CHECK(db::to_result(lm::insert_deployment(conn, row)));
  ingested.push_back(lossy_text(member.path));
  return Ok();
}

// Records a project member as a copy deployment; only the first member of
// each project root. The project directory is never touched.
Result<void> deploy_project_member(db::Connection& conn, const LibrarySkillRecord& record,
                                   const Member& member, const ProjectTarget& project,
                                   std::set<std::string>& recorded_roots,
                                   std::vector<std::string>& ingested) {
  if (!recorded_roots.insert(project.root).second) return Ok();
  DeploymentRecord row = new_deployment(record, member);
  row.scope = DeploymentScope::Project;
  row.project_id = project.root;
  row.project_root = project.root;
  TARNIX_CHECK(db::to_result(lm::insert_deployment(conn, row)));
  ingested.push_back(lossy_text(member.path));
  return Ok();
}

}  // namespace

void to_json(json::Json& out, const IngestResult& result) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? json::Json(*text) : json::Json(nullptr);
  };
  out = json::Json::object();
  out["librarySkillId"] = result.library_skill_id;
  out["slug"] = result.slug;
  out["libraryPath"] = result.library_path;
  out["ingestedPaths"] = result.ingested_paths;
  out["frozenPaths"] = result.frozen_paths;
  out["icon"] = optional_text(result.icon);
  out["iconSource"] = result.icon_source ? json::Json(std::string(result.icon_source->as_str()))
                                         : json::Json(nullptr);
  out["coverBlobRef"] = optional_text(result.cover_blob_ref);
  out["displayStyle"] = std::string(result.display_style.as_str());
  out["iconTone"] = result.icon_tone;
  out["tags"] = result.tags;
}

Result<IngestResult> ingest_skill_group(db::Connection& conn, const fs::path& library_root,
                                        const std::vector<std::string>& paths,
                                        const std::vector<adapters::AgentDetection>& agents,
                                        const std::vector<std::string>& last_scan_paths,
                                        const std::map<std::string, std::string>& project_roots,
                                        const IngestOverrides& overrides,
                                        std::string_view workspace_id, fs_seam::FileSystem& fs,
                                        const PlanRecorder& record_plan) {
  // Count and workspace.
  if (paths.empty()) return Err("请选择至少一个要入库的技能目录");
  if (paths.size() > kMaxIngestPaths) {
    return Err("单次最多入库 " + std::to_string(kMaxIngestPaths) + " 个路径");
  }
  TARNIX_CHECK(space_rel_path(workspace_id, "validate"));

  // Library root.
  if (auto made = fs.create_dirs(library_root); !made) {
    return Err("无法创建库目录 " + lossy_text(library_root) + ": " + system_error(made.error()));
  }
  auto canonical_root = fs.canonicalize(library_root);
  if (!canonical_root) {
    return Err("库目录不可用 " + lossy_text(library_root) + ": " +
               system_error(canonical_root.error()));
  }
  const fs::path root = std::move(*canonical_root);

  std::vector<AgentDir> agent_dirs;
  for (const auto& agent : agents) {
    for (const auto& dir : agent.skill_dirs) {
      if (auto canonical = fs.canonicalize(dir))
        agent_dirs.push_back({std::move(*canonical), &agent});
    }
  }

  // Resolve each selected path.
  std::vector<Member> members;
  for (const auto& text : paths) {
    auto canonical = fs.canonicalize(fs::path(text));
    if (!canonical) {
      return Err("无法读取技能目录 " + text + ": " + system_error(canonical.error()));
    }
    auto status = fs.lstat(*canonical);
    if (!status) return Err("无法读取技能目录 " + text + ": " + system_error(status.error()));
    if (!status->is_directory()) return Err("入库目标必须是普通技能目录: " + text);
    if (within(*canonical, root)) return Err("路径已在本地库内，无需入库: " + text);

    std::optional<IngestTarget> target;
    for (const auto& agent_dir : agent_dirs) {
      if (within(*canonical, agent_dir.dir)) {
        target = AgentTarget{agent_dir.agent->instance_id, agent_dir.agent->tool_type};
        break;
      }
    }
    if (!target) {
      if (std::find(last_scan_paths.begin(), last_scan_paths.end(), text) ==
          last_scan_paths.end()) {
        return Err("路径不在已检测 Agent 的技能目录或最近扫描结果内: " + text);
      }
      auto root_text = project_roots.find(text);
      if (root_text == project_roots.end()) {
        return Err("项目技能缺少所属项目根信息，请重新扫描后重试: " + text);
      }
      auto project_root = fs.canonicalize(fs::path(root_text->second));
      if (!project_root) {
        return Err("无法解析项目根 " + root_text->second + ": " +
                   system_error(project_root.error()));
      }
      if (!within(*canonical, *project_root)) return Err("项目根与技能路径不一致: " + text);
      target = ProjectTarget{sync::portable_path_string(*project_root)};
    }

    auto existing = db::to_result(lm::load_deployment_by_path(conn, lossy_text(*canonical)));
    if (!existing) return Err(std::move(existing).error());
    if (*existing) return Err("路径已入库，请勿重复操作: " + text);

    const bool duplicate = std::any_of(members.begin(), members.end(), [&](const Member& member) {
      return member.path == *canonical;
    });
    if (duplicate) continue;
    members.push_back(Member{std::move(*canonical), std::move(*target), {}});
  }

  // Order by path components; the first member is the primary.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.path.compare(b.path) < 0; });

  // Manifests, all before grouping.
  for (auto& member : members) {
    TARNIX_TRY(member.manifest, sync::build_manifest(member.path));
    if (!has_top_level_skill_md(member.manifest)) {
      return Err("技能目录缺少 SKILL.md: " + lossy_text(member.path));
    }
  }

  // Group by the primary's content. An agent member that would be replaced
  // by a link while it holds entries its manifest leaves out (version
  // control, dependencies, links of its own) is kept like other content.
  const Member& primary = members.front();
  const std::string& content_hash = primary.manifest.content_hash;
  std::vector<const Member*> group;
  std::vector<std::string> frozen_paths;
  for (const auto& member : members) {
    if (member.manifest.content_hash == content_hash &&
        !(&member != &primary && std::holds_alternative<AgentTarget>(member.target) &&
          holds_entries_outside_manifest(member.path, fs))) {
      group.push_back(&member);
    } else {
      frozen_paths.push_back(lossy_text(member.path));
    }
  }

  // Name and slug.
  std::string skill_md;
  if (auto bytes = fs.read_file(primary.path / "SKILL.md"); bytes && utf8::is_valid(*bytes)) {
    skill_md = std::move(*bytes);
  }
  const adapters::SkillMetadata front = adapters::skill_reader::parse_frontmatter(skill_md);
  std::string slug_base = "skill";
  if (front.slug) {
    slug_base = *front.slug;
  } else if (std::string name = lossy_text(primary.path.filename()); !name.empty()) {
    slug_base = std::move(name);
  }
  const std::string slug = store::next_unique_slug(slug_base, [&](std::string_view candidate) {
    auto rel = space_rel_path(workspace_id, candidate);
    if (!rel) return true;
    auto recorded = lm::load_library_skill_by_rel_path(conn, *rel);
    // A failed lookup cannot prove the place free.
    if (!recorded || *recorded) return true;
    auto dir = entity_path(root, *rel);
    if (!dir) return false;
    auto status = fs.lstat(*dir);
    return !status || status->exists();
  });
  const std::string title = front.name ? *front.name : slug;

  // Overrides.
  TARNIX_TRY(ValidatedOverrides validated, validate_overrides(overrides));

  // Entity path.
  TARNIX_TRY(std::string rel_path, space_rel_path(workspace_id, slug));
  TARNIX_TRY(fs::path entity, entity_path(root, rel_path));

  // Place the primary. Remember which space directories this ingest makes.
  Placement placement;
  placement.entity = entity;
  placement.primary = primary.path;
  placement.primary_moved = std::holds_alternative<AgentTarget>(primary.target);
  for (fs::path dir = entity.parent_path(); dir != root && within(dir, root);
       dir = dir.parent_path()) {
    auto status = fs.lstat(dir);
    if (status && !status->exists()) placement.created_dirs.push_back(dir);
  }
  if (!placement.primary_moved) {
    // install_into_library stages beside the root.
    fs::path staging = deploy::library_private_dir(root, deploy::kStagingDir);
    if (auto status = fs.lstat(staging); status && !status->exists()) {
      placement.created_dirs.push_back(std::move(staging));
    }
  }
  TARNIX_TRY(placement.move, deploy::draw_move_names(primary.path, entity));
  const std::string record_id = uuid::uuid_v4();
  if (record_plan) {
    recovery::IngestPlan plan;
    plan.record_id = record_id;
    plan.entity = entity;
    plan.primary = primary.path;
    plan.primary_moved = placement.primary_moved;
    plan.move = placement.move;
    plan.created_dirs = placement.created_dirs;
    for (const Member* member : group) {
      if (member != &primary && std::holds_alternative<AgentTarget>(member->target)) {
        plan.members.push_back(member->path);
      }
    }
    TARNIX_CHECK(record_plan(plan));
  }
  Result<void> placed;
  if (placement.primary_moved) {
    auto moved = deploy::move_directory_keeping_source(primary.path, entity, placement.move, fs);
    if (moved) {
      placement.source_kept = *moved;
    } else {
      placed = Err(std::move(moved).error());
    }
  } else if (auto contents = deploy::read_directory_files(primary.path, primary.manifest, fs)) {
    auto installed = deploy::install_into_library(root, rel_path, primary.manifest, *contents, fs);
    if (!installed) placed = Err(std::move(installed).error());
  } else {
    placed = Err(std::move(contents).error());
  }
  if (!placed) {
    for (const auto& dir : placement.created_dirs) (void)fs.remove(dir);
    return Err(std::move(placed).error());
  }

  // Display values.
  LibrarySkillRecord record;
  record.id = record_id;
  record.slug = slug;
  record.rel_path = rel_path;
  record.title = title;
  record.description = front.description;
  record.version = front.version;
  if (auto icon = trimmed_or_none(overrides.icon)) {
    record.icon = model::normalize_icon_reference(icon);
    record.icon_source = SkillIconSource::Custom;
  } else if (auto author = model::author_icon_assignment(entity, front.icon)) {
    record.icon = std::move(author->first);
    record.icon_source = author->second;
  }
  record.cover_blob_ref = trimmed_or_none(overrides.cover_blob_ref);
  if (validated.display_style) {
    record.display_style = *validated.display_style;
  } else {
    record.display_style =
        record.cover_blob_ref ? SkillDisplayStyle::Cover : SkillDisplayStyle::Icon;
  }
  record.icon_tone = overrides.icon_tone ? *overrides.icon_tone
                                         : model::skill_icon_tone_from_identity(content_hash, slug);
  record.content_hash = content_hash;
  record.display_name = validated.display_name;
  record.display_description = validated.display_description;
  record.display_version = validated.display_version;
  record.tags = overrides.tags;
  record.created_at = timefmt::rfc3339_now();
  record.updated_at = record.created_at;
  auto manifest_json = primary.manifest.to_json_text();
  if (!manifest_json) {
    restore_primary(placement, fs);
    return Err(std::move(manifest_json).error());
  }
  record.manifest_json = std::move(*manifest_json);

  // Record and deployments in one transaction.
  auto begun = db::Transaction::begin(conn);
  if (!begun) {
    restore_primary(placement, fs);
    return Err(db::DbError(begun.error()).display());
  }
  db::Transaction transaction = std::move(*begun);
  if (auto inserted = lm::insert_library_skill(conn, record); !inserted) {
    restore_primary(placement, fs);
    transaction.rollback();
    return Err("库记录写入失败，已恢复原目录: " + inserted.error().display());
  }

  std::vector<std::string> ingested_paths;
  std::set<std::string> recorded_roots;
  for (const Member* member : group) {
    const bool is_primary = member == &primary;
    Result<void> deployed;
    if (const auto* agent = std::get_if<AgentTarget>(&member->target)) {
      deployed = deploy_agent_member(conn, record, *member, *agent, is_primary, placement,
                                     ingested_paths, fs);
    } else {
      deployed =
          deploy_project_member(conn, record, *member, std::get<ProjectTarget>(member->target),
                                recorded_roots, ingested_paths);
    }
    if (!deployed) {
      undo_placement(placement, fs);
      transaction.rollback();
      return Err("部署登记失败，已恢复原目录: " + deployed.error());
    }
  }

  if (auto committed = transaction.commit(); !committed) {
    undo_placement(placement, fs);
    return Err("入库事务提交失败: " + db::DbError(committed.error()).display());
  }

  // Committed: discard what was moved aside, then the bookkeeping that
  // cannot fail the ingest.
  for (const auto& staged : placement.staged) (void)deploy::discard_staged_path(staged.staged, fs);
  if (placement.source_kept) (void)fs.remove_all(placement.move.source_aside);
  const std::string library_path = lossy_text(entity);
  for (const auto& path : ingested_paths) {
    (void)lm::repoint_local_versions(conn, path, library_path);
  }
  json::Json metadata = json::Json::object();
  metadata["frozenPaths"] = frozen_paths;
  metadata["ingestedPaths"] = ingested_paths;
  metadata["slug"] = slug;
  (void)db::audit::record_event(conn, "library_ingest", "library_skill", record.id, "success",
                                std::nullopt, metadata);

  IngestResult result;
  result.library_skill_id = record.id;
  result.slug = slug;
  result.library_path = library_path;
  result.ingested_paths = std::move(ingested_paths);
  result.frozen_paths = std::move(frozen_paths);
  result.icon = record.icon;
  result.icon_source = record.icon_source;
  result.cover_blob_ref = record.cover_blob_ref;
  result.display_style = record.display_style;
  result.icon_tone = record.icon_tone;
  result.tags = record.tags;
  return result;
}

}  // namespace tarnix::library::ingest

namespace tarnix::json {

Result<library::ingest::IngestOverrides> FromJson<library::ingest::IngestOverrides>::read(
    const Json& v) {
  using library::ingest::IngestOverrides;
  return read_record<IngestOverrides>(
      v, "IngestOverrides",
      {optional_field<&IngestOverrides::display_name>("displayName"),
       optional_field<&IngestOverrides::display_description>("displayDescription"),
       optional_field<&IngestOverrides::display_version>("displayVersion"),
       optional_field<&IngestOverrides::icon>("icon"),
       optional_field<&IngestOverrides::cover_blob_ref>("coverBlobRef"),
       optional_field<&IngestOverrides::display_style>("displayStyle"),
       optional_field<&IngestOverrides::icon_tone>("iconTone"),
       optional_field<&IngestOverrides::tags>("tags")});
}

}  // namespace tarnix::json
