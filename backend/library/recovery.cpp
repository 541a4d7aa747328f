#include "library/recovery.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "db/local_management.h"
#include "library/path_parts.h"
#include "library/placement.h"
#include "library/space_migrate.h"
#include "sync/portable_path.h"
#include "util/log.h"
#include "util/sha256.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::recovery {

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using fs_seam::FileSystem;
using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "tarnix_lib::library::recovery";

// ---- Plan texts ---------------------------------------------------------

Json path_json(const fs::path& path) {
  const std::string& bytes = path.native();
  if (utf8::is_valid(bytes)) return bytes;
  return Json{{"bytes", sha256::hex(bytes)}};
}

Json paths_json(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& path : paths) out.push_back(path_json(path));
  return out;
}

std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> flag_of(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<fs::path> path_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    std::string text = value->get<std::string>();
    if (text.empty()) return std::nullopt;
    return fs::path(std::move(text));
  }
  auto hex = value->is_object() ? text_of(*value, "bytes") : std::nullopt;
  if (!hex || hex->empty() || hex->size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex->size(); i += 2) {
    const int high = hex_digit((*hex)[i]);
    const int low = hex_digit((*hex)[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return fs::path(std::move(bytes));
}

std::optional<std::vector<fs::path>> paths_of(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& item : *value) {
    auto path = path_of(&item);
    if (!path) return std::nullopt;
    out.push_back(std::move(*path));
  }
  return out;
}

std::optional<IngestPlan> read_ingest(const Json& json) {
  IngestPlan plan;
  auto record_id = text_of(json, "recordId");
  auto entity = path_of(field(json, "entity"));
  auto primary = path_of(field(json, "primary"));
  auto moved = flag_of(json, "primaryMoved");
  auto incoming = path_of(field(json, "incoming"));
  auto aside = path_of(field(json, "sourceAside"));
  auto created = paths_of(field(json, "createdDirs"));
  auto members = paths_of(field(json, "members"));
  if (!record_id || !entity || !primary || !moved || !incoming || !aside || !created || !members) {
    return std::nullopt;
  }
  plan.record_id = std::move(*record_id);
  plan.entity = std::move(*entity);
  plan.primary = std::move(*primary);
  plan.primary_moved = *moved;
  plan.move = deploy::MoveNames{std::move(*incoming), std::move(*aside)};
  plan.created_dirs = std::move(*created);
  plan.members = std::move(*members);
  return plan;
}

std::optional<DeployPlan> read_deploy(const Json& json) {
  DeployPlan plan;
  auto skill = text_of(json, "librarySkillId");
  const Json* placements = field(json, "placements");
  if (!skill || placements == nullptr || !placements->is_array()) return std::nullopt;
  plan.library_skill_id = std::move(*skill);
  for (const auto& item : *placements) {
    auto target = path_of(field(item, "target"));
    auto existed = flag_of(item, "existed");
    auto made = paths_of(field(item, "madeDirs"));
    if (!target || !existed || !made) return std::nullopt;
    plan.placements.push_back(PlacementPlan{std::move(*target), *existed, std::move(*made)});
  }
  return plan;
}

std::optional<RelocatePlan> read_relocate(const Json& json) {
  RelocatePlan plan;
  auto record_id = text_of(json, "recordId");
  auto rel_path = text_of(json, "relPath");
  auto source = path_of(field(json, "source"));
  auto target = path_of(field(json, "target"));
  auto incoming = path_of(field(json, "incoming"));
  auto aside = path_of(field(json, "sourceAside"));
  auto created = paths_of(field(json, "createdDirs"));
  auto fork_follows = flag_of(json, "forkFollows");
  if (!record_id || !rel_path || !source || !target || !incoming || !aside || !created ||
      !fork_follows) {
    return std::nullopt;
  }
  plan.record_id = std::move(*record_id);
  plan.new_rel_path = std::move(*rel_path);
  plan.source = std::move(*source);
  plan.target = std::move(*target);
  plan.move = deploy::MoveNames{std::move(*incoming), std::move(*aside)};
  plan.created_dirs = std::move(*created);
  plan.fork_follows = *fork_follows;
  return plan;
}

std::optional<ForkPlan> read_fork(const Json& json) {
  ForkPlan plan;
  auto record_id = text_of(json, "recordId");
  auto source_id = text_of(json, "sourceId");
  auto source = path_of(field(json, "source"));
  auto target = path_of(field(json, "target"));
  auto incoming = path_of(field(json, "incoming"));
  auto created = paths_of(field(json, "createdDirs"));
  if (!record_id || !source_id || !source || !target || !incoming || !created) {
    return std::nullopt;
  }
  plan.record_id = std::move(*record_id);
  plan.source_id = std::move(*source_id);
  plan.source = std::move(*source);
  plan.target = std::move(*target);
  plan.incoming = std::move(*incoming);
  plan.created_dirs = std::move(*created);
  return plan;
}

std::optional<ReplacePlan> read_replace(const Json& json) {
  ReplacePlan plan;
  const Json* targets = field(json, "targets");
  if (targets == nullptr || !targets->is_array()) return std::nullopt;
  for (const auto& item : *targets) {
    auto target = path_of(field(item, "target"));
    auto skill = text_of(item, "librarySkillId");
    const Json* displaced = field(item, "displacedId");
    auto existed = flag_of(item, "existed");
    if (!target || !skill || displaced == nullptr ||
        !(displaced->is_null() || displaced->is_string()) || !existed) {
      return std::nullopt;
    }
    std::optional<std::string> displaced_id;
    if (displaced->is_string()) displaced_id = displaced->get<std::string>();
    plan.targets.push_back(
        ReplaceTarget{std::move(*target), std::move(*skill), std::move(displaced_id), *existed});
  }
  return plan;
}

using Plan =
    std::variant<std::monostate, IngestPlan, DeployPlan, RelocatePlan, ForkPlan, ReplacePlan>;

Plan read_plan(const std::optional<std::string>& text) {
  if (!text) return {};
  const Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto kind = text_of(json, "kind");
  if (kind == "ingest") {
    if (auto plan = read_ingest(json)) return std::move(*plan);
  } else if (kind == "deploy") {
    if (auto plan = read_deploy(json)) return std::move(*plan);
  } else if (kind == "space_relocate") {
    if (auto plan = read_relocate(json)) return std::move(*plan);
  } else if (kind == "space_fork") {
    if (auto plan = read_fork(json)) return std::move(*plan);
  } else if (kind == "replace") {
    if (auto plan = read_replace(json)) return std::move(*plan);
  }
  return {};
}

// ---- File steps ---------------------------------------------------------
// An absent entry needs nothing; a step that fails is logged and clears
// all_done(), so that the row is kept for the next start.

class Steps {
 public:
  explicit Steps(FileSystem& fs) : fs_(fs) {}

  bool all_done() const { return all_done_; }

  fs_seam::FileType type(const fs::path& path) {
    auto status = fs_.lstat(path);
    if (!status) {
      failed(status.error());
      return fs_seam::FileType::Other;  // unknown: treated as occupied
    }
    return status->type;
  }
  bool exists(const fs::path& path) { return type(path) != fs_seam::FileType::Missing; }

  void rename(const fs::path& from, const fs::path& to) {
    if (auto renamed = fs_.rename(from, to); !renamed) failed(renamed.error());
  }

  // Deletes a working entry (hidden, never visible content).
  void remove_all(const fs::path& path) {
    if (!exists(path)) return;
    if (auto removed = fs_.remove_all(path); !removed) failed(removed.error());
  }

  // Removes an empty directory made by the operation; anything in it keeps
  // it, without that counting as a failure.
  void remove_if_empty(const fs::path& dir) {
    if (type(dir) == fs_seam::FileType::Directory) (void)fs_.remove(dir);
  }

  // Removes what the operation placed at `path`: a link or file is
  // unlinked; a directory is first hidden under a ".tarnix-copy-{uuid}" name
  // beside it (deleted by remove_copy_stagings on a later run if this one
  // is cut short), then deleted.
  void withdraw(const fs::path& path) {
    const auto kind = type(path);
    if (kind == fs_seam::FileType::Missing) return;
    if (kind != fs_seam::FileType::Directory) {
      if (auto removed = fs_.remove(path); !removed) failed(removed.error());
      return;
    }
    const auto parent = path_parts::parent_of(path);
    if (!parent) {
      failed("no parent: " + path.string());
      return;
    }
    const fs::path hidden = *parent / (std::string(deploy::kCopyPrefix) + uuid::uuid_v4());
    if (auto renamed = fs_.rename(path, hidden); !renamed) {
      failed(renamed.error());
      return;
    }
    remove_all(hidden);
  }

  // Deletes the staging directories of two-phase replaces in `dir`
  // (".tarnix-copy-{uuid}", no name part): each only ever holds new content
  // copied from elsewhere, never the only copy of anything.
  void remove_copy_stagings(const fs::path& dir) {
    auto entries = fs_.list_dir(dir);
    if (!entries) return;  // no directory, nothing left there
    for (const auto& entry : *entries) {
      const std::string_view name = entry.name;
      if (name.starts_with(deploy::kCopyPrefix) &&
          uuid::is_uuid(name.substr(deploy::kCopyPrefix.size()))) {
        remove_all(entry.path);
      }
    }
  }

  // The entries beside `target` that an old target was moved aside to, in
  // name order.
  std::vector<fs::path> moved_aside(const fs::path& target) {
    return placement::moved_aside_entries(target, fs_);
  }

  // Puts the old target moved aside back at `target`, once whatever the
  // operation placed there is gone.
  void put_back(const fs::path& target, const std::vector<fs::path>& aside) {
    if (aside.empty()) return;
    withdraw(target);
    if (!exists(target)) rename(aside.front(), target);
  }

  void failed(const std::string& error) {
    all_done_ = false;
    log::warn(kLogTarget, "中断操作的恢复步骤失败，下次启动重试: {}", error);
  }

 private:
  FileSystem& fs_;
  bool all_done_ = true;
};

std::optional<fs::path> parent_of(const fs::path& path) {
  return path_parts::parent_of(path);
}

// ---- Ingest -------------------------------------------------------------

// Hides the entity under the plan's incoming name, then deletes it.
void discard_entity(const IngestPlan& plan, Steps& steps) {
  if (!steps.exists(plan.entity)) return;
  steps.rename(plan.entity, plan.move.incoming);
  if (!steps.exists(plan.entity)) steps.remove_all(plan.move.incoming);
}

void complete_ingest(const IngestPlan& plan, Steps& steps) {
  for (const auto& member : plan.members) {
    for (const auto& aside : steps.moved_aside(member)) steps.remove_all(aside);
  }
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
}

void roll_back_ingest(const IngestPlan& plan, Steps& steps) {
  // The other members first: their places hold links to the entity.
  for (const auto& member : plan.members) steps.put_back(member, steps.moved_aside(member));

  // A copy still being made, or an entity being discarded, goes.
  steps.remove_all(plan.move.incoming);
  if (plan.primary_moved) {
    const fs::path& primary = plan.primary;
    const bool kept_aside = steps.exists(plan.move.source_aside);
    // The primary's place holds nothing of its own while its content is in
    // the entity or kept aside: a link (or a copy made in place of one) was
    // placed there.
    if (const auto kind = steps.type(primary);
        kind == fs_seam::FileType::Symlink ||
        (kind == fs_seam::FileType::Directory && kept_aside)) {
      steps.withdraw(primary);
    }
    if (!steps.exists(primary)) {
      if (kept_aside) {
        steps.rename(plan.move.source_aside, primary);
      } else if (steps.exists(plan.entity)) {
        steps.rename(plan.entity, primary);
      } else {
        log::error(kLogTarget, "入库中断后找不到技能内容: {}", primary.string());
      }
    }
    // Back in place: a copy left at the entity (across volumes) is
    // redundant.
    if (steps.type(primary) == fs_seam::FileType::Directory) discard_entity(plan, steps);
  } else {
    discard_entity(plan, steps);
  }
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// ---- Relocation and fork into a space ----------------------------------

// Puts the directory back at the record's place: the source kept aside
// across volumes returns and the complete copy at the target is withdrawn;
// within one volume the target is renamed back.
void roll_back_relocation(const RelocatePlan& plan, Steps& steps) {
  // A copy still being made across volumes.
  steps.remove_all(plan.move.incoming);
  if (steps.exists(plan.move.source_aside)) {
    if (!steps.exists(plan.source)) steps.rename(plan.move.source_aside, plan.source);
    if (steps.exists(plan.source)) steps.withdraw(plan.target);
  } else if (steps.exists(plan.source)) {
    // Not moved yet, or the complete copy stands beside the untouched source.
    steps.withdraw(plan.target);
  } else if (steps.exists(plan.target)) {
    steps.rename(plan.target, plan.source);
  } else {
    log::error(kLogTarget, "迁移中断后找不到库实体内容: {}", plan.source.string());
  }
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// The link deployments of the entity as a cut re-pointing left them: an old
// link moved aside while its replacement was being made returns to an empty
// target, and what else was moved aside or staged there goes.
db::DbResult<void> settle_link_deployments(db::Connection& conn, const std::string& id,
                                           Steps& steps) {
  TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, id));
  for (const auto& row : rows) {
    if (row.mode == model::DeploymentMode::Copy) continue;
    const fs::path target(row.target_path);
    steps.remove_copy_stagings(parent_of(target).value_or(target));
    const auto aside = steps.moved_aside(target);
    if (aside.empty()) continue;
    if (!steps.exists(target)) steps.rename(aside.front(), target);
    for (const auto& entry : steps.moved_aside(target)) steps.remove_all(entry);
  }
  return {};
}

void complete_relocation(db::Connection& conn, const RelocatePlan& plan, Steps& steps,
                         FileSystem& fs) {
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
  if (auto settled = settle_link_deployments(conn, plan.record_id, steps); !settled) {
    steps.failed(settled.error().display());
    return;
  }
  if (auto relinked =
          space_migrate::relink_symlink_deployments(conn, plan.record_id, plan.target, fs);
      !relinked) {
    steps.failed(relinked.error());
  }
}

void roll_back_fork(const ForkPlan& plan, Steps& steps) {
  steps.remove_all(plan.incoming);
  // Checked free before the copy began: what stands there is the copy.
  steps.withdraw(plan.target);
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// ---- Deployment ---------------------------------------------------------

// Whether the skill's row for `target` is committed, by the target as
// planned or with its parent resolved (copies are recorded at the resolved
// path).
db::DbResult<bool> has_row(db::Connection& conn, const std::string& skill_id,
                           const fs::path& target, FileSystem& fs) {
  std::vector<std::string> texts = {sync::portable_path_string(target)};
  const auto parent = parent_of(target);
  const auto name = path_parts::name_of(target);
  if (parent && name) {
    if (auto resolved = fs.canonicalize(*parent)) {
      texts.push_back(sync::portable_path_string(*resolved / *name));
    }
  }
  for (const auto& text : texts) {
    TARNIX_TRY(auto row, lm::load_deployment_by_path(conn, text));
    if (row && row->library_skill_id == skill_id) return true;
  }
  return false;
}

// ---- Replacement ----------------------------------------------------------

// The entries beside `target` whose names start with `prefix` followed by a
// UUID and then, when `name_part` is set, "-" and the target's name (as
// library::deploy::stage_removal writes them), in listing order.
std::vector<fs::path> working_entries(const fs::path& target, std::string_view prefix,
                                      bool name_part, FileSystem& fs) {
  std::vector<fs::path> out;
  const auto parent = parent_of(target);
  auto name = path_parts::name_of(target);
  if (!parent || !name) return out;
  name = utf8::lossy(*name);
  auto entries = fs.list_dir(*parent);
  if (!entries) return out;
  constexpr std::size_t kUuidLength = 36;
  const std::size_t size = prefix.size() + kUuidLength + (name_part ? 1 + name->size() : 0);
  for (const auto& entry : *entries) {
    const std::string_view text = entry.name;
    if (text.size() != size || !text.starts_with(prefix) ||
        !uuid::is_uuid(text.substr(prefix.size(), kUuidLength))) {
      continue;
    }
    if (name_part && (text[prefix.size() + kUuidLength] != '-' ||
                      text.substr(prefix.size() + kUuidLength + 1) != *name)) {
      continue;
    }
    out.push_back(entry.path);
  }
  return out;
}

// Whether the replacement of `planned` committed: a row of its skill at the
// target other than the one that stood there before.
db::DbResult<bool> replaced(db::Connection& conn, const ReplaceTarget& planned) {
  TARNIX_TRY(auto row,
             lm::load_deployment_by_path(conn, sync::portable_path_string(planned.target)));
  return row && row->library_skill_id == planned.library_skill_id &&
         row->id != planned.displaced_id;
}

// ---- Rows ---------------------------------------------------------------

using PendingRow = lm::PendingLibraryOperation;

db::DbResult<void> close_completed(db::Connection& conn, const std::string& id) {
  return lm::update_library_operation(conn, id, "completed", lm::LibraryOperationStatus::Completed,
                                      std::nullopt, std::nullopt);
}

db::DbResult<void> close_failed(db::Connection& conn, const std::string& id,
                                std::string_view text) {
  return lm::update_library_operation(conn, id, "failed", lm::LibraryOperationStatus::Failed,
                                      std::string(text), std::nullopt);
}

// Settles one row; answers whether it was closed.
db::DbResult<bool> settle(db::Connection& conn, const PendingRow& row, FileSystem& fs) {
  Plan plan = read_plan(row.resolution_json);
  Steps steps(fs);

  if (const auto* ingest = std::get_if<IngestPlan>(&plan)) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, ingest->record_id));
    steps.remove_copy_stagings(parent_of(ingest->primary).value_or(ingest->primary));
    for (const auto& member : ingest->members) {
      steps.remove_copy_stagings(parent_of(member).value_or(member));
    }
    if (record) {
      complete_ingest(*ingest, steps);
    } else {
      roll_back_ingest(*ingest, steps);
    }
    if (!steps.all_done()) return false;
    if (!record) {
      TARNIX_CHECK(close_failed(conn, row.id, kRolledBackText));
      return true;
    }
    TARNIX_CHECK(close_completed(conn, row.id));
    TARNIX_CHECK(lm::set_library_operation_skill(conn, row.id, ingest->record_id));
    return true;
  }

  if (const auto* deploy = std::get_if<DeployPlan>(&plan)) {
    bool all_committed = true;
    for (const auto& placement : deploy->placements) {
      const fs::path& target = placement.target;
      steps.remove_copy_stagings(parent_of(target).value_or(target));
      TARNIX_TRY(const bool committed, has_row(conn, deploy->library_skill_id, target, fs));
      const auto aside = steps.moved_aside(target);
      if (committed) {
        for (const auto& entry : aside) steps.remove_all(entry);
        continue;
      }
      all_committed = false;
      if (!aside.empty()) {
        steps.put_back(target, aside);
      } else if (!placement.existed) {
        steps.withdraw(target);
      }
      for (auto it = placement.made_dirs.rbegin(); it != placement.made_dirs.rend(); ++it) {
        steps.remove_if_empty(*it);
      }
    }
    if (!steps.all_done()) return false;
    if (all_committed) {
      TARNIX_CHECK(close_completed(conn, row.id));
    } else {
      TARNIX_CHECK(close_failed(conn, row.id, kRolledBackText));
    }
    return true;
  }

  if (const auto* relocate = std::get_if<RelocatePlan>(&plan)) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, relocate->record_id));
    const bool committed = record && record->rel_path == relocate->new_rel_path;
    // A copy withdrawn by a recovery cut short.
    steps.remove_copy_stagings(parent_of(relocate->target).value_or(relocate->target));
    if (committed) {
      complete_relocation(conn, *relocate, steps, fs);
    } else {
      roll_back_relocation(*relocate, steps);
    }
    if (!steps.all_done()) return false;
    if (!committed) {
      TARNIX_CHECK(close_failed(conn, row.id, kRolledBackText));
    } else if (relocate->fork_follows) {
      TARNIX_CHECK(close_failed(conn, row.id, kInterruptedText));
    } else {
      TARNIX_CHECK(close_completed(conn, row.id));
    }
    return true;
  }

  if (const auto* fork = std::get_if<ForkPlan>(&plan)) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, fork->record_id));
    steps.remove_copy_stagings(parent_of(fork->target).value_or(fork->target));
    if (record) {
      steps.remove_all(fork->incoming);
    } else {
      roll_back_fork(*fork, steps);
    }
    if (!steps.all_done()) return false;
    if (record) {
      TARNIX_CHECK(close_completed(conn, row.id));
    } else {
      TARNIX_CHECK(close_failed(conn, row.id, kRolledBackText));
    }
    return true;
  }

  if (const auto* replace = std::get_if<ReplacePlan>(&plan)) {
    bool all_committed = true;
    for (const auto& planned : replace->targets) {
      const fs::path& target = planned.target;
      steps.remove_copy_stagings(parent_of(target).value_or(target));
      // A new placement not yet renamed into place only ever holds a link
      // or a fresh copy of a library entity.
      for (const auto& entry : working_entries(target, deploy::kRehomeNewPrefix, false, fs)) {
        steps.remove_all(entry);
      }
      TARNIX_TRY(const bool committed, replaced(conn, planned));
      const auto aside = working_entries(target, deploy::kRehomePrefix, true, fs);
      if (committed) {
        for (const auto& entry : aside) steps.remove_all(entry);
        continue;
      }
      all_committed = false;
      if (!aside.empty()) {
        steps.put_back(target, aside);
      } else if (!planned.existed) {
        steps.withdraw(target);
      }
    }
    if (!steps.all_done()) return false;
    if (all_committed) {
      TARNIX_CHECK(close_completed(conn, row.id));
    } else {
      TARNIX_CHECK(close_failed(conn, row.id, kRolledBackText));
    }
    return true;
  }

  TARNIX_CHECK(close_failed(conn, row.id, kInterruptedText));
  return true;
}

}  // namespace

std::string to_json_text(const IngestPlan& plan) {
  Json json = Json::object();
  json["kind"] = "ingest";
  json["recordId"] = plan.record_id;
  json["entity"] = path_json(plan.entity);
  json["primary"] = path_json(plan.primary);
  json["primaryMoved"] = plan.primary_moved;
  json["incoming"] = path_json(plan.move.incoming);
  json["sourceAside"] = path_json(plan.move.source_aside);
  json["createdDirs"] = paths_json(plan.created_dirs);
  json["members"] = paths_json(plan.members);
  return dump(json);
}

std::string to_json_text(const DeployPlan& plan) {
  Json json = Json::object();
  json["kind"] = "deploy";
  json["librarySkillId"] = plan.library_skill_id;
  Json placements = Json::array();
  for (const auto& placement : plan.placements) {
    Json item = Json::object();
    item["target"] = path_json(placement.target);
    item["existed"] = placement.existed;
    item["madeDirs"] = paths_json(placement.made_dirs);
    placements.push_back(std::move(item));
  }
  json["placements"] = std::move(placements);
  return dump(json);
}

std::string to_json_text(const RelocatePlan& plan) {
  Json json = Json::object();
  json["kind"] = "space_relocate";
  json["recordId"] = plan.record_id;
  json["relPath"] = plan.new_rel_path;
  json["source"] = path_json(plan.source);
  json["target"] = path_json(plan.target);
  json["incoming"] = path_json(plan.move.incoming);
  json["sourceAside"] = path_json(plan.move.source_aside);
  json["createdDirs"] = paths_json(plan.created_dirs);
  json["forkFollows"] = plan.fork_follows;
  return dump(json);
}

std::string to_json_text(const ForkPlan& plan) {
  Json json = Json::object();
  json["kind"] = "space_fork";
  json["recordId"] = plan.record_id;
  json["sourceId"] = plan.source_id;
  json["source"] = path_json(plan.source);
  json["target"] = path_json(plan.target);
  json["incoming"] = path_json(plan.incoming);
  json["createdDirs"] = paths_json(plan.created_dirs);
  return dump(json);
}

std::string to_json_text(const ReplacePlan& plan) {
  Json json = Json::object();
  json["kind"] = "replace";
  Json targets = Json::array();
  for (const auto& planned : plan.targets) {
    Json item = Json::object();
    item["target"] = path_json(planned.target);
    item["librarySkillId"] = planned.library_skill_id;
    item["displacedId"] = planned.displaced_id ? Json(*planned.displaced_id) : Json(nullptr);
    item["existed"] = planned.existed;
    targets.push_back(std::move(item));
  }
  json["targets"] = std::move(targets);
  return dump(json);
}

bool has_replace_leftovers(const ReplacePlan& plan, FileSystem& fs) {
  for (const auto& planned : plan.targets) {
    if (!working_entries(planned.target, deploy::kRehomeNewPrefix, false, fs).empty() ||
        !working_entries(planned.target, deploy::kRehomePrefix, true, fs).empty()) {
      return true;
    }
  }
  return false;
}

db::DbResult<void> note_plan(db::Connection& conn, std::string_view operation_id,
                             const std::string& plan_json) {
  return lm::set_library_operation_resolution(conn, operation_id, plan_json);
}

Result<std::size_t> recover_interrupted_operations(db::Connection& conn, FileSystem& fs) {
  auto rows = lm::list_pending_library_operations(conn);
  if (!rows) return Err(rows.error().display());
  std::size_t closed = 0;
  for (const auto& row : *rows) {
    auto settled = settle(conn, row, fs);
    if (!settled) return Err(settled.error().display());
    if (*settled) {
      ++closed;
    } else {
      log::warn(kLogTarget, "中断的库操作未能完全恢复，保留记录供下次启动重试: {}", row.id);
    }
  }
  return closed;
}

}  // namespace tarnix::library::recovery
