#include "library/ingest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <variant>

#include "content/manifest.h"
#include "db/audit.h"
#include "db/db.h"
#include "db/local_management.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "records/portable_path.h"
#include "records/skill_listing.h"
#include "records/tag_pack.h"
#include "util/json.h"
#include "util/json_record.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::ingest {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using guard::ReplacePolicy;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;
using records::LibrarySkillRecord;
using records::SkillDisplayStyle;
using records::SkillIconSource;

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
  records::SkillManifest manifest;
};

// A canonical agent skills directory with the tool that owns it.
struct AgentDir {
  fs::path dir;
  const records::AgentDetection* agent;
};

// The overrides after validation.
struct ValidatedOverrides {
  std::optional<std::string> display_name;
  std::optional<std::string> display_description;
  std::optional<std::string> display_version;
  std::optional<SkillDisplayStyle> display_style;
};

// What has been changed on disk so far, to be undone on failure.
struct IngestPlacement {
  fs::path entity;
  fs::path primary;
  bool primary_moved = false;  // an agent primary moved, else a project primary copied
  deploy::MoveNames move;      // working names of the primary's move
  bool source_kept = false;    // moved across volumes: the source kept aside
  // The directories this ingest makes (outermost first), the links or
  // copies made at member paths and the agent member directories moved
  // aside.
  placement::PlacementWork work;
};

std::string lossy_text(const fs::path& path) {
  return utf8::lossy(path.native());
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

// The trimmed text, or nothing when absent or blank.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<ValidatedOverrides> validate_overrides(const IngestOverrides& overrides) {
  ValidatedOverrides out;
  TARNIX_TRY(out.display_name,
             records::skill_listing::normalize_display_name(overrides.display_name));
  TARNIX_TRY(out.display_description,
             records::skill_listing::normalize_display_description(overrides.display_description));
  TARNIX_TRY(out.display_version,
             records::skill_listing::normalize_display_version(overrides.display_version));
  if (overrides.icon_tone && (*overrides.icon_tone < 1 || *overrides.icon_tone > 12)) {
    return Err("图标色档必须是 1..=12");
  }
  TARNIX_CHECK(records::tag_pack::validate_tag_selection(overrides.tags));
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

// Puts the primary back: an agent primary's place is cleared (whatever was
// placed there) and the entity moved back; a copied project primary is
// deleted. Failures ignored.
void restore_primary(const IngestPlacement& placement, fs_seam::FileSystem& fs) {
  if (placement.primary_moved) {
    if (auto state = guard::classify_target(placement.primary, placement.entity, fs)) {
      (void)guard::remove_classified_target(placement.primary, *state, fs);
    }
    if (!placement.source_kept) {
      (void)deploy::move_directory(placement.entity, placement.primary, fs);
    } else if (library::placement::rename_back({placement.primary, placement.move.source_aside},
                                               fs)) {
      // The source is back whole; the copy is hidden before it is deleted.
      if (library::placement::rename_aside({placement.entity, placement.move.incoming}, fs)) {
        (void)fs.remove_all(placement.move.incoming);
      }
    }
  } else if (auto status = fs.lstat(placement.entity); status && status->exists()) {
    (void)fs.remove_all(placement.entity);
  }
}

// Undoes the whole ingest placement: the links and copies made at member
// paths, the primary, the member directories moved aside (newest first),
// then the directories made. Failures ignored.
void undo_ingest(const IngestPlacement& placement, fs_seam::FileSystem& fs) {
  placement::undo_placement(placement.work, fs, [&] { restore_primary(placement, fs); });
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
                                 IngestPlacement& placement, std::vector<std::string>& ingested,
                                 fs_seam::FileSystem& fs) {
  const fs::path parent = member.path.parent_path();
  if (parent.empty() || member.path == member.path.root_path()) return Err("技能目录缺少父目录");
  const fs::path name = member.path.filename();
  if (name.empty() || !utf8::is_valid(name.native())) return Err("技能目录名无效");

  if (!is_primary) {
    TARNIX_TRY(auto state, guard::classify_target(member.path, placement.entity, fs));
    TARNIX_CHECK(guard::preflight_replace(state, ReplacePolicy::adopt()));
    placement.work.library_hashes = {record.content_hash};
    TARNIX_CHECK(placement::move_aside(member.path, placement.work, fs));
  }
  TARNIX_TRY(auto outcome, deploy::deploy_link_detailed(placement.entity, parent, name,
                                                        /*allow_copy_fallback=*/true,
                                                        ReplacePolicy::adopt(), fs));
  placement.work.placed.push_back(outcome.target);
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

// ---- Sections of ingest_skill_group ----------------------------------------

// The count of paths and the workspace id.
Result<void> check_request(const std::vector<std::string>& paths, std::string_view workspace_id) {
  if (paths.empty()) return Err("请选择至少一个要入库的技能目录");
  if (paths.size() > kMaxIngestPaths) {
    return Err("单次最多入库 " + std::to_string(kMaxIngestPaths) + " 个路径");
  }
  TARNIX_CHECK(space_rel_path(workspace_id, "validate"));
  return Ok();
}

// Makes the library root when missing and answers its canonical path.
Result<fs::path> open_library_root(const fs::path& library_root, fs_seam::FileSystem& fs) {
  if (auto made = fs.create_dirs(library_root); !made) {
    return Err("无法创建库目录 " + lossy_text(library_root) + ": " + made.error().reason());
  }
  auto canonical_root = fs.canonicalize(library_root);
  if (!canonical_root) {
    const std::string path = lossy_text(library_root), reason = canonical_root.error().reason();
    return Err(ErrorCode::LibraryRootUnavailable, {{"path", path}, {"reason", reason}},
               "库目录不可用 " + path + ": " + reason);
  }
  return std::move(*canonical_root);
}

// Resolves each selected path to an accepted member (a path given twice
// counts once), ordered by path components: the first is the primary.
Result<std::vector<Member>> resolve_members(db::Connection& conn, const fs::path& root,
                                            const std::vector<std::string>& paths,
                                            const std::vector<records::AgentDetection>& agents,
                                            const std::vector<std::string>& last_scan_paths,
                                            const std::map<std::string, std::string>& project_roots,
                                            fs_seam::FileSystem& fs) {
  std::vector<AgentDir> agent_dirs;
  for (const auto& agent : agents) {
    for (const auto& dir : agent.skill_dirs) {
      if (auto canonical = fs.canonicalize(dir))
        agent_dirs.push_back({std::move(*canonical), &agent});
    }
  }

  std::vector<Member> members;
  for (const auto& text : paths) {
    auto canonical = fs.canonicalize(fs::path(text));
    if (!canonical) {
      const std::string context =
          "无法读取技能目录 " + utf8::elide(text, json::kMaxEchoChars) + ": ";
      if (canonical.error().sys_errno() == ENOENT) {
        return Err(
            content::skill_dir_error(ErrorCode::SkillDirMissing, text).with_context(context));
      }
      return Err(context + canonical.error().reason());
    }
    auto status = fs.lstat(*canonical);
    if (!status)
      return Err("无法读取技能目录 " + utf8::elide(text, json::kMaxEchoChars) + ": " +
                 status.error().reason());
    if (!status->is_directory())
      return Err(ErrorCode::IngestNotSkillDir, {{"path", text}},
                 "入库目标必须是普通技能目录: " + text);
    if (within(*canonical, root)) {
      return Err(ErrorCode::IngestInsideLibrary, {{"path", text}},
                 "路径已在本地库内，无需入库: " + text);
    }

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
        return Err(ErrorCode::IngestNotScanned, {{"path", text}},
                   "路径不在已检测 Agent 的技能目录或最近扫描结果内: " + text);
      }
      auto root_text = project_roots.find(text);
      if (root_text == project_roots.end()) {
        return Err(ErrorCode::IngestProjectRootMissing, {{"path", text}},
                   "项目技能缺少所属项目根信息，请重新扫描后重试: " + text);
      }
      auto project_root = fs.canonicalize(fs::path(root_text->second));
      if (!project_root) {
        return Err("无法解析项目根 " + root_text->second + ": " + project_root.error().reason());
      }
      if (!within(*canonical, *project_root)) return Err("项目根与技能路径不一致: " + text);
      target = ProjectTarget{records::portable_path_string(*project_root)};
    }

    auto existing = db::to_result(lm::load_deployment_by_path(conn, lossy_text(*canonical)));
    if (!existing) return Err(std::move(existing).error());
    if (*existing) {
      return Err(ErrorCode::IngestAlreadyDone, {{"path", text}},
                 "路径已入库，请勿重复操作: " + text);
    }

    const bool duplicate = std::any_of(members.begin(), members.end(), [&](const Member& member) {
      return member.path == *canonical;
    });
    if (duplicate) continue;
    members.push_back(Member{std::move(*canonical), std::move(*target), {}});
  }

  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.path.compare(b.path) < 0; });
  return members;
}

// Builds every member's manifest, all before grouping.
Result<void> read_manifests(std::vector<Member>& members) {
  for (auto& member : members) {
    // SKILL.md has one limit everywhere: one above it is refused before
    // anything of the skill is read.
    TARNIX_CHECK(content::refuse_oversized_skill_file(member.path));
    TARNIX_TRY(member.manifest, content::build_manifest(member.path));
    if (!content::holds_skill_file(member.manifest)) {
      // A SKILL.md that is there but no file to read (a FIFO, a socket, a
      // device, or a link to one) is named as such, not as missing.
      const fs::path file = member.path / "SKILL.md";
      struct stat own {};
      struct stat st {};
      if (::lstat(file.c_str(), &own) == 0 &&
          (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
        std::string shown = lossy_text(file);
        std::string text = "SKILL.md 不是普通文件：" + shown;
        return Err(ErrorCode::SkillFileNotRegular, {{"path", std::move(shown)}}, std::move(text));
      }
      std::string path = lossy_text(member.path);
      std::string text = "技能目录缺少 SKILL.md: " + path;
      return Err(ErrorCode::SkillFileMissing, {{"path", std::move(path)}}, std::move(text));
    }
  }
  return Ok();
}

// The members ingested together with the primary, and the paths left alone.
struct Grouping {
  std::vector<const Member*> group;  // the primary first
  std::vector<std::string> frozen_paths;
};

// Groups by the primary's content. An agent member that would be replaced
// by a link while it holds entries its manifest leaves out (version
// control, dependencies, links of its own) is kept like other content.
Grouping group_by_primary(const std::vector<Member>& members, fs_seam::FileSystem& fs) {
  const Member& primary = members.front();
  const std::string& content_hash = primary.manifest.content_hash;
  Grouping out;
  for (const auto& member : members) {
    if (member.manifest.content_hash == content_hash &&
        !(&member != &primary && std::holds_alternative<AgentTarget>(member.target) &&
          holds_entries_outside_manifest(member.path, fs))) {
      out.group.push_back(&member);
    } else {
      out.frozen_paths.push_back(lossy_text(member.path));
    }
  }
  return out;
}

// The entity's name as the primary's SKILL.md gives it.
struct Naming {
  records::SkillMetadata front;
  std::string slug;  // free in the space, on disk and in the database
  std::string title;
};

Naming choose_name(db::Connection& conn, const fs::path& root, std::string_view workspace_id,
                   const Member& primary, fs_seam::FileSystem& fs) {
  std::string skill_md;
  if (auto bytes = fs.read_file(primary.path / "SKILL.md"); bytes && utf8::is_valid(*bytes)) {
    skill_md = std::move(*bytes);
  }
  Naming out;
  out.front = records::parse_frontmatter(skill_md);
  std::string slug_base = "skill";
  if (out.front.slug) {
    slug_base = *out.front.slug;
  } else if (std::string name = lossy_text(primary.path.filename()); !name.empty()) {
    slug_base = std::move(name);
  }
  out.slug = store::next_unique_slug(slug_base, [&](std::string_view candidate) {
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
  out.title = out.front.name ? *out.front.name : out.slug;
  return out;
}

// Prepares the placement of the primary at `entity`: the directories it
// will make (the space directories, and the library staging directory for a
// copied project primary) and the working names of its move. Changes
// nothing.
Result<IngestPlacement> prepare_placement(const fs::path& root, const fs::path& entity,
                                          const Member& primary, fs_seam::FileSystem& fs) {
  IngestPlacement placement;
  placement.entity = entity;
  placement.primary = primary.path;
  placement.primary_moved = std::holds_alternative<AgentTarget>(primary.target);
  if (!placement.primary_moved) {
    // install_into_library stages beside the root.
    fs::path staging = deploy::library_private_dir(root, deploy::kStagingDir);
    if (auto status = fs.lstat(staging); status && !status->exists()) {
      placement.work.made_dirs.push_back(std::move(staging));
    }
  }
  // The root exists: the walk stops at it.
  for (auto& dir : placement::missing_dirs(entity.parent_path(), fs)) {
    placement.work.made_dirs.push_back(std::move(dir));
  }
  TARNIX_TRY(placement.move, deploy::draw_move_names(primary.path, entity));
  return placement;
}

// Hands what the ingest is about to change to `record_plan`.
Result<void> record_ingest_plan(const PlanRecorder& record_plan, const std::string& record_id,
                                const IngestPlacement& placement, const Grouping& grouping) {
  if (!record_plan) return Ok();
  recovery::IngestPlan plan;
  plan.record_id = record_id;
  plan.entity = placement.entity;
  plan.primary = placement.primary;
  plan.primary_moved = placement.primary_moved;
  plan.move = placement.move;
  // Deepest first, as they are removed.
  plan.created_dirs.assign(placement.work.made_dirs.rbegin(), placement.work.made_dirs.rend());
  const Member* primary = grouping.group.front();
  for (const Member* member : grouping.group) {
    if (member != primary && std::holds_alternative<AgentTarget>(member->target)) {
      plan.members.push_back(member->path);
    }
  }
  return record_plan(plan);
}

// Moves an agent primary to the entity, or copies a project primary there.
// On failure the directories the placement made are removed again and the
// mechanics' error is returned.
Result<void> place_primary(const fs::path& root, const std::string& rel_path, const Member& primary,
                           IngestPlacement& placement, fs_seam::FileSystem& fs) {
  Result<void> placed;
  if (placement.primary_moved) {
    auto moved =
        deploy::move_directory_keeping_source(primary.path, placement.entity, placement.move, fs);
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
  if (!placed) placement::undo_placement(placement.work, fs);
  return placed;
}

// The library record with its display values (the overrides, else the
// frontmatter's).
Result<LibrarySkillRecord> build_record(const std::string& record_id, const std::string& rel_path,
                                        const Naming& naming, const fs::path& entity,
                                        const Member& primary, const IngestOverrides& overrides,
                                        const ValidatedOverrides& validated) {
  const std::string& content_hash = primary.manifest.content_hash;
  LibrarySkillRecord record;
  record.id = record_id;
  record.slug = naming.slug;
  record.rel_path = rel_path;
  record.title = naming.title;
  record.description = naming.front.description;
  record.version = naming.front.version;
  if (auto icon = trimmed_or_none(overrides.icon)) {
    record.icon = records::normalize_icon_reference(icon);
    record.icon_source = SkillIconSource::Custom;
  } else if (auto author = records::author_icon_assignment(entity, naming.front.icon)) {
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
  record.icon_tone = overrides.icon_tone
                         ? *overrides.icon_tone
                         : records::skill_icon_tone_from_identity(content_hash, naming.slug);
  record.content_hash = content_hash;
  record.display_name = validated.display_name;
  record.display_description = validated.display_description;
  record.display_version = validated.display_version;
  record.tags = overrides.tags;
  record.created_at = timefmt::rfc3339_now();
  record.updated_at = record.created_at;
  TARNIX_TRY(record.manifest_json, primary.manifest.to_json_text());
  return record;
}

// In one transaction: the record and one deployment row per member, agent
// members linked to the entity. Answers the canonical paths deployed; any
// failure undoes the whole placement and rolls the transaction back.
Result<std::vector<std::string>> commit_ingest(db::Connection& conn,
                                               const LibrarySkillRecord& record,
                                               const Grouping& grouping, IngestPlacement& placement,
                                               fs_seam::FileSystem& fs) {
  auto begun = db::Transaction::begin(conn);
  if (!begun) {
    undo_ingest(placement, fs);
    return Err(db::DbError(begun.error()).to_error());
  }
  db::Transaction transaction = std::move(*begun);
  if (auto inserted = lm::insert_library_skill(conn, record); !inserted) {
    undo_ingest(placement, fs);
    transaction.rollback();
    return Err(inserted.error().to_error().with_context("库记录写入失败，已恢复原目录: "));
  }

  std::vector<std::string> ingested_paths;
  std::set<std::string> recorded_roots;
  const Member* primary = grouping.group.front();
  for (const Member* member : grouping.group) {
    Result<void> deployed;
    if (const auto* agent = std::get_if<AgentTarget>(&member->target)) {
      deployed = deploy_agent_member(conn, record, *member, *agent, member == primary, placement,
                                     ingested_paths, fs);
    } else {
      deployed =
          deploy_project_member(conn, record, *member, std::get<ProjectTarget>(member->target),
                                recorded_roots, ingested_paths);
    }
    if (!deployed) {
      undo_ingest(placement, fs);
      transaction.rollback();
      return Err(deployed.error().with_context("部署登记失败，已恢复原目录: "));
    }
  }

  // The version history moves with the record, durable with it; a failure
  // keeps the history where it was and does not fail the ingest.
  const std::string library_path = lossy_text(placement.entity);
  for (const auto& path : ingested_paths) {
    (void)lm::repoint_local_versions(conn, path, library_path);
  }
  if (auto committed = transaction.commit(); !committed) {
    undo_ingest(placement, fs);
    return Err(db::DbError(committed.error()).to_error().with_context("入库事务提交失败: "));
  }
  return ingested_paths;
}

// After the commit: discards what was moved aside, then the audit event,
// which cannot fail the ingest.
void finish_ingest(db::Connection& conn, const IngestPlacement& placement,
                   const LibrarySkillRecord& record, const std::vector<std::string>& ingested_paths,
                   const std::vector<std::string>& frozen_paths, fs_seam::FileSystem& fs,
                   std::optional<db::Transaction>* bookkeeping) {
  placement::finish_placement(placement.work, fs);
  if (placement.source_kept) (void)fs.remove_all(placement.move.source_aside);
  // Left open for the caller, the transaction closes the journal row too
  // (without one, the event commits alone). The skill, its
  // rows and its history were made durable by their own commit, and a row
  // that a power cut leaves pending is settled again by the next start from
  // that record, so this commit need not wait for the disk.
  auto transaction =
      bookkeeping != nullptr ? db::Transaction::begin_relaxed(conn) : db::Transaction::begin(conn);
  json::Json metadata = json::Json::object();
  metadata["frozenPaths"] = frozen_paths;
  metadata["ingestedPaths"] = ingested_paths;
  metadata["slug"] = record.slug;
  (void)db::audit::record_event(conn, "library_ingest", "library_skill", record.id, "success",
                                std::nullopt, metadata);
  if (!transaction) return;
  if (bookkeeping != nullptr) {
    bookkeeping->emplace(std::move(*transaction));
  } else {
    (void)transaction->commit();
  }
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
                                        const std::vector<records::AgentDetection>& agents,
                                        const std::vector<std::string>& last_scan_paths,
                                        const std::map<std::string, std::string>& project_roots,
                                        const IngestOverrides& overrides,
                                        std::string_view workspace_id, fs_seam::FileSystem& fs,
                                        const PlanRecorder& record_plan,
                                        std::optional<db::Transaction>* bookkeeping) {
  TARNIX_CHECK(check_request(paths, workspace_id));
  TARNIX_TRY(const fs::path root, open_library_root(library_root, fs));
  TARNIX_TRY(std::vector<Member> members,
             resolve_members(conn, root, paths, agents, last_scan_paths, project_roots, fs));
  TARNIX_CHECK(read_manifests(members));
  const Member& primary = members.front();
  Grouping grouping = group_by_primary(members, fs);
  const Naming naming = choose_name(conn, root, workspace_id, primary, fs);
  TARNIX_TRY(const ValidatedOverrides validated, validate_overrides(overrides));
  TARNIX_TRY(const std::string rel_path, space_rel_path(workspace_id, naming.slug));
  TARNIX_TRY(const fs::path entity, entity_path(root, rel_path));
  TARNIX_CHECK(refuse_linked_spaces_dir(entity, fs));

  TARNIX_TRY(IngestPlacement placement, prepare_placement(root, entity, primary, fs));
  const std::string record_id = uuid::uuid_v4();
  TARNIX_CHECK(record_ingest_plan(record_plan, record_id, placement, grouping));
  TARNIX_CHECK(place_primary(root, rel_path, primary, placement, fs));

  auto record = build_record(record_id, rel_path, naming, entity, primary, overrides, validated);
  if (!record) {
    undo_ingest(placement, fs);
    return Err(std::move(record).error());
  }
  TARNIX_TRY(std::vector<std::string> ingested_paths,
             commit_ingest(conn, *record, grouping, placement, fs));
  finish_ingest(conn, placement, *record, ingested_paths, grouping.frozen_paths, fs, bookkeeping);

  IngestResult result;
  result.library_skill_id = record->id;
  result.slug = naming.slug;
  result.library_path = lossy_text(entity);
  result.ingested_paths = std::move(ingested_paths);
  result.frozen_paths = std::move(grouping.frozen_paths);
  result.icon = record->icon;
  result.icon_source = record->icon_source;
  result.cover_blob_ref = record->cover_blob_ref;
  result.display_style = record->display_style;
  result.icon_tone = record->icon_tone;
  result.tags = record->tags;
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
