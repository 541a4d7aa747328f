// Taking skills that a scan finds in agent skills directories into the
// library's bookkeeping:
// - build_library_skill_record: a library record built from an entity
//   directory that already lies inside the library. Used wherever the system
//   finds a skill directory in the library that has no record yet and has
//   already chosen its relative path and slug: the registration of library
//   links in place, the reclaim scan and the claim confirmation. Nothing is
//   stored: the caller decides where the record goes.
// - adopt_foreign_link_skill: a link into another skill manager's store is
//   adopted: the content copied into the library (or an entity with equal
//   content reused), the link re-pointed at it, record and deployment row
//   written, the previous link put back when the work after its
//   replacement fails.
// - register_library_link_skill: a link that already leads into the library
//   is registered in place; no file changes.
//
// The link operations take the one connection of DbState, whose lock the
// caller holds; every file change goes through the given FileSystem.
// Deployment rows are looked up and stored by the link path's portable text
// (records::portable_path_string). A link that lies under no detected agent's
// skills directory is never touched: it cannot be recorded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/db.h"
#include "library/guard.h"
#include "records/manifest_types.h"
#include "records/model.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/result.h"

namespace tarnix::library::adopt {

// A fresh, unsaved record for the entity directory `dir`, with the manifest
// it was derived from:
// - id a new version-4 UUID; `slug` and `rel_path` taken over unchecked
//   (the front matter's own slug is never used);
// - title the SKILL.md front matter's name (untrimmed), else `slug`;
//   description and version from the front matter, else none;
// - icon and icon source from records::author_icon_assignment over `dir` and
//   the declared icon; icon tone from records::skill_icon_tone_from_identity
//   over the content hash with `slug` as fallback;
// - no cover, display style icon, no display overrides, no tags;
// - content hash and compact manifest JSON from the manifest (its root path
//   is the canonical form of `dir`);
// - created_at and updated_at one reading of the current UTC time (RFC 3339).
// A SKILL.md that cannot be read or is not valid UTF-8 counts as empty text.
// Fails with content::build_manifest's text unchanged, with
// "库内技能实体缺少 SKILL.md: {dir}" when the manifest lists no top-level
// "SKILL.md" (exact case), or with the JSON writer's message when the
// manifest cannot be written. Reads the directory; writes nothing anywhere.
// Takes no lock; safe with or without the database lock held.
Result<std::pair<records::LibrarySkillRecord, records::SkillManifest>> build_library_skill_record(
    const std::filesystem::path& dir, std::string_view rel_path, std::string_view slug);

// The refusal to register a link into the library whose target's path
// there, `rel_path`, holds a name that cannot be a segment of one (code
// LibraryDirNameInvalid).
Error library_dir_name_invalid(std::string_view rel_path);

// What an adoption or a registration did with a link.
struct LinkAdoptionOutcome {
  // The record the link now belongs to.
  std::string library_skill_id;
  // That record's slug; empty when the link was already registered and its
  // record no longer exists.
  std::string slug;
  // For an adoption what the link deployment made; Symlink for a
  // registration; the stored row's mode when already registered.
  records::DeploymentMode mode = records::DeploymentMode::Symlink;
  // True when nothing was written because a deployment was registered before.
  bool already_registered = false;
  // Set when the link was left alone on purpose and the scan reports this
  // issue for it (path, code, message, failure); nothing was written then and the
  // fields above are empty.
  std::optional<records::ScanIssue> skipped;

  bool operator==(const LinkAdoptionOutcome&) const = default;
};

// The skills directories of the detected agents, each canonicalised once
// (unresolvable ones skipped), for looking up many paths.
class AgentSkillDirs {
 public:
  explicit AgentSkillDirs(const std::vector<records::AgentDetection>& agents,
                          fs_seam::FileSystem& fs = fs_seam::real_fs());

  // The agent (instance id, tool type) of the first directory, in the given
  // order, that equals or contains the canonical directory
  // `canonical_parent` component-wise; nothing when none does.
  std::optional<std::pair<std::string, std::string>> find(
      const std::filesystem::path& canonical_parent) const;

 private:
  std::vector<std::pair<std::filesystem::path, std::pair<std::string, std::string>>> dirs_;
};

// The agent (instance id, tool type) whose skills directory holds `path`:
// AgentSkillDirs::find of the canonical parent of `path`. Nothing when `path`
// has no parent, the parent cannot be canonicalised or no agent matches.
// Never fails; reads only.
std::optional<std::pair<std::string, std::string>> resolve_agent_for_link(
    const std::filesystem::path& path, const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Puts an agent's previous link back at `link`: whatever is there now (a
// link or a real directory; a real file stays and the link then fails) is
// removed, and a link is made whose stored target is `stored_target`, or
// `external_target` when none was read. When the link cannot be made, the
// tree of `external_target` is copied to `link` instead. Errors are
// ignored; reports nothing.
void restore_external_link(const std::filesystem::path& link,
                           const std::optional<std::filesystem::path>& stored_target,
                           const std::filesystem::path& external_target,
                           fs_seam::FileSystem& fs = fs_seam::real_fs());

// What settle_moved_aside_link did with a path.
enum class MovedAsideLink {
  NotWorkingEntry,  // no moved-aside name: an ordinary link, untouched
  Discarded,        // the old link removed: its replacement stood
  PutBack,          // the old link renamed back to its own name
  Left,             // a moved-aside name, but left as it is
};

// A link replacement (deploy::deploy_link_detailed, as an adoption runs it)
// moves the old link aside under deploy::kDeployOldPrefix, a UUID, "-" and
// the link's name before it makes the new one. A process that dies in
// between leaves that entry beside the link; a scan then finds it as a link
// of its own, which is never a skill to adopt or register. This settles it
// as the replacement would have ended: when an entry stands under the
// original name (the new link was made), the old link is removed; when
// nothing does, it is renamed back to that name. Only a symbolic link is
// touched: anything else under such a name, or a step that fails, is Left.
// Every other path is NotWorkingEntry and untouched. The caller holds the
// library lock, so no running replacement owns the entry.
MovedAsideLink settle_moved_aside_link(const std::filesystem::path& link,
                                       fs_seam::FileSystem& fs = fs_seam::real_fs());

// The path `link` had before a link replacement moved it aside (its parent
// joined with the name after deploy::kDeployOldPrefix, the UUID and "-"), or
// nothing when its name is no such moved-aside name. Pure text; reads
// nothing.
std::optional<std::filesystem::path> moved_aside_original(const std::filesystem::path& link);

// Adopts the foreign link `link` (found by the scan in an agent's skills
// directory) into the library at `root` (created when missing):
//  1. "无法读取链接 {link}: {error}"; "入库目标不是目录链接: {link}" when it is
//     no symbolic link; "外部链接指向的目标不可读: {error}" when it cannot be
//     resolved.
//  2. A deployment row at the link's portable text (or its place): the
//     outcome (its id, its record's slug or "", its mode, already registered)
//     and nothing changes.
//  3. "链接不在已检测智能体的技能目录中，跳过入库: {link}" when
//     resolve_agent_for_link finds no agent; nothing is touched.
//  4. "无法创建库目录 {root}: {error}" / "库目录不可用: {error}";
//     "链接已指向本地库，无需入库" when the target lies inside the root.
//  5. The external manifest (its error as is); "外部技能实体缺少 SKILL.md:
//     {target}" without a top-level SKILL.md.
//  6. The oldest record with the manifest's content hash whose entity
//     directory exists is reused; else the files are installed as a new flat
//     entity named by a unique slug (front matter slug, else the link's
//     name, else "skill"; a slug is taken by a record or by anything at the
//     root joined with it) and a record built for it.
//  7. "链接缺少父目录" / "链接目录名无效"; the link is replaced by a link to
//     the entity (a copy of it when the link fails) by
//     deploy::deploy_link_detailed under the Adopt policy (its error as is).
//  8. One transaction inserts the new record and the agent_global row;
//     "入库登记失败，已恢复原链接: {error}" / "入库事务提交失败，已恢复原链接:
//     {error}"; the transaction's begin error as its text.
//  9. The audit event "library_adopt_foreign_link" (failure ignored).
// Every failure after the link was replaced restores the previous link
// (restore_external_link with the stored target read before); every failure
// after a new entity was installed removes it (a reused one never). The
// foreign store is never changed.
Result<LinkAdoptionOutcome> adopt_foreign_link_skill(
    db::Connection& conn, const std::filesystem::path& root, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// Registers in place the link `link` that leads into the library at `root`
// (not created here). Changes no file.
//  1. "无法读取链接 {link}: {error}"; "登记目标不是目录链接: {link}";
//     "库内链接指向的目标不可读: {error}".
//  2. A deployment row at the link's portable text (or its place): the
//     outcome (already registered) and nothing changes, but for one case.
//     Another skills tool that installs a newer version of a skill writes
//     it as `<root>/<name>` and re-points the agents' links there. So a
//     symlink row whose link, named <name>, now leads to the directory
//     `<root>/<name>` (directly below the root), while its record's entity
//     is another directory that still exists, and whose content differs
//     from that record's, belongs to that newer version: the record with
//     relative path <name> (built and inserted as in step 6 when missing)
//     takes the row through write_library_link_deployment, which deletes
//     the old record's row at the link in the same savepoint. The old
//     record and its entity stay as they are; no file changes. When the
//     newer version's record already has a row for the link's agent
//     elsewhere, nothing changes.
//  3. "链接不在已检测智能体的技能目录中，跳过登记: {link}" when
//     resolve_agent_for_link finds no agent.
//  4. "库目录不可用: {error}"; "链接目标不在本地库内，不能原地登记: {target}";
//     "链接目标不能是库根目录"; "库内链接目标不是目录: {target}".
//  5. The relative path (target below the canonical root, "/"-separated).
//     When one of its segments is refused by validate_rel_segment, nothing
//     is written and the outcome is `skipped` with an "unreadable_skill"
//     issue for the link's portable text ("库内技能目录名无效，已跳过登记:
//     {relative path}"); a segment that is not UTF-8 fails with
//     "库内链接目标目录名无效".
//  6. The record with that relative path, else the record whose content
//     the target holds again (skill_held_again_at: its link re-pointed there
//     by another tool), else a new one
//     (build_library_skill_record with a unique slug based on the
//     directory's name; a slug is taken by a record or by an entry at the
//     root joined with it that is not the target itself; its error as is).
//  7. write_library_link_deployment.
Result<LinkAdoptionOutcome> register_library_link_skill(
    db::Connection& conn, const std::filesystem::path& root, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

// register_library_link_skill for many links of one library: the root, the
// agents' skills directories and each parent folder of the links are
// resolved once, on the first link that needs them, and kept; a link's
// target is hashed once.
class LibraryLinkRegistrar {
 public:
  LibraryLinkRegistrar(db::Connection& conn, const std::filesystem::path& root,
                       const std::vector<records::AgentDetection>& agents,
                       fs_seam::FileSystem& fs = fs_seam::real_fs());
  Result<LinkAdoptionOutcome> register_link(const std::filesystem::path& link);

  // For a link of the library's own placements (a row at its path) that the
  // scan left unread, `target` its resolved target: when another skills
  // tool re-pointed it at its newer version of the skill, the row goes to
  // that version's record as register_library_link_skill's step 2 says.
  // Nothing otherwise; cheap when the target is not directly below the root.
  Result<std::optional<LinkAdoptionOutcome>> take_repointed_placement(
      const std::filesystem::path& link, const std::filesystem::path& target);

 private:
  // The canonical root, resolved on first use: "库目录不可用: {error}".
  Result<std::filesystem::path> canonical_root();
  // resolve_agent_for_link with what is resolved kept.
  std::optional<std::pair<std::string, std::string>> agent_of(const std::filesystem::path& link);
  // A registered link that another skills tool re-pointed at its own newer
  // version of the skill (see register_library_link_skill, step 2): its row
  // handed to the record of that version. Nothing when the link is not such
  // a one.
  Result<std::optional<LinkAdoptionOutcome>> follow_newer_version(
      const std::filesystem::path& link, const std::filesystem::path& target,
      const LinkAdoptionOutcome& registered);

  db::Connection& conn_;
  std::filesystem::path root_;
  const std::vector<records::AgentDetection>& agents_;
  fs_seam::FileSystem& fs_;
  std::optional<std::filesystem::path> canonical_root_;
  std::optional<AgentSkillDirs> agent_dirs_;
  // Parent folder (as given) -> its canonical form, nothing when it has none.
  std::unordered_map<std::string, std::optional<std::filesystem::path>> canonical_parents_;
};

// True when `link` is a symbolic link that resolves to a directory inside
// `library_root` (both resolved; the root itself does not count) whose
// content hash is `content_hash`: a library directory holding that very
// content, as when another tool re-adds a skill the library already holds
// as a new `<library root>/<name>` and re-points the agent's link there.
// Builds the directory's manifest (cached). Never fails: every error is
// false. Reads only.
bool link_reaches_library_content(const std::filesystem::path& link,
                                  const std::filesystem::path& library_root,
                                  std::string_view content_hash);

// The library skill that the directory `dir` (canonical, inside the library
// root, without a record of its own) holds a second time: the earliest
// record, by its deployments' order, one of whose deployments (a link, or a
// copy whose place another tool made a link) resolves to `dir` while the record's stored content
// hash equals the directory's (the situation link_reaches_library_content describes). So the
// directory is the same skill, not a new one. Nothing when no such record exists or the directory's
// manifest cannot be built; a database failure is its error. Reads rows and the file system;
// changes nothing.
// The skill folder that the symbolic link `link` resolves to when that is a
// directory holding a regular SKILL.md outside `library_root` (both
// resolved; neither the root nor anything inside it counts): another skills
// tool's own folder, put in a slot by re-pointing the link. Nothing for
// anything else, a dangling link and every error. Reads only.
std::optional<std::filesystem::path> foreign_skill_folder(
    const std::filesystem::path& link, const std::filesystem::path& library_root);

// Where the link at a link deployment's target leads, for the entity whose
// content hash is `content_hash` (guard::link_deployment_status judges it):
// LibraryContent when link_reaches_library_content holds, SkillFolder when
// foreign_skill_folder finds one, else Nowhere. Never fails; reads only.
guard::ForeignLinkReach foreign_link_reach(const std::filesystem::path& link,
                                           const std::filesystem::path& library_root,
                                           std::string_view content_hash);

db::DbResult<std::optional<records::LibrarySkillRecord>> skill_held_again_at(
    db::Connection& conn, const std::filesystem::path& dir);

// Writes the registration of `link` for the record `library_skill_id`
// (`new_record`, when given, is inserted in the same transaction):
// "链接不在已检测智能体的技能目录中，跳过登记: {link}" without an agent;
// already registered (nothing written) when an agent_global row of the
// record for the same agent instance exists at any path; else one
// transaction deletes the rows of other records at the link's portable text,
// inserts the symlink row (deployed hash `content_hash`) and the audit event
// "library_adopt_library_link" (its failure ignored) under one savepoint:
// "库内链接登记失败: {error}" (taken back) / "库内链接登记事务提交失败:
// {error}". Without a transaction open that is one commit; inside the
// caller's transaction the rows wait for its commit.
Result<LinkAdoptionOutcome> write_library_link_deployment(
    db::Connection& conn, const std::filesystem::path& link,
    const std::vector<records::AgentDetection>& agents, std::string_view library_skill_id,
    std::string_view slug, std::string_view content_hash,
    const std::optional<records::LibrarySkillRecord>& new_record,
    fs_seam::FileSystem& fs = fs_seam::real_fs());

}  // namespace tarnix::library::adopt
