/*
 * Turns symbolic links in the agents' skill directories into library records and deployment rows.
 * A link that leads outside the library is adopted: its content is copied in or matched to an
 * entity already there, the link is redeployed, and the rows are committed last, with AdoptionUndo
 * taking the disk changes back on failure. A link that already leads into the library is
 * registered in place by LibraryLinkRegistrar, which changes only the database and caches resolved
 * paths between links. Both routes resolve the link first and then look for a row at its path. The
 * remaining functions put back moved-aside links and classify where a link leads.
 */
#include "library/adopt/adopt.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

#include "adapters/skill_reader.h"
#include "content/manifest.h"
#include "db/audit.h"
#include "db/local_management/deployments.h"
#include "db/local_management/skills.h"
#include "db/sqlite.h"
#include "library/deploy/deploy.h"
#include "library/guard.h"
#include "library/paths.h"
#include "library/placement.h"
#include "library/store.h"
#include "records/frontmatter.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/fs_read.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/log.h"
#include "util/timefmt.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::adopt {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using records::DeploymentMode;
using records::DeploymentRecord;
using records::DeploymentScope;
using records::DeploymentStatus;
using records::LibrarySkillRecord;

using Agent = std::pair<std::string, std::string>;

constexpr std::string_view kAdoptLogTarget = "tarnix_lib::library::adopt";

// For messages, logs and audit metadata: bytes that are not UTF-8 are replaced, so the text may
// not lead back to the path. Paths stored in deployment rows go through
// records::portable_path_string instead.
std::string display(const fs::path& path) {
  return utf8::lossy(path.native());
}

// The text of `dir`/SKILL.md, or "" when it cannot be read or is not UTF-8.
std::string read_skill_md_text(const fs::path& dir, fs_seam::FileSystem& fs) {
  auto bytes = fs.read_file(dir / "SKILL.md");
  if (!bytes || !utf8::is_valid(*bytes)) return {};
  return std::move(*bytes);
}

// Compares the whole relative path in exact case: neither "docs/SKILL.md" nor "skill.md" makes a
// directory a skill.
bool has_top_level_skill_md(const records::SkillManifest& manifest) {
  return std::any_of(manifest.files.begin(), manifest.files.end(),
                     [](const records::ManifestFile& f) { return f.path == "SKILL.md"; });
}

// A fresh record for the entity at `entity_dir` whose content `manifest`
// describes, with the front matter `front` of its SKILL.md.
Result<LibrarySkillRecord> make_record(const fs::path& entity_dir,
                                       const records::SkillManifest& manifest,
                                       const records::SkillMetadata& front,
                                       std::string_view rel_path, std::string_view slug) {
  // The one step here that can fail comes first, before an id or a time is taken.
  TARNIX_TRY(std::string manifest_json, manifest.to_json_text());
  LibrarySkillRecord record;
  record.id = uuid::uuid_v4();
  record.slug = std::string(slug);
  record.rel_path = std::string(rel_path);
  // The title falls back to the slug, not the other way round: a front matter name never changes
  // the slug passed in.
  record.title = front.name ? *front.name : std::string(slug);
  record.description = front.description;
  record.version = front.version;
  if (auto icon = records::author_icon_assignment(entity_dir, front.icon)) {
    record.icon = std::move(icon->first);
    record.icon_source = icon->second;
  }
  record.icon_tone = records::skill_icon_tone_from_identity(manifest.content_hash, slug);
  record.display_style = records::SkillDisplayStyle::Icon;
  record.content_hash = manifest.content_hash;
  record.manifest_json = std::move(manifest_json);
  const std::string now = timefmt::rfc3339_now();
  record.created_at = now;
  record.updated_at = now;
  return record;
}

// Reads the link's own metadata and resolves it. `not_link` is the refusal
// text for an entry that is no symbolic link, `unresolved` the prefix for a
// link that cannot be resolved.
Result<fs::path> resolve_link(const fs::path& link, std::string_view not_link,
                              std::string_view unresolved, fs_seam::FileSystem& fs) {
  // lstat looks at the entry itself. A call that follows links would describe the target, and the
  // symlink test below would refuse every link that works.
  auto status = fs.lstat(link);
  if (!status) {
    return Err("无法读取链接 " + display(link) + ": " + status.error().reason());
  }
  if (!status->is_symlink()) return Err(std::string(not_link) + display(link));
  // The result is the final target with all links on the way resolved, which the component
  // comparisons against the canonical root depend on.
  auto target = fs.canonicalize(link);
  if (!target) return Err(std::string(unresolved) + target.error().reason());
  return std::move(*target);
}

// The outcome for a link that already has a deployment row at its place,
// or nothing when it has none.
Result<std::optional<LinkAdoptionOutcome>> registered_outcome(db::Connection& conn,
                                                              const fs::path& link) {
  // The lookup key is made by the same conversion that agent_row uses for target_path. If the two
  // differed, a registered link would not be found and would be registered again.
  TARNIX_TRY(auto row,
             db::to_result(lm::load_deployment_by_path(conn, records::portable_path_string(link))));
  if (!row) return std::optional<LinkAdoptionOutcome>();
  TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(conn, row->library_skill_id)));
  LinkAdoptionOutcome outcome;
  outcome.library_skill_id = row->library_skill_id;
  // The row can outlive its record; the slug is then empty while the id and mode still come from
  // the row.
  outcome.slug = record ? record->slug : std::string();
  outcome.mode = row->mode;
  outcome.already_registered = true;
  return std::optional<LinkAdoptionOutcome>(std::move(outcome));
}

// An agent_global row for `link` with the times and ids filled in.
DeploymentRecord agent_row(const fs::path& link, std::string_view library_skill_id,
                           const Agent& agent, DeploymentMode mode, std::string_view hash) {
  // last_checked_at, created_at and updated_at are not set here: adopt_foreign_link_skill and
  // write_link_row fill them in before the insert, and the former also sets fallback_reason.
  DeploymentRecord row;
  row.id = uuid::uuid_v4();
  row.library_skill_id = std::string(library_skill_id);
  row.target_path = records::portable_path_string(link);
  row.scope = DeploymentScope::AgentGlobal;
  row.agent_instance_id = agent.first;
  row.tool_type = agent.second;
  row.mode = mode;
  row.deployed_hash = std::string(hash);
  row.health_status = DeploymentStatus::Ok;
  return row;
}

// "Symlink" or "Copy": the mode's variant name.
std::string mode_variant_name(DeploymentMode mode) {
  std::string text(mode.as_str());
  // The cast is needed because std::toupper is undefined for a negative char value other than EOF.
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// The link's former place and entity after a failed adoption: the previous
// link back, then a newly installed entity removed (a reused one stays).
struct AdoptionUndo {
  // These references point at the arguments and locals of adopt_foreign_link_skill, so the object
  // must not outlive that call. new_entity is empty when the entity was reused or recorded in
  // place, and such a directory is then left standing.
  const fs::path& link;
  const std::optional<fs::path>& stored_target;
  const fs::path& external_target;
  std::optional<fs::path> new_entity;
  // The library's staging directory when this adoption made it.
  std::optional<fs::path> made_staging_dir;
  fs_seam::FileSystem& fs;

  // Enough on its own while the link has not been touched yet. The entity goes with all its files,
  // but the staging directory is removed with the plain call, so one that holds other work stays.
  void remove_entity() const {
    if (new_entity) (void)fs.remove_all(*new_entity);  // the entity exists only with its record
    if (made_staging_dir) (void)fs.remove(*made_staging_dir);  // only while empty
  }
  void restore_and_remove() const {
    // The link goes back first: removing the entity before that would leave the link pointing at a
    // directory that is gone.
    restore_external_link(link, stored_target, external_target, fs);
    remove_entity();
  }
};

// The directory `<root>/<name>` when it is a real directory that no record
// names (by slug or rel_path) and whose content hash is `content_hash`.
std::optional<fs::path> unrecorded_root_entity(db::Connection& conn, const fs::path& root,
                                               const std::string& name,
                                               std::string_view content_hash,
                                               fs_seam::FileSystem& fs) {
  // The name comes from front matter or from the link, so it must pass as a single library segment
  // before it is joined to the root.
  if (!validate_rel_segment(name)) return std::nullopt;
  fs::path dir = root / name;
  // With lstat, a symbolic link standing under this name is not taken for an entity directory.
  auto status = fs.lstat(dir);
  if (!status || !status->is_directory()) return std::nullopt;
  auto by_slug = lm::load_library_skill_by_slug(conn, name);
  auto by_rel_path = lm::load_library_skill_by_rel_path(conn, name);
  // A failed lookup counts like a hit: unless both queries succeed and find nothing, the directory
  // is not claimed and the caller installs a copy of its own.
  if (!by_slug || *by_slug || !by_rel_path || *by_rel_path) return std::nullopt;
  // Hashing reads the directory's content, so it comes after the cheaper checks. Different content
  // under the same name belongs to something else and must not get this record.
  auto manifest = content::build_manifest(dir);
  if (!manifest || manifest->content_hash != content_hash) return std::nullopt;
  return dir;
}

// skill_held_again_at for the directory `dir` whose content hash is
// `content_hash`, its manifest already built.
db::DbResult<std::optional<LibrarySkillRecord>> held_again_with_content(
    db::Connection& conn, const fs::path& dir, const std::string& content_hash) {
  // Only records holding the directory's content can answer: their rows
  // come from the content hash index, the earliest placement first. A copy
  // row counts too: another tool that re-adds the skill puts its link where
  // the copy stood.
  TARNIX_TRY(auto rows, lm::load_deployments_of_content(conn, content_hash));
  for (const auto& row : rows) {
    // The row's path is resolved as it stands on disk now, while `dir` is compared as given, so
    // callers must pass `dir` in resolved form. A row whose path no longer resolves is passed
    // over.
    const auto target = fs_read::resolve(row.target_path);
    if (!target || !records::path_parts::same_components(*target, dir)) continue;
    TARNIX_TRY(auto record, lm::load_library_skill(conn, row.library_skill_id));
    if (!record) continue;
    // The record's own hash decides, not just the row that led here; on a mismatch the search goes
    // on with the next row.
    if (record->content_hash == content_hash) return record;
  }
  return std::optional<LibrarySkillRecord>();
}

// write_library_link_deployment for the link's agent, found already.
Result<LinkAdoptionOutcome> write_link_row(db::Connection& conn, const fs::path& link,
                                           const Agent& agent, std::string_view library_skill_id,
                                           std::string_view slug, std::string_view content_hash,
                                           const std::optional<LibrarySkillRecord>& new_record);

// The fresh record for the entity directory `dir` whose content `manifest`
// describes, with that manifest: build_library_skill_record once the
// manifest is built.
Result<std::pair<records::LibrarySkillRecord, records::SkillManifest>> record_of_manifest(
    const std::filesystem::path& dir, records::SkillManifest manifest, std::string_view rel_path,
    std::string_view slug) {
  // Checked on the manifest before SKILL.md is read, because read_skill_md_text gives the same
  // empty text for a missing file as for an unreadable one.
  if (!has_top_level_skill_md(manifest)) {
    return Err("库内技能实体缺少 SKILL.md: " + display(dir));
  }
  const records::SkillMetadata front =
      records::parse_frontmatter(read_skill_md_text(dir, fs_seam::real_fs()));
  TARNIX_TRY(LibrarySkillRecord record, make_record(dir, manifest, front, rel_path, slug));
  // The manifest is moved only now, after make_record has taken its hash and JSON from it.
  return std::make_pair(std::move(record), std::move(manifest));
}

}  // namespace

// Carries the path twice: as the relPath parameter beside the error code, and inside the readable
// text. register_link puts both the text and the error into its scan issue.
Error library_dir_name_invalid(std::string_view rel_path) {
  return Error(ErrorCode::LibraryDirNameInvalid, {{"relPath", std::string(rel_path)}},
               "库内技能目录名无效，已跳过登记: " + std::string(rel_path));
}

Result<std::pair<records::LibrarySkillRecord, records::SkillManifest>> build_library_skill_record(
    const std::filesystem::path& dir, std::string_view rel_path, std::string_view slug) {
  TARNIX_TRY(records::SkillManifest manifest, content::build_manifest(dir));
  return record_of_manifest(dir, std::move(manifest), rel_path, slug);
}

// Resolves the skill directories up front so that find() needs no disk access. A directory that
// cannot be resolved is left out, and the order of agents and of their directories is kept, which
// decides ties in find().
AgentSkillDirs::AgentSkillDirs(const std::vector<records::AgentDetection>& agents,
                               fs_seam::FileSystem& fs) {
  for (const auto& agent : agents) {
    for (const auto& dir : agent.skill_dirs) {
      if (auto canonical = fs.canonicalize(fs::path(dir))) {
        dirs_.push_back({std::move(*canonical), {agent.instance_id, agent.tool_type}});
      }
    }
  }
}

std::optional<std::pair<std::string, std::string>> AgentSkillDirs::find(
    const std::filesystem::path& canonical_parent) const {
  // The match goes by path components: with "/a/skills" listed, the parent "/a/skills/group"
  // belongs to that agent and "/a/skills-old" does not. When several directories match, the first
  // in detection order wins.
  for (const auto& [dir, agent] : dirs_) {
    if (records::path_parts::starts_with_components(canonical_parent, dir)) return agent;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> resolve_agent_for_link(
    const std::filesystem::path& path, const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs) {
  // The parent is resolved, not the link: resolving the link would lead to its target and away
  // from the agent's directory. A bare name without a parent has no agent.
  const auto parent = records::path_parts::parent_of(path);
  if (!parent || parent->empty()) return std::nullopt;
  auto canonical_parent = fs.canonicalize(*parent);
  if (!canonical_parent) return std::nullopt;
  return AgentSkillDirs(agents, fs).find(*canonical_parent);
}

void restore_external_link(const std::filesystem::path& link,
                           const std::optional<std::filesystem::path>& stored_target,
                           const std::filesystem::path& external_target, fs_seam::FileSystem& fs) {
  // A target that cannot be classified is treated as absent.
  const guard::TargetState state =
      guard::classify_target(link, std::nullopt, fs).value_or(guard::TargetState::Absent);
  (void)guard::remove_classified_target(link, state, fs);  // a real file stays; the link fails
  // The text stored in the old link is preferred, so a relative link such as "../shared/pdf" comes
  // back relative. The resolved path serves only when that text could not be read.
  if (fs.symlink(stored_target ? *stored_target : external_target, link)) return;
  (void)deploy::copy_dir_recursive(external_target, link, fs);  // last resort; reports nothing
}

// Works on the path text alone and does not look at the disk. It answers with the sibling path
// that has the aside prefix taken off the name, or with nothing when the name does not have that
// form.
std::optional<std::filesystem::path> moved_aside_original(const std::filesystem::path& link) {
  const auto parent = records::path_parts::parent_of(link);
  const auto name = records::path_parts::name_of(link);
  if (!parent || parent->empty() || !name) return std::nullopt;
  const auto original = placement::aside_name_part(*name, deploy::kDeployOldPrefix);
  if (!original) return std::nullopt;
  return *parent / std::string(*original);
}

// Decides by what stands at the original path: if something is there, the moved-aside link is
// surplus and is removed; if nothing is, the link is renamed back. Whatever cannot be checked or
// carried out ends as Left, so a later call can try again.
MovedAsideLink settle_moved_aside_link(const std::filesystem::path& link, fs_seam::FileSystem& fs) {
  const auto original = moved_aside_original(link);
  if (!original) return MovedAsideLink::NotWorkingEntry;
  auto status = fs.lstat(link);
  // Only symbolic links are settled here; a real directory that was moved aside stays where it is.
  if (!status || !status->is_symlink()) return MovedAsideLink::Left;
  auto standing = fs.lstat(*original);
  // A failed lstat is not proof of absence, so nothing is renamed on the strength of it. Because
  // lstat does not follow links, even a dangling link at the original path counts as standing.
  if (!standing) return MovedAsideLink::Left;
  if (standing->exists()) return fs.remove(link) ? MovedAsideLink::Discarded : MovedAsideLink::Left;
  return placement::rename_back({*original, link}, fs) ? MovedAsideLink::PutBack
                                                       : MovedAsideLink::Left;
}

// Runs in a fixed order: refusals, finding or installing the entity, redeploying the link, then
// one transaction for the record and its row. The database comes last, so a committed row
// describes a deployment that has already been made. After an entity is installed, the error paths
// remove it again, and once the deployment has been tried they also restore the link.
Result<LinkAdoptionOutcome> adopt_foreign_link_skill(
    db::Connection& conn, const std::filesystem::path& root, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents, fs_seam::FileSystem& fs) {
  TARNIX_TRY(const fs::path external,
             resolve_link(link, "入库目标不是目录链接: ", "外部链接指向的目标不可读: ", fs));
  TARNIX_TRY(auto registered, registered_outcome(conn, link));
  // Answered before anything is created, so calling this again for an adopted link writes nothing.
  if (registered) return std::move(*registered);
  // Without an agent the row could not be recorded: the link is left alone.
  const auto agent = resolve_agent_for_link(link, agents, fs);
  if (!agent) return Err("链接不在已检测智能体的技能目录中，跳过入库: " + display(link));

  // The root may not exist before the first adoption, and it has to exist to be resolved below.
  if (auto made = fs.create_dirs(root); !made) {
    return Err("无法创建库目录 " + display(root) + ": " + made.error().reason());
  }
  auto canonical_root = fs.canonicalize(root);
  if (!canonical_root) {
    return Err("库目录不可用: " + canonical_root.error().reason());
  }
  // Both paths are resolved, so a library root that is itself reached through a link still
  // compares correctly. Links into the library are the business of register_library_link_skill.
  if (records::path_parts::starts_with_components(external, *canonical_root)) {
    return Err("链接已指向本地库，无需入库");
  }

  TARNIX_TRY(const records::SkillManifest manifest, content::build_manifest(external));
  if (!has_top_level_skill_md(manifest)) {
    return Err("外部技能实体缺少 SKILL.md: " + display(external));
  }
  const records::SkillMetadata front = records::parse_frontmatter(read_skill_md_text(external, fs));

  TARNIX_TRY(const auto records, db::to_result(lm::load_all_library_skills(conn)));
  // Points into `records`, which therefore has to stay alive and unchanged until the end of the
  // function.
  const LibrarySkillRecord* reused = nullptr;
  fs::path entity;
  for (const auto& record : records) {
    // A record is reused when its hash equals that of the external content and its entity
    // directory still exists. A record whose directory is missing, or whose rel_path is not
    // accepted, is passed over, so the content is installed afresh rather than linked to nothing.
    if (record.content_hash != manifest.content_hash) continue;
    auto dir = entity_path(*canonical_root, record.rel_path);
    if (!dir) continue;
    auto status = fs.stat(*dir);
    if (status && status->is_directory()) {
      reused = &record;
      entity = std::move(*dir);
      break;
    }
  }

  std::optional<LibrarySkillRecord> new_record;
  std::optional<fs::path> made_staging_dir;
  bool recorded_in_place = false;
  if (reused == nullptr) {
    std::string base = "skill";
    if (front.slug) {
      base = *front.slug;
    } else if (auto name = records::path_parts::name_of(link)) {
      base = utf8::lossy(*name);
    }
    // A root directory under that name without a record and with this very
    // content is what an adoption cut short between installing the entity
    // and committing its record left: it gets the record in place instead of
    // a second copy beside it.
    if (auto unrecorded =
            unrecorded_root_entity(conn, *canonical_root, base, manifest.content_hash, fs)) {
      // The name can serve as slug and rel_path without a uniqueness search:
      // unrecorded_root_entity has just found no record under either.
      auto record = make_record(*unrecorded, manifest, front, base, base);
      if (!record) return Err(std::move(record).error());
      entity = std::move(*unrecorded);
      new_record = std::move(*record);
      recorded_in_place = true;
    }
  }
  if (reused == nullptr && !recorded_in_place) {
    std::string base = "skill";
    if (front.slug) {
      base = *front.slug;
    } else if (auto name = records::path_parts::name_of(link)) {
      base = utf8::lossy(*name);
    }
    // The slug also becomes the directory name below the root, so a candidate is taken when a
    // record has it or when something already stands at that place. If "pdf" is a directory
    // without a record but with other content, "pdf" is passed over.
    const std::string slug = store::next_unique_slug(base, [&](std::string_view candidate) {
      auto by_slug = lm::load_library_skill_by_slug(conn, candidate);
      if (by_slug && *by_slug) return true;
      auto status = fs.stat(*canonical_root / std::string(candidate));
      return status && status->exists();
    });
    // Read before the staging directory is examined and before anything is installed, so a failure
    // here has nothing to take back.
    TARNIX_TRY(const auto files, deploy::read_directory_files(external, manifest, fs));
    const fs::path staging_dir = deploy::library_private_dir(*canonical_root, deploy::kStagingDir);
    // Looked up before the install can create it. Only a directory known to have been absent is
    // noted for removal; one that was there, or could not be checked, is left alone.
    auto staging_status = fs.lstat(staging_dir);
    if (staging_status && !staging_status->exists()) made_staging_dir = staging_dir;
    auto installed = deploy::install_into_library(*canonical_root, slug, manifest, files, fs);
    if (!installed) {
      if (made_staging_dir) (void)fs.remove(*made_staging_dir);  // only while empty
      return Err(std::move(installed).error());
    }
    entity = std::move(*installed);
    // Made from the installed entity rather than the external directory, so the icon is looked up
    // where the skill now lives.
    auto record = make_record(entity, manifest, front, slug, slug);
    if (!record) {
      (void)fs.remove_all(entity);
      if (made_staging_dir) (void)fs.remove(*made_staging_dir);
      return Err(std::move(record).error());
    }
    new_record = std::move(*record);
  }
  // From here on exactly one of `reused` and `new_record` is set, so one of the two supplies the
  // id and slug.
  const std::string library_skill_id = reused ? reused->id : new_record->id;
  const std::string slug = reused ? reused->slug : new_record->slug;

  std::optional<fs::path> stored_target;
  // Must be read before the deployment below replaces the link, because the stored text is gone
  // afterwards.
  if (auto read = fs.read_link(link)) stored_target = std::move(*read);
  AdoptionUndo undo{
      link,
      stored_target,
      external,
      new_record && !recorded_in_place ? std::optional<fs::path>(entity) : std::nullopt,
      made_staging_dir,
      fs};

  // Until the deployment starts the link is untouched, so these two refusals remove the entity and
  // do not restore anything.
  const auto parent = records::path_parts::parent_of(link);
  if (!parent || parent->empty()) {
    undo.remove_entity();
    return Err("链接缺少父目录");
  }
  const auto name = records::path_parts::name_of(link);
  if (!name || !utf8::is_valid(*name)) {
    undo.remove_entity();
    return Err("链接目录名无效");
  }
  // A copy is allowed where a link cannot be made, so the mode is known only from the result. The
  // row, the audit event and the outcome all take it from there.
  auto deployed = deploy::deploy_link_detailed(entity, *parent, *name, /*allow_copy_fallback=*/true,
                                               guard::ReplacePolicy::adopt(), fs);
  if (!deployed) {
    undo.restore_and_remove();
    return Err(std::move(deployed).error());
  }

  // The manifest's hash fits a reused record as well, since reuse required the two hashes to be
  // equal.
  DeploymentRecord row =
      agent_row(link, library_skill_id, *agent, deployed->mode, manifest.content_hash);
  row.fallback_reason = deployed->fallback_reason;
  row.last_checked_at = timefmt::rfc3339_now();
  row.created_at = timefmt::rfc3339_now();
  row.updated_at = timefmt::rfc3339_now();

  auto begun = db::Transaction::begin(conn);
  if (!begun) {
    undo.restore_and_remove();
    return Err(db::DbError(begun.error()).to_error());
  }
  db::Transaction transaction = std::move(*begun);
  db::DbResult<void> written;
  // The record goes in before the row that refers to its id. If either insert fails, both are
  // rolled back and the old link is put back.
  if (new_record) written = lm::insert_library_skill(conn, *new_record);
  if (written) written = lm::insert_deployment(conn, row);
  if (!written) {
    transaction.rollback();
    undo.restore_and_remove();
    return Err(written.error().to_error().with_context("入库登记失败，已恢复原链接: "));
  }
  if (auto committed = transaction.commit(); !committed) {
    undo.restore_and_remove();
    return Err(
        db::DbError(committed.error()).to_error().with_context("入库事务提交失败，已恢复原链接: "));
  }

  // Recorded after the commit with its result dropped, so the adoption stands even if the event
  // cannot be written. "reused" is false for an entity recorded in place too, because that one
  // gets a new record.
  json::Json metadata = json::Json::object();
  metadata["externalTarget"] = display(external);
  metadata["linkPath"] = display(link);
  metadata["mode"] = mode_variant_name(deployed->mode);
  metadata["reused"] = reused != nullptr;
  metadata["slug"] = slug;
  (void)db::audit::record_event(conn, "library_adopt_foreign_link", "library_skill",
                                library_skill_id, "success", std::nullopt, metadata);

  LinkAdoptionOutcome outcome;
  outcome.library_skill_id = library_skill_id;
  outcome.slug = slug;
  outcome.mode = deployed->mode;
  return outcome;
}

// Uses a registrar for a single link, so its cached paths are dropped on return. For many links
// one LibraryLinkRegistrar avoids resolving the root and the agents' directories again.
Result<LinkAdoptionOutcome> register_library_link_skill(
    db::Connection& conn, const std::filesystem::path& root, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents, fs_seam::FileSystem& fs) {
  return LibraryLinkRegistrar(conn, root, agents, fs).register_link(link);
}

LibraryLinkRegistrar::LibraryLinkRegistrar(db::Connection& conn, const std::filesystem::path& root,
                                           const std::vector<records::AgentDetection>& agents,
                                           fs_seam::FileSystem& fs)
    : conn_(conn), root_(root), agents_(agents), fs_(fs) {}

// Registers a link whose target already lies in the library, without changing anything on disk. It
// looks for the record by relative path, then by content held at another placement, and makes a
// new record only when both find nothing.
Result<LinkAdoptionOutcome> LibraryLinkRegistrar::register_link(const std::filesystem::path& link) {
  db::Connection& conn = conn_;
  fs_seam::FileSystem& fs = fs_;
  TARNIX_TRY(const fs::path target,
             resolve_link(link, "登记目标不是目录链接: ", "库内链接指向的目标不可读: ", fs));
  TARNIX_TRY(auto registered, registered_outcome(conn, link));
  if (registered) {
    // A known link may have been pointed at another entity since its row was written. When there
    // is nothing to follow, the existing registration is the answer.
    TARNIX_TRY(auto newer, follow_newer_version(link, target, *registered));
    if (newer) return std::move(*newer);
    return std::move(*registered);
  }
  const auto agent = agent_of(link);
  if (!agent) return Err("链接不在已检测智能体的技能目录中，跳过登记: " + display(link));

  TARNIX_TRY(const fs::path root_dir, canonical_root());
  if (!records::path_parts::starts_with_components(target, root_dir)) {
    return Err("链接目标不在本地库内，不能原地登记: " + display(target));
  }
  // The root passes the prefix test above, but it would leave rel_path empty below.
  if (records::path_parts::same_components(target, root_dir)) return Err("链接目标不能是库根目录");
  auto status = fs.stat(target);
  if (!status || !status->is_directory()) return Err("库内链接目标不是目录: " + display(target));

  // The relative path is stored and later joined back to the root: every
  // segment must be one the library accepts.
  const auto root_parts = records::path_parts::components_of(root_dir);
  const auto target_parts = records::path_parts::components_of(target);
  std::string rel_path;
  bool refused = false;
  bool utf8_text = true;
  // Starts behind the root's components: for the root "/data/lib" and the target
  // "/data/lib/team/pdf" the loop sees "team" and "pdf" and builds "team/pdf". It runs on after a
  // refused segment, so that the message names the whole path.
  for (std::size_t i = root_parts.size(); i < target_parts.size(); ++i) {
    const std::string& segment = target_parts[i];
    if (!validate_rel_segment(segment)) refused = true;
    if (!utf8::is_valid(segment)) utf8_text = false;
    rel_path += (rel_path.empty() ? "" : "/") + utf8::lossy(segment);
  }
  // An unacceptable name is a successful answer carrying a scan issue, not an error, and nothing
  // is registered for the link. This test comes before the UTF-8 one, so it wins when both apply.
  if (refused) {
    LinkAdoptionOutcome skipped;
    Error invalid = library_dir_name_invalid(rel_path);
    skipped.skipped =
        records::ScanIssue{records::portable_path_string(link),
                           adapters::skill_reader::kUnreadableSkill, invalid.text(), invalid};
    return skipped;
  }
  if (!utf8_text) return Err("库内链接目标目录名无效");
  const std::string name = target_parts.back();

  TARNIX_TRY(auto existing, db::to_result(lm::load_library_skill_by_rel_path(conn, rel_path)));
  // The target's manifest, built once for both uses below.
  std::optional<records::SkillManifest> manifest;
  if (!existing) {
    // A manifest that cannot be built is not reported here: `manifest` stays empty, and
    // build_library_skill_record below meets the failure again and returns its error.
    if (auto built = content::build_manifest(target)) {
      manifest = std::move(*built);
      TARNIX_TRY(existing,
                 db::to_result(held_again_with_content(conn, target, manifest->content_hash)));
    }
  }
  if (existing) {
    // The row gets the hash stored in the record. When the record was found by relative path the
    // directory has not been hashed at all, so changed content goes unnoticed here.
    return write_link_row(conn, link, *agent, existing->id, existing->slug, existing->content_hash,
                          std::nullopt);
  }

  // Unlike in an adoption, the entity already stands in the library, so finding the target itself
  // at the candidate's place does not make the name taken. For "/lib/pdf" the slug "pdf" is free
  // unless a record has it; for "/lib/team/pdf" a different directory at "/lib/pdf" rules it out.
  // A place that exists but cannot be resolved counts as taken.
  const std::string slug = store::next_unique_slug(name, [&](std::string_view candidate) {
    auto by_slug = lm::load_library_skill_by_slug(conn, candidate);
    if (by_slug && *by_slug) return true;
    const fs::path place = root_dir / std::string(candidate);
    auto there = fs.stat(place);
    if (!there || !there->exists()) return false;
    auto canonical = fs.canonicalize(place);
    return !canonical || !records::path_parts::same_components(*canonical, target);
  });
  TARNIX_TRY(auto built, manifest ? record_of_manifest(target, std::move(*manifest), rel_path, slug)
                                  : build_library_skill_record(target, rel_path, slug));
  // The hash and id are copied because write_link_row takes them as string views, while the record
  // they come from is moved into the same call.
  const std::string content_hash = built.second.content_hash;
  const std::string id = built.first.id;
  return write_link_row(conn, link, *agent, id, slug, content_hash, std::move(built.first));
}

// Handles only links that already have a row and now lead directly below the root; an unregistered
// link gets an empty answer and no row. `target` must be resolved, as its parent is compared with
// the canonical root. A root that cannot be resolved gives an empty answer too, while database
// errors are returned.
Result<std::optional<LinkAdoptionOutcome>> LibraryLinkRegistrar::take_repointed_placement(
    const fs::path& link, const fs::path& target) {
  using Answer = std::optional<LinkAdoptionOutcome>;
  auto root = canonical_root();
  const auto parent = records::path_parts::parent_of(target);
  if (!root || !parent || !records::path_parts::same_components(*parent, *root)) return Answer();
  TARNIX_TRY(auto registered, registered_outcome(conn_, link));
  if (!registered) return Answer();
  return follow_newer_version(link, target, *registered);
}

Result<fs::path> LibraryLinkRegistrar::canonical_root() {
  // The root is resolved once for all the links this registrar sees; a
  // failure is met again by the next link.
  if (!canonical_root_) {
    auto resolved = fs_.canonicalize(root_);
    if (!resolved) return Err("库目录不可用: " + resolved.error().reason());
    canonical_root_ = std::move(*resolved);
  }
  return *canonical_root_;
}

std::optional<std::pair<std::string, std::string>> LibraryLinkRegistrar::agent_of(
    const fs::path& link) {
  // The agents' directories are resolved once, and each parent folder of
  // the links once: a scan's links share a few.
  if (!agent_dirs_) agent_dirs_.emplace(agents_, fs_);
  const auto parent = records::path_parts::parent_of(link);
  if (!parent || parent->empty()) return std::nullopt;
  // The entry is inserted empty before the folder is resolved, so a failure is remembered as well:
  // further links in that folder get no agent without another try on disk.
  auto [known, inserted] = canonical_parents_.try_emplace(parent->native());
  if (inserted) {
    if (auto canonical = fs_.canonicalize(*parent)) known->second = std::move(*canonical);
  }
  if (!known->second) return std::nullopt;
  return agent_dirs_->find(*known->second);
}

// Moves a link's row to another record when the link has been pointed at a different version. Say
// the row belongs to the record at "team/pdf" and the link "pdf" now leads to "pdf" directly below
// the root, with other content: the record for "pdf" is found or made and takes over the row. An
// empty answer means that the old row stays; errors are kept for database failures and a missing
// agent.
Result<std::optional<LinkAdoptionOutcome>> LibraryLinkRegistrar::follow_newer_version(
    const fs::path& link, const fs::path& target, const LinkAdoptionOutcome& registered) {
  using Answer = std::optional<LinkAdoptionOutcome>;
  if (registered.mode != DeploymentMode::Symlink) return Answer();
  // The newer version sits directly below the root under the link's own
  // name: where another skills tool installs the skill the link is named by.
  const auto link_name = records::path_parts::name_of(link);
  const auto target_name = records::path_parts::name_of(target);
  if (!link_name || !target_name || *link_name != *target_name || !utf8::is_valid(*target_name) ||
      !validate_rel_segment(*target_name)) {
    return Answer();
  }
  auto root = canonical_root();
  if (!root) return Answer();
  // Being directly below the root makes the target's name its entire relative path, which the
  // comparison with rel_path and the lookup below rely on.
  const auto parent = records::path_parts::parent_of(target);
  if (!parent || !records::path_parts::same_components(*parent, *root)) return Answer();

  TARNIX_TRY(auto old_record,
             db::to_result(lm::load_library_skill(conn_, registered.library_skill_id)));
  // The common case, read at every scan: the link leads to its own record's
  // entity. Nothing to follow, and no need to resolve anything on disk.
  if (!old_record || old_record->rel_path == *target_name) return Answer();
  // The old record's entity must still be there, elsewhere: then nothing of
  // it is lost and the link was moved on purpose, not left behind.
  auto old_entity = library::entity_path(*root, old_record->rel_path);
  if (!old_entity) return Answer();
  // Resolving the old place shows whether it is merely another way to the same directory, in which
  // case the link has not changed entity.
  auto old_dir = fs_.canonicalize(*old_entity);
  if (!old_dir || records::path_parts::same_components(*old_dir, target)) return Answer();
  auto old_status = fs_.stat(*old_dir);
  if (!old_status || !old_status->is_directory()) return Answer();
  auto marker = fs_.stat(target / "SKILL.md");
  if (!marker || !marker->is_regular()) return Answer();
  // The same content is the same skill held again (skill_held_again_at):
  // the old record keeps its row.
  auto manifest = content::build_manifest(target);
  if (!manifest || manifest->content_hash == old_record->content_hash) return Answer();

  const std::string rel_path = *target_name;
  TARNIX_TRY(auto newer, db::to_result(lm::load_library_skill_by_rel_path(conn_, rel_path)));
  std::optional<LibrarySkillRecord> new_record;
  if (!newer) {
    // Same rule as in register_link: the target standing at the candidate's place does not block
    // its own name.
    const std::string slug = store::next_unique_slug(rel_path, [&](std::string_view candidate) {
      auto by_slug = lm::load_library_skill_by_slug(conn_, candidate);
      if (by_slug && *by_slug) return true;
      const fs::path place = *root / std::string(candidate);
      auto there = fs_.stat(place);
      if (!there || !there->exists()) return false;
      auto canonical = fs_.canonicalize(place);
      return !canonical || !records::path_parts::same_components(*canonical, target);
    });
    auto built = build_library_skill_record(target, rel_path, slug);
    // A target that cannot be turned into a record leaves the old registration as it was and does
    // not fail the link.
    if (!built) return Answer();
    new_record = std::move(built->first);
    // A copy, because both are needed: `newer` serves found and fresh records alike, while a
    // filled `new_record` tells write_link_row to insert it.
    newer = new_record;
  }
  if (newer->id == old_record->id) return Answer();
  const auto agent = agent_of(link);
  if (!agent) return Err("链接不在已检测智能体的技能目录中，跳过登记: " + display(link));
  TARNIX_TRY(auto moved, write_link_row(conn_, link, *agent, newer->id, newer->slug,
                                        newer->content_hash, new_record));
  // The newer record already has a row for this agent, so write_link_row wrote nothing and the old
  // row is still in place.
  if (moved.already_registered) return Answer();
  log::info(kAdoptLogTarget,
            "链接 {} 已改指向另一工具安装的新版本 {}，部署改属库记录 {}（原记录 {}）",
            display(link), display(target), log::id(newer->id), log::id(old_record->id));
  return Answer(std::move(moved));
}

// True when the link leads to a directory below the library root whose content has the given hash.
// The root itself does not count, and a path that cannot be resolved gives false. The manifest is
// built last because it reads the directory's content.
bool link_reaches_library_content(const fs::path& link, const fs::path& library_root,
                                  std::string_view content_hash) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec)) || ec) return false;
  const auto target = fs_read::resolve(link);
  const auto root = fs_read::resolve(library_root);
  if (!target || !root || !records::path_parts::starts_with_components(*target, *root) ||
      records::path_parts::same_components(*target, *root)) {
    return false;
  }
  auto manifest = content::build_manifest(*target);
  return manifest && manifest->content_hash == content_hash;
}

std::optional<fs::path> foreign_skill_folder(const fs::path& link, const fs::path& library_root) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec)) || ec) return std::nullopt;
  auto target = fs_read::resolve(link);
  if (!target) return std::nullopt;
  // An unresolvable root excludes nothing: without a library directory any target counts as
  // outside. In link_reaches_library_content the same failure gives false.
  if (auto root = fs_read::resolve(library_root);
      root && records::path_parts::starts_with_components(*target, *root)) {
    return std::nullopt;
  }
  if (!fs::is_directory(*target, ec) || ec) return std::nullopt;
  if (!fs::is_regular_file(*target / "SKILL.md", ec) || ec) return std::nullopt;
  return std::move(*target);
}

// The two tests do not cover everything between them: a link into the library whose content has a
// different hash fails the first, is excluded from the second for lying inside the root, and so
// ends as Nowhere.
guard::ForeignLinkReach foreign_link_reach(const fs::path& link, const fs::path& library_root,
                                           std::string_view content_hash) {
  if (link_reaches_library_content(link, library_root, content_hash)) {
    return guard::ForeignLinkReach::LibraryContent;
  }
  return foreign_skill_folder(link, library_root) ? guard::ForeignLinkReach::SkillFolder
                                                  : guard::ForeignLinkReach::Nowhere;
}

db::DbResult<std::optional<LibrarySkillRecord>> skill_held_again_at(db::Connection& conn,
                                                                    const fs::path& dir) {
  auto manifest = content::build_manifest(dir);
  // A directory without a usable manifest simply has no match; only database failures come back as
  // errors.
  if (!manifest) return std::optional<LibrarySkillRecord>();
  return held_again_with_content(conn, dir, manifest->content_hash);
}

Result<LinkAdoptionOutcome> write_library_link_deployment(
    db::Connection& conn, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents, std::string_view library_skill_id,
    std::string_view slug, std::string_view content_hash,
    const std::optional<records::LibrarySkillRecord>& new_record, fs_seam::FileSystem& fs) {
  // Finds the agent without the registrar's caches, so each call resolves the agents' skill
  // directories again.
  const auto agent = resolve_agent_for_link(link, agents, fs);
  if (!agent) return Err("链接不在已检测智能体的技能目录中，跳过登记: " + display(link));
  return write_link_row(conn, link, *agent, library_skill_id, slug, content_hash, new_record);
}

namespace {

Result<LinkAdoptionOutcome> write_link_row(db::Connection& conn, const fs::path& link,
                                           const Agent& agent, std::string_view library_skill_id,
                                           std::string_view slug, std::string_view content_hash,
                                           const std::optional<LibrarySkillRecord>& new_record) {
  // The mode is fixed to Symlink because the link already stands and leads into the library;
  // nothing is deployed here.
  DeploymentRecord row =
      agent_row(link, library_skill_id, agent, DeploymentMode::Symlink, content_hash);
  const std::string now = timefmt::rfc3339_now();
  row.last_checked_at = now;
  row.created_at = now;
  row.updated_at = now;

  LinkAdoptionOutcome outcome;
  outcome.library_skill_id = std::string(library_skill_id);
  outcome.slug = std::string(slug);
  outcome.mode = DeploymentMode::Symlink;
  // A new record cannot have rows yet, so the check is made only for an existing one.
  if (!new_record) {
    // One agent_global row per record and agent instance, wherever it is.
    TARNIX_TRY(const auto rows,
               db::to_result(lm::load_deployments_by_library(conn, library_skill_id)));
    const bool has_agent_row = std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
      return r.scope == DeploymentScope::AgentGlobal && r.agent_instance_id == agent.first;
    });
    // No second row is written even if the agent's existing one is for another path. The caller
    // gets the record's id and slug with already_registered set.
    if (has_agent_row) {
      outcome.already_registered = true;
      return outcome;
    }
  }

  // A savepoint: the registration commits on its own, or joins the
  // transaction its caller holds (a scan registers all its links with one
  // commit), and is taken back alone when it fails.
  auto begun = db::Savepoint::begin(conn, "library_link");
  if (!begun) return Err(db::DbError(begun.error()).to_error());
  db::Savepoint savepoint = std::move(*begun);
  db::DbResult<void> written;
  if (new_record) written = lm::insert_library_skill(conn, *new_record);
  if (written) {
    // Clears rows that other records hold at this path before the new one goes in. When
    // follow_newer_version calls, this is the step that takes the placement away from the old
    // record.
    auto deleted = lm::delete_deployments_at_path_except(conn, row.target_path, library_skill_id);
    if (!deleted) written = tl::make_unexpected(std::move(deleted).error());
  }
  if (written) written = lm::insert_deployment(conn, row);
  if (!written) {
    // Takes back the inserted record and the deleted rows of this link alone; what the caller's
    // transaction did before stays.
    savepoint.rollback();
    return Err(written.error().to_error().with_context("库内链接登记失败: "));
  }

  // Recorded before the release, unlike in an adoption, so the event shares the fate of the
  // registration if the caller's transaction is rolled back later.
  json::Json metadata = json::Json::object();
  metadata["linkPath"] = display(link);
  metadata["newRecord"] = new_record.has_value();
  metadata["slug"] = std::string(slug);
  // The registration stands without its audit row.
  (void)db::audit::record_event(conn, "library_adopt_library_link", "library_skill",
                                std::string(library_skill_id), "success", std::nullopt, metadata);
  if (auto committed = savepoint.release(); !committed) {
    return Err(
        db::DbError(committed.error()).to_error().with_context("库内链接登记事务提交失败: "));
  }
  return outcome;
}

}  // namespace

}  // namespace tarnix::library::adopt
