// Library ingest: taking skill directories that already exist on the
// machine (in detected agent tools' skills directories, or in projects of
// the latest scan) into one library entity inside a workspace space.
//
// The first selected directory (by path components) becomes the entity at
// ".spaces/<workspaceId>/<slug>": an agent directory is moved there, a
// project directory copied. Every other selected agent directory with the
// same content is replaced by a link to the entity (a copy when linking
// fails); a selected project directory with the same content stays as it is.
// Each becomes a deployment row of the new entity. Directories with other
// content, and agent directories other than the first that hold entries
// their manifest leaves out (library::deploy::entries_outside_manifest), are
// left untouched and reported as frozen.
//
// The caller (the ingest command, through library/ingest_operation.h)
// detects the agent tools, then holds the DbState lock for the whole call
// and loads the scan state. Ingest takes no lock,
// writes no log records and does not mute the directory watcher. Every file
// change goes through the given FileSystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "library/recovery/ingest_plan.h"
#include "records/model.h"
#include "records/scan_types.h"
#include "util/fs_seam.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::library::ingest {

// Most paths one ingest takes.
inline constexpr std::size_t kMaxIngestPaths = 32;

// Display values chosen in the interface when ingesting; every one optional.
struct IngestOverrides {
  std::optional<std::string> display_name;
  std::optional<std::string> display_description;
  std::optional<std::string> display_version;
  std::optional<std::string> icon;            // custom icon; blank counts as unset
  std::optional<std::string> cover_blob_ref;  // blank counts as unset
  std::optional<std::string> display_style;   // "icon" / "cover"; blank counts as unset
  std::optional<std::uint8_t> icon_tone;      // must be 1..12 when given
  std::vector<std::string> tags;              // tag slugs

  bool operator==(const IngestOverrides&) const = default;
};

// The answer of an ingest. JSON keys in order: "librarySkillId", "slug",
// "libraryPath", "ingestedPaths", "frozenPaths", "icon", "iconSource",
// "coverBlobRef", "displayStyle", "iconTone", "tags"; null for an absent
// optional value.
struct IngestResult {
  std::string library_skill_id;
  std::string slug;
  std::string library_path;                 // the entity directory as text
  std::vector<std::string> ingested_paths;  // canonical paths now deployed, member order
  std::vector<std::string> frozen_paths;    // canonical paths left alone (other content)
  std::optional<std::string> icon;
  std::optional<records::SkillIconSource> icon_source;
  std::optional<std::string> cover_blob_ref;
  records::SkillDisplayStyle display_style;
  std::uint8_t icon_tone = 1;
  std::vector<std::string> tags;

  bool operator==(const IngestResult&) const = default;
};

void to_json(json::Json& out, const IngestResult& result);

// Receives, once the checks have passed and before the first file change,
// what the ingest is about to change (library/recovery/journal.h); the ingest
// command writes it into its journal row. A failure ends the ingest with its
// text, nothing changed.
using PlanRecorder = std::function<Result<void>(const recovery::IngestPlan&)>;

// Ingests the selected `paths` (texts as the interface sent them) into the
// space of `workspace_id` under `library_root`. `agents` are the detected
// agent tools in detection order (instance id, tool type and skills
// directories are used); `last_scan_paths` the latest scan's skill paths;
// `project_roots` maps a selected path text to its project root text.
//
// Checks, before anything but the library root is written ({} the path as
// sent unless noted):
//   "请选择至少一个要入库的技能目录", "单次最多入库 32 个路径",
//   library::space_rel_path's text for a bad workspace id,
//   "无法创建库目录 {root}: {error}", "库目录不可用 {root}: {error}",
//   "无法读取技能目录 {}: {error}", "入库目标必须是普通技能目录: {}",
//   "路径已在本地库内，无需入库: {}",
//   "路径不在已检测 Agent 的技能目录或最近扫描结果内: {}",
//   "项目技能缺少所属项目根信息，请重新扫描后重试: {}",
//   "无法解析项目根 {root text}: {error}", "项目根与技能路径不一致: {}",
//   a database error's text, "路径已入库，请勿重复操作: {}",
//   content::build_manifest's text, "技能目录缺少 SKILL.md: {canonical path}",
//   the display normalisers' texts, "图标色档必须是 1..=12",
//   records::tag_pack::validate_tag_selection's text, SkillDisplayStyle::parse's text,
//   library::entity_path's text.
// A path given twice (also through a link) counts once. A path in an agent
// tool's skills directory is an agent member, any other must be a project
// skill of the latest scan.
//
// Then `record_plan` (when given) receives the plan: the record id, the
// entity, the primary and the working names of its move, the space
// directories to be made and the other agent members. The first member is
// placed (moved, or copied for a project member; the mechanics' error text
// returned as is; across volumes the source is kept aside until the commit
// and deleted after it), and in one transaction the
// record (with the overrides' tags) and one deployment row per member with
// the primary's content are written: agent members become links to the
// entity, each one moved aside first and discarded only after the commit;
// only the first project member of each project root gets a row. Failures
// from here on undo everything (links and copies removed, members and the
// primary back at their paths, a copied entity deleted, space directories
// created by this call removed, the transaction rolled back):
//   "库记录写入失败，已恢复原目录: {database error}",
//   "部署登记失败，已恢复原目录: {member error}",
//   "入库事务提交失败: {database error}",
//   or the database error's text when the transaction cannot be opened.
// The same transaction moves the recorded local versions of the ingested
// paths to the entity directory (a failure there does not fail the
// ingest). After the commit the "library_ingest" audit event is written,
// which cannot fail the ingest either, in a transaction committed here, or
// left open in `bookkeeping` when given (nullopt when it could not be
// begun) for the caller to add its own writes to and commit; that one's
// commit does not wait for the disk (db::Transaction::begin_relaxed).
Result<IngestResult> ingest_skill_group(
    db::Connection& conn, const std::filesystem::path& library_root,
    const std::vector<std::string>& paths, const std::vector<records::AgentDetection>& agents,
    const std::vector<std::string>& last_scan_paths,
    const std::map<std::string, std::string>& project_roots, const IngestOverrides& overrides,
    std::string_view workspace_id, fs_seam::FileSystem& fs = fs_seam::real_fs(),
    const PlanRecorder& record_plan = {}, std::optional<db::Transaction>* bookkeeping = nullptr);

}  // namespace tarnix::library::ingest

namespace tarnix::json {

// Reads IngestOverrides from a JSON object: each key optional, a missing key
// or null leaves the value unset ("tags": an empty list; null is refused),
// unknown keys are ignored, a value of the wrong kind fails with the
// reader's mismatch text.
template <>
struct FromJson<library::ingest::IngestOverrides> {
  static Result<library::ingest::IngestOverrides> read(const Json& v);
};

}  // namespace tarnix::json
