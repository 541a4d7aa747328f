/*
 * Settles library operations that were still pending when the application stopped. Before it
 * changes files, an operation stores a JSON plan on its row (to_json_text, then note_plan);
 * recover_interrupted_operations later hands each pending row to settle, which reads the plan
 * back. For a readable plan, settle works out from the database, or for an overwrite from the
 * content on disk, whether the operation took effect, and then finishes or undoes its file steps.
 * One Steps object per row carries out these steps and remembers whether one failed. A row with a
 * failed step stays pending, so the steps have to bear being run again over a half-settled state.
 */
#include "library/recovery.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <variant>

#include "content/manifest.h"
#include "db/local_management.h"
#include "library/placement.h"
#include "library/space_migrate.h"
#include "platform/sha256.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/log.h"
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
  // Text that is valid UTF-8 is stored as a plain string. Other byte sequences become an object
  // with hex digits under "bytes", because dump would replace the invalid bytes and the path read
  // back would name a different file.
  const std::string& bytes = path.native();
  if (utf8::is_valid(bytes)) return bytes;
  return Json{{"bytes", sha256::hex(bytes)}};
}

// Starts from an explicit array, so that an empty list is written as [] and paths_of accepts it. A
// default Json is null, and a plan with no directories would then be refused on reading.
Json paths_json(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& path : paths) out.push_back(path_json(path));
  return out;
}

// Compact text on one line. Invalid UTF-8 inside a string is replaced instead of making dump
// throw, which its default error handler would do; paths avoid the loss through path_json.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Null for a value that is not an object, which includes what a failed parse leaves, and for an
// absent key. A key that is present with JSON null gives a pointer to that null, so readers can
// tell the two apart. The pointer goes into `object` and lives no longer than it.
const Json* field(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type reads the same as an absent key. An empty string is accepted here,
// unlike in path_of.
std::optional<std::string> text_of(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The texts of the array at `key`; none when it is absent. Entries that are
// not texts are passed over.
std::vector<std::string> texts_of(const Json& object, const char* key) {
  std::vector<std::string> out;
  const Json* value = field(object, key);
  // Absent and empty lists read alike, which matches the writers: they leave "libraryHashes" out
  // when there are none.
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Takes a real boolean and nothing else, and keeps false apart from absent, so that a reader can
// either refuse the plan or choose a default.
std::optional<bool> flag_of(const Json& object, const char* key) {
  const Json* value = field(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// The value 0 to 15 of a lower-case hex digit, or -1 for any other character, upper-case A to F
// included.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The reverse of path_json. It takes a pointer so that the result of field can be passed on
// unchecked; null, an empty text and malformed hex all give nothing. For example {"bytes": "2f61"}
// reads as 2*16+15 = 47 and 6*16+1 = 97, the path "/a".
std::optional<fs::path> path_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    std::string text = value->get<std::string>();
    if (text.empty()) return std::nullopt;
    return fs::path(std::move(text));
  }
  auto hex = value->is_object() ? text_of(*value, "bytes") : std::nullopt;
  // An odd number of digits has to be refused here, since the loop reads the digit at i + 1 for
  // every even i.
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

// One unreadable entry refuses the whole list, where texts_of would pass over it: a plan with a
// directory or member silently missing would be settled in part and then closed.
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

// Looks up every value before moving any into the plan, so a missing or mistyped key gives no plan
// at all. The key names must stay the same as in the to_json_text overload for IngestPlan; the
// other readers pair with their writers in the same way.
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

// A malformed placement refuses the plan even when the others are readable, because settle closes
// the row as a whole. An item that is not an object ends up here too, since field answers null for
// it.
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

// "relPath" is the place the record gets when the relocation commits; settle compares it with the
// stored record to tell a committed move from a cut one. source and target are the same two places
// on disk.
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

// There is no name for a source moved aside, unlike in a relocation: a fork copies, so undoing it
// concerns the copy and the directories made for it.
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

// "deploymentId" has to be present. Null means that the library record itself was being removed, a
// text that one deployment was; with the key absent the two could not be told apart, and
// removal_committed would ask the wrong question.
std::optional<RemovalPlan> read_removal(const Json& json) {
  RemovalPlan plan;
  auto skill = text_of(json, "librarySkillId");
  const Json* deployment = field(json, "deploymentId");
  const Json* staged = field(json, "staged");
  if (!skill || deployment == nullptr || staged == nullptr || !staged->is_array()) {
    return std::nullopt;
  }
  plan.library_skill_id = std::move(*skill);
  if (deployment->is_string()) {
    plan.deployment_id = deployment->get<std::string>();
  } else if (!deployment->is_null()) {
    return std::nullopt;
  }
  for (const auto& item : *staged) {
    auto original = path_of(field(item, "original"));
    auto hidden = path_of(field(item, "staged"));
    if (!original || !hidden) return std::nullopt;
    plan.staged.push_back(deploy::StagedPath{std::move(*original), std::move(*hidden)});
  }
  plan.library_hashes = texts_of(json, "libraryHashes");
  return plan;
}

std::optional<EntityPullPlan> read_entity_pull(const Json& json) {
  auto record_id = text_of(json, "recordId");
  auto pulled = text_of(json, "pulledHash");
  auto entity = path_of(field(json, "entity"));
  auto snapshot = path_of(field(json, "snapshot"));
  if (!record_id || !pulled || !entity || !snapshot) return std::nullopt;
  // Written only when true, so an absent key means false. A value that is not a boolean counts as
  // false as well and does not refuse the plan.
  const Json* keep = field(json, "keepSnapshot");
  return EntityPullPlan{std::move(*record_id), std::move(*pulled), std::move(*entity),
                        std::move(*snapshot),
                        keep != nullptr && keep->is_boolean() && keep->get<bool>()};
}

// Carries the place twice: relPath finds the record that holds it in the database, target and
// staged are where the directory is on disk. settle_retire needs both to bring record and
// directory back together.
std::optional<RetirePlan> read_retire(const Json& json) {
  RetirePlan plan;
  auto record_id = text_of(json, "recordId");
  auto rel_path = text_of(json, "relPath");
  auto staged_rel_path = text_of(json, "stagedRelPath");
  auto target = path_of(field(json, "target"));
  auto staged = path_of(field(json, "staged"));
  if (!record_id || !rel_path || !staged_rel_path || !target || !staged) return std::nullopt;
  plan.record_id = std::move(*record_id);
  plan.rel_path = std::move(*rel_path);
  plan.staged_rel_path = std::move(*staged_rel_path);
  plan.target = std::move(*target);
  plan.staged = std::move(*staged);
  return plan;
}

std::optional<OverwritePlan> read_overwrite(const Json& json) {
  OverwritePlan plan;
  auto record_id = text_of(json, "recordId");
  auto target = path_of(field(json, "target"));
  auto staging = path_of(field(json, "staging"));
  auto backup = path_of(field(json, "backup"));
  auto carried = paths_of(field(json, "carried"));
  auto hash = text_of(json, "contentHash");
  if (!record_id || !target || !staging || !backup || !carried || !hash) return std::nullopt;
  plan.record_id = std::move(*record_id);
  plan.target = std::move(*target);
  plan.names = deploy::ReplaceNames{std::move(*staging), std::move(*backup)};
  plan.carried = std::move(*carried);
  plan.content_hash = std::move(*hash);
  // Absent or null means that the library entity itself was overwritten; a text names the deployed
  // copy that was. Any other type refuses the plan, because reading it as absent would settle the
  // entity's record in place of the deployment's row.
  if (const Json* deployment = field(json, "deploymentId");
      deployment != nullptr && !deployment->is_null()) {
    if (!deployment->is_string()) return std::nullopt;
    plan.deployment_id = deployment->get<std::string>();
  }
  plan.keep_backup = flag_of(json, "keepBackup").value_or(false);
  plan.library_hashes = texts_of(json, "libraryHashes");
  return plan;
}

// "displacedId" must be present, as null when no row stood at the target before. replaced needs it
// to tell the new row from the old one.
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

using Plan = std::variant<std::monostate, IngestPlan, DeployPlan, RelocatePlan, ForkPlan,
                          RemovalPlan, EntityPullPlan, RetirePlan, OverwritePlan, ReplacePlan>;

Plan read_plan(const std::optional<std::string>& text) {
  if (!text) return {};
  // Without exceptions, malformed text gives a discarded value. It is not an object, so text_of
  // finds no kind, no branch below matches and the plan comes out empty.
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
  } else if (kind == "removal") {
    if (auto plan = read_removal(json)) return std::move(*plan);
  } else if (kind == "entity_pull") {
    if (auto plan = read_entity_pull(json)) return std::move(*plan);
  } else if (kind == "space_retire") {
    if (auto plan = read_retire(json)) return std::move(*plan);
  } else if (kind == "entity_overwrite") {
    if (auto plan = read_overwrite(json)) return std::move(*plan);
  } else if (kind == "replace") {
    if (auto plan = read_replace(json)) return std::move(*plan);
  }
  // The empty alternative stands for no text, malformed text, a kind not listed above or a plan
  // its reader refused. "target_swap" ends here too; settle and left_for_next_start read it
  // separately with read_target_swap.
  return {};
}

// ---- File steps ---------------------------------------------------------
// An absent entry needs nothing; a step that fails is logged and clears
// all_done(), so that the row is kept for the next start.

class Steps {
 public:
  // Made anew for each row. all_done_ starts true and no step sets it back to true, so one failure
  // keeps the row pending whatever succeeds afterwards. The FileSystem is borrowed and must
  // outlive the object.
  explicit Steps(FileSystem& fs) : fs_(fs) {}

  bool all_done() const { return all_done_; }

  // Looks at the entry itself without following links, so a link reads as Symlink and a dangling
  // one still counts as existing. When the look-up fails, the answer Other keeps callers from
  // renaming content onto a place they could not inspect.
  fs_seam::FileType type(const fs::path& path) {
    auto status = fs_.lstat(path);
    if (!status) {
      failed(status.error());
      return fs_seam::FileType::Other;  // unknown: treated as occupied
    }
    return status->type;
  }
  bool exists(const fs::path& path) { return type(path) != fs_seam::FileType::Missing; }

  // Does not check whether `to` is free. The steps that put content back at its old place look
  // with exists first, and a new one has to do the same: a rename can replace what stands at its
  // destination.
  void rename(const fs::path& from, const fs::path& to) {
    if (auto renamed = fs_.rename(from, to); !renamed) failed(renamed.error());
  }

  // Deletes a working entry (hidden, never visible content).
  void remove_all(const fs::path& path) {
    if (!exists(path)) return;
    if (auto removed = fs_.remove_all(path); !removed) failed(removed.error());
  }

  // Disposes of an old entry moved aside from `original` by an operation
  // that committed: deleted when it is the library's (`library_hashes`,
  // deploy::is_library_content), else moved to the Trash.
  void dispose(const fs::path& entry, const fs::path& original,
               const std::vector<std::string>& library_hashes = {}) {
    if (!exists(entry)) return;
    if (auto disposed = deploy::dispose(deploy::StagedPath{original, entry}, library_hashes, fs_);
        !disposed) {
      failed(disposed.error());
    }
  }

  // Removes an empty directory made by the operation; anything in it keeps
  // it, without that counting as a failure.
  void remove_if_empty(const fs::path& dir) {
    // The type check leaves alone a link or file that has taken the directory's place. The result
    // of remove is dropped, which is how a directory with something in it is kept; a failing
    // look-up inside type still counts as a failed step.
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
    // A fresh UUID keeps the name clear of leftovers from earlier runs, and nothing follows the
    // UUID, because remove_copy_stagings recognises just that form.
    const fs::path hidden = *parent / (std::string(deploy::kCopyPrefix) + uuid::uuid_v4());
    // The visible place is emptied by one rename, so a deletion cut short leaves no half-deleted
    // directory there. If the rename fails, the directory is still whole at `path`; that is why
    // callers look again before they put something in its place.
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
      // Everything after the prefix must be a UUID. ".tarnix-copy-" followed by a UUID matches,
      // while the same name with "-notes" added does not and is kept.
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
    // With nothing moved aside, what stands at the target may be the old entry itself, so it must
    // not be withdrawn.
    if (aside.empty()) return;
    withdraw(target);
    // withdraw can fail and leave the place occupied; the old entry then stays aside and the row
    // stays pending. When several entries are aside, the first in name order returns and the
    // others are left where they are.
    if (!exists(target)) rename(aside.front(), target);
  }

  // Public because settling also calls helpers that do not go through this class, such as
  // carry_entries and relink_symlink_deployments; their errors have to keep the row pending too.
  void failed(const std::string& error) {
    all_done_ = false;
    log::warn(kLogTarget, "中断操作的恢复步骤失败，下次启动重试: {}", error);
  }

 private:
  FileSystem& fs_;
  bool all_done_ = true;
};

// Empty for a path without a parent. Callers that sweep copy stagings then fall back to the path
// itself.
std::optional<fs::path> parent_of(const fs::path& path) {
  return path_parts::parent_of(path);
}

// ---- Ingest -------------------------------------------------------------

// Hides the entity under the plan's incoming name, then deletes it.
void discard_entity(const IngestPlan& plan, Steps& steps) {
  if (!steps.exists(plan.entity)) return;
  // The rename comes before the deletion, so that a deletion cut short leaves its remains under
  // the incoming name. The next run of roll_back_ingest clears that name before it looks at the
  // entity.
  steps.rename(plan.entity, plan.move.incoming);
  // Looks again instead of assuming that the rename worked: if the entity is still in its place,
  // nothing is deleted in this run.
  if (!steps.exists(plan.entity)) steps.remove_all(plan.move.incoming);
}

// Runs once the record is in the database: the entity stays, and what the ingest had set aside or
// was still copying is cleared away.
void complete_ingest(const IngestPlan& plan, Steps& steps) {
  // The members held the entity's content; what else they held goes to the
  // Trash.
  std::vector<std::string> library_hashes;
  // Hashes the entity as it stands on disk now. If no manifest can be built the list stays empty,
  // so no member's old entry is recognised as the library's content.
  if (auto manifest = content::build_manifest(plan.entity)) {
    library_hashes.push_back(std::move(manifest->content_hash));
  }
  for (const auto& member : plan.members) {
    for (const auto& aside : steps.moved_aside(member)) {
      steps.dispose(aside, member, library_hashes);
    }
  }
  // Deleted outright, unlike the members' entries above: the primary's content is what the
  // committed entity holds, whereas a member may have held something else.
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
}

// Runs when the record was not committed, and returns the content to the primary. Across volumes
// the source is still aside: a link at the primary is withdrawn, the source renamed back, and the
// entity, a second copy, discarded. Within one volume nothing is aside: the link is withdrawn and
// the entity itself is renamed back, after which discard_entity finds nothing to do.
void roll_back_ingest(const IngestPlan& plan, Steps& steps) {
  // The other members first: their places hold links to the entity.
  for (const auto& member : plan.members) steps.put_back(member, steps.moved_aside(member));

  // A copy still being made, or an entity being discarded, goes.
  steps.remove_all(plan.move.incoming);
  if (plan.primary_moved) {
    const fs::path& primary = plan.primary;
    // Decides what a directory at the primary means. With the source kept aside it is a copy
    // placed later and may go; with nothing aside it is the original, not yet moved, and must
    // stay.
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
        // Here the entity is the one place left that holds the content, so it is moved and not
        // deleted.
        steps.rename(plan.entity, primary);
      } else {
        log::error(kLogTarget, "入库中断后找不到技能内容: {}", primary.string());
      }
    }
    // Back in place: a copy left at the entity (across volumes) is
    // redundant.
    if (steps.type(primary) == fs_seam::FileType::Directory) discard_entity(plan, steps);
  } else {
    // The plan says that the primary stayed where it was, so it is left untouched and just the
    // entity goes.
    discard_entity(plan, steps);
  }
  // Goes through the list in its stored order. A parent listed before its child would still hold
  // the child when its turn came and would be kept, so nested directories have to be listed
  // innermost first.
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// ---- Relocation and fork into a space ----------------------------------

// Puts the directory back at the record's place: the source kept aside
// across volumes returns and the complete copy at the target is withdrawn;
// within one volume the target is renamed back.
void roll_back_relocation(const RelocatePlan& plan, Steps& steps) {
  // A copy still being made across volumes.
  steps.remove_all(plan.move.incoming);
  // A source still aside means that the move went across volumes and got as far as a complete copy
  // at the target. It is checked first, because the source's own place can be empty in this state
  // as well as after a rename within one volume.
  if (steps.exists(plan.move.source_aside)) {
    if (!steps.exists(plan.source)) steps.rename(plan.move.source_aside, plan.source);
    // The copy at the target goes only once the source is seen back in place. If the rename above
    // failed, both copies are kept for the next run.
    if (steps.exists(plan.source)) steps.withdraw(plan.target);
  } else if (steps.exists(plan.source)) {
    // Not moved yet, or the complete copy stands beside the untouched source.
    steps.withdraw(plan.target);
  } else if (steps.exists(plan.target)) {
    // Neither the source nor an aside entry exists, so the target holds the content and is moved
    // back instead of withdrawn.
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
    // Copies hold content of their own and do not point at the entity's directory, so a change of
    // its place leaves them as they are.
    if (row.mode == model::DeploymentMode::Copy) continue;
    const fs::path target(row.target_path);
    steps.remove_copy_stagings(parent_of(target).value_or(target));
    const auto aside = steps.moved_aside(target);
    if (aside.empty()) continue;
    // The old link still points to the entity's former place; putting it back gives
    // relink_symlink_deployments, which runs next, a link at every such target again.
    if (!steps.exists(target)) steps.rename(aside.front(), target);
    for (const auto& entry : steps.moved_aside(target)) steps.remove_all(entry);
  }
  return {};
}

// Runs once the record carries the new relative path. The leftovers of the move go first, then
// link deployments cut in the middle of re-pointing are tidied, and last the links are pointed at
// the new directory; the tidying has to come before the re-pointing, since it clears what an
// earlier attempt left beside the targets.
void complete_relocation(db::Connection& conn, const RelocatePlan& plan, Steps& steps,
                         FileSystem& fs) {
  steps.remove_all(plan.move.source_aside);
  steps.remove_all(plan.move.incoming);
  // A database error is turned into a failed step here, so this row stays pending and the rows
  // after it are still settled. An error returned from settle would end the whole run.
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
  // The copy still being made under its hidden name; the source of the fork is not touched.
  steps.remove_all(plan.incoming);
  // Checked free before the copy began: what stands there is the copy.
  steps.withdraw(plan.target);
  for (const auto& dir : plan.created_dirs) steps.remove_if_empty(dir);
}

// ---- Retired leftover and content overwrite ----------------------------

// Settles a retire; answers whether the landing that took the place stands.
db::DbResult<bool> settle_retire(db::Connection& conn, const RetirePlan& plan, Steps& steps) {
  // Whoever holds the relative path now decides the outcome. Another record there means that the
  // landing committed; the retired record there, or none at all, means that it did not.
  TARNIX_TRY(auto holder, lm::load_library_skill_by_rel_path(conn, plan.rel_path));
  TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.record_id));
  if (holder && holder->id != plan.record_id) {
    // The record goes before its staged directory: if the database refuses, the function returns
    // with the directory still on disk. A record already deleted by an earlier run is passed over.
    if (record) TARNIX_CHECK(lm::delete_library_skill(conn, plan.record_id));
    steps.remove_all(plan.staged);
    return true;
  }
  if (steps.exists(plan.staged)) {
    if (steps.exists(plan.target)) {
      // An occupied target is neither overwritten nor cleared. It counts as a failed step, so the
      // staged directory and the pending row both stay until the place is free.
      steps.failed("目标仍被占用，无法放回残留实体: " + plan.target.string());
    } else {
      steps.rename(plan.staged, plan.target);
    }
  }
  // The record follows its directory back.
  if (steps.all_done() && record && !holder) {
    // Reached only with no record at the path. If the retired record is itself the holder, its
    // path had not been changed and needs no update. Requiring all_done keeps the record from
    // pointing at a place its directory has not returned to.
    TARNIX_CHECK(
        lm::set_library_skill_rel_path_keeping_updated_at(conn, plan.record_id, plan.rel_path));
  }
  // Not landed. Together with all_done this closes the row as rolled back.
  return false;
}

// Settles an overwrite; answers whether the new content stands.
db::DbResult<bool> settle_overwrite(db::Connection& conn, const OverwritePlan& plan, Steps& steps,
                                    FileSystem& fs) {
  // First brings the files to one of two states, the old directory back at the target or the new
  // one in place with the old content handled. The hash of what then stands at the target answers
  // which of the two it is.
  const fs::path& backup = plan.names.backup;
  if (!steps.exists(plan.target)) {
    // The cut came between moving the old directory away and renaming the staging directory in, so
    // the old content returns.
    if (steps.exists(backup)) {
      steps.rename(backup, plan.target);
    } else if (!plan.deployment_id) {
      // (A copy may have had no directory before its overwrite.)
      log::error(kLogTarget, "覆盖中断后找不到库实体内容: {}", plan.target.string());
    }
  } else if (steps.exists(backup)) {
    // The new content stands (the staging directory is renamed onto the
    // target only once complete): what the old directory held outside its
    // manifest follows it, then the old directory goes, or stays for the
    // user.
    std::vector<fs::path> left;
    // Entries carried over before the cut are no longer in the backup and must not be asked for
    // again. With ".git" and "notes" planned and ".git" already moved, just "notes" is left to
    // carry.
    for (const auto& rel : plan.carried) {
      if (steps.exists(backup / rel)) left.push_back(rel);
    }
    std::vector<deploy::StagedPath> moved;
    if (auto carried = deploy::carry_entries(backup, plan.target, left, moved, fs); !carried) {
      // The backup stays, because it may still hold entries that have not been carried over.
      steps.failed(carried.error());
    } else if (plan.keep_backup) {
      // The old copy stays for the user.
    } else if (!plan.library_hashes.empty()) {
      // With hashes known, dispose decides between deleting the old directory and moving it to the
      // Trash. With none in the plan, the branch below deletes it directly.
      steps.dispose(backup, plan.target, plan.library_hashes);
    } else {
      steps.remove_all(backup);
    }
  }
  // Goes in every case: if it still exists it was not renamed onto the target, so it is not the
  // content in use.
  steps.remove_all(plan.names.staging);
  // Rows are not touched unless the files are settled. After a failed step the false has no effect
  // on the row's outcome, since close_settled checks all_done first and keeps the row.
  if (!steps.all_done() || !steps.exists(plan.target)) return false;

  // Compares with the planned hash instead of trusting which branch ran: an old directory put back
  // above has its old hash, so the answer is false and the row closes as rolled back.
  auto manifest = content::build_manifest(plan.target);
  if (!manifest || manifest->content_hash != plan.content_hash) return false;
  if (plan.deployment_id) {
    TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, plan.record_id));
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&plan](const auto& r) { return r.id == *plan.deployment_id; });
    // Written only when hash or status differ, so a commit that had already updated the row is not
    // written a second time. A row that no longer exists needs nothing, and the new content still
    // counts as standing.
    if (row != rows.end() && (row->deployed_hash != plan.content_hash ||
                              row->health_status != model::DeploymentStatus::Ok)) {
      TARNIX_CHECK(lm::update_deployment_status(conn, row->id, model::DeploymentStatus::Ok,
                                                plan.content_hash, std::nullopt));
    }
    return true;
  }
  TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.record_id));
  // A record that already has the planned hash was updated before the cut. Otherwise hash and
  // manifest text are stored together, both taken from the directory just read.
  if (record && record->content_hash != plan.content_hash) {
    auto manifest_json = manifest->to_json_text();
    if (manifest_json) {
      TARNIX_CHECK(lm::set_library_skill_content_hash(conn, plan.record_id, manifest->content_hash,
                                                      *manifest_json));
    }
  }
  return true;
}

// ---- Deployment ---------------------------------------------------------

// Whether the skill's row for `target` is committed, by the target as
// planned or with its parent resolved (copies are recorded at the resolved
// path).
db::DbResult<bool> has_row(db::Connection& conn, const std::string& skill_id,
                           const fs::path& target, FileSystem& fs) {
  // Tries two spellings of the target. With /home/u/link leading to /data, the target
  // /home/u/link/x is looked up as itself and as /data/x.
  std::vector<std::string> texts = {content::portable_path_string(target)};
  const auto parent = parent_of(target);
  const auto name = path_parts::name_of(target);
  if (parent && name) {
    // Resolves the parent and not the target, because the target may be a link to the entity and
    // would resolve to the library's own directory. If the parent cannot be resolved, the planned
    // spelling is the only one tried.
    if (auto resolved = fs.canonicalize(*parent)) {
      texts.push_back(content::portable_path_string(*resolved / *name));
    }
  }
  for (const auto& text : texts) {
    TARNIX_TRY(auto row, lm::load_deployment_by_path(conn, text));
    // A row of another skill at the same path is not evidence that this deployment committed.
    if (row && row->library_skill_id == skill_id) return true;
  }
  return false;
}

// ---- Removal -------------------------------------------------------------

// Whether the removal committed: its deployment row, or without one its
// library record, is gone.
db::DbResult<bool> removal_committed(db::Connection& conn, const RemovalPlan& plan) {
  if (!plan.deployment_id) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, plan.library_skill_id));
    return !record.has_value();
  }
  TARNIX_TRY(auto rows, lm::load_deployments_by_library(conn, plan.library_skill_id));
  // True for an empty list as well, which is what remains when the skill has no deployment rows
  // left.
  return std::none_of(rows.begin(), rows.end(), [&](const model::DeploymentRecord& row) {
    return row.id == *plan.deployment_id;
  });
}

// Puts every staged entry still there back at its place, newest first.
void roll_back_removal(const RemovalPlan& plan, Steps& steps) {
  // Undoes the staging in reverse order, so an entry that was moved later is back before those
  // moved ahead of it.
  for (auto it = plan.staged.rbegin(); it != plan.staged.rend(); ++it) {
    if (!steps.exists(it->staged)) continue;
    // Unlike the occupied place in settle_retire, this is logged without counting as a failed
    // step: the row can close, and the hidden entry stays on disk for the user to find by the
    // logged path.
    if (steps.exists(it->original)) {
      log::error(kLogTarget, "移除中断后原位置已被占用，保留隐藏备份: {}", it->staged.string());
      continue;
    }
    steps.rename(it->staged, it->original);
  }
}

// ---- Replacement ----------------------------------------------------------

// The entries beside `target` whose names start with `prefix` followed by a
// UUID and then, when `name_part` is set, "-" and the target's name (as
// library::deploy::stage_removal writes them), in listing order.
std::vector<fs::path> working_entries(const fs::path& target, std::string_view prefix,
                                      bool name_part, FileSystem& fs) {
  // A target without a parent or a name, or a directory that cannot be listed, gives an empty list
  // and no error, so callers treat it as having no leftovers.
  std::vector<fs::path> out;
  const auto parent = parent_of(target);
  auto name = path_parts::name_of(target);
  if (!parent || !name) return out;
  // Brings the name into the form in which stage_removal wrote it; a name with invalid UTF-8 would
  // otherwise not match its own entry.
  name = utf8::lossy(*name);
  auto entries = fs.list_dir(*parent);
  if (!entries) return out;
  constexpr std::size_t kUuidLength = 36;
  // The exact length a matching name must have. For a target named "pdf" that is the prefix plus
  // 36 + 1 + 3 = 40 characters with the name part, and the prefix plus 36 without it.
  const std::size_t size = prefix.size() + kUuidLength + (name_part ? 1 + name->size() : 0);
  for (const auto& entry : *entries) {
    const std::string_view text = entry.name;
    // The length is compared first; it is what keeps the positions used here and below inside the
    // text. It also keeps out names with anything after the UUID when no name part is asked for.
    if (text.size() != size || !text.starts_with(prefix) ||
        !uuid::is_uuid(text.substr(prefix.size(), kUuidLength))) {
      continue;
    }
    // Ties the entry to this target, since several targets in one directory can have old entries
    // beside them under the same prefix.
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
             lm::load_deployment_by_path(conn, content::portable_path_string(planned.target)));
  // The skill alone is not enough, as the old row may have belonged to the same skill: with "a"
  // displaced, a row "a" means not yet replaced and a row "b" means replaced. Without a displaced
  // row, displaced_id is empty and compares unequal to any id.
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

// ---- Target swap ------------------------------------------------------

std::optional<TargetSwapPlan> read_target_swap(const std::optional<std::string>& text) {
  // Kept out of the Plan variant and tried separately. Like the other readers, it answers nothing
  // for another kind or for a plan with a required key missing.
  if (!text) return std::nullopt;
  const Json json = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (text_of(json, "kind") != "target_swap") return std::nullopt;
  TargetSwapPlan plan;
  auto skill = text_of(json, "librarySkillId");
  auto deployment = text_of(json, "deploymentId");
  auto target = path_of(field(json, "target"));
  const Json* aside = field(json, "aside");
  auto keep = flag_of(json, "keepAside");
  auto before = text_of(json, "rowBefore");
  if (!skill || !deployment || !target || aside == nullptr || !keep || !before) {
    return std::nullopt;
  }
  // Null says that nothing stood at the target. A value that is present but unreadable must refuse
  // the plan: taken as null, it would make settle_target_swap withdraw the target as the
  // operation's own work.
  if (!aside->is_null()) {
    plan.aside = path_of(aside);
    if (!plan.aside) return std::nullopt;
  }
  plan.library_skill_id = std::move(*skill);
  plan.deployment_id = std::move(*deployment);
  plan.target = std::move(*target);
  plan.keep_aside = *keep;
  plan.row_before = std::move(*before);
  plan.library_hashes = texts_of(json, "libraryHashes");
  return plan;
}

// Closes row `id` once every file step of settling it succeeded: "completed"
// when its operation had committed, else "failed" with kRolledBackText.
// Answers false, the row kept pending for the next start, when a step failed.
db::DbResult<bool> close_settled(db::Connection& conn, const std::string& id, bool committed,
                                 const Steps& steps) {
  if (!steps.all_done()) return false;
  if (committed) {
    TARNIX_CHECK(close_completed(conn, id));
  } else {
    TARNIX_CHECK(close_failed(conn, id, kRolledBackText));
  }
  return true;
}

// Whether the swap's row update committed: its row no longer reads as before.
db::DbResult<bool> swap_committed(db::Connection& conn, const TargetSwapPlan& plan) {
  TARNIX_TRY(const auto rows, lm::load_deployments_by_library(conn, plan.library_skill_id));
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&plan](const auto& r) { return r.id == plan.deployment_id; });
  // Compares whole texts, so the stored rowBefore must come from the same deployment_row_state. A
  // row that is gone counts as not committed.
  return row != rows.end() && deployment_row_state(*row) != plan.row_before;
}

db::DbResult<bool> settle_target_swap(db::Connection& conn, const std::string& id,
                                      const TargetSwapPlan& plan, Steps& steps) {
  // Asked before any file is changed: an error from the database then returns with the target and
  // the aside entry as they were found.
  TARNIX_TRY(const bool committed, swap_committed(conn, plan));
  steps.remove_copy_stagings(parent_of(plan.target).value_or(plan.target));
  if (committed) {
    // With keep_aside set, the old entry stays beside the target; the row still closes as
    // completed.
    if (plan.aside && !plan.keep_aside) {
      steps.dispose(*plan.aside, plan.target, plan.library_hashes);
    }
  } else if (!plan.aside) {
    // Nothing stood there: what stands now was made by the operation.
    steps.withdraw(plan.target);
  } else if (steps.exists(*plan.aside)) {
    // The old entry is aside, so what stands at the target came from the swap and makes way for
    // it. Had the aside entry been absent, the target would be left alone: the old entry was not
    // moved yet or is back already.
    steps.withdraw(plan.target);
    if (!steps.exists(plan.target)) steps.rename(*plan.aside, plan.target);
  }
  return close_settled(conn, id, committed, steps);
}

// Settles one row; answers whether it was closed.
db::DbResult<bool> settle(db::Connection& conn, const PendingRow& row, FileSystem& fs) {
  // Each branch follows the same path: ask whether the operation committed, sweep staging copies
  // where its kind can leave them, finish or undo, and close the row last. Closing it earlier
  // would lose the plan's second chance if a file step failed.
  Plan plan = read_plan(row.resolution_json);
  Steps steps(fs);

  if (const auto* ingest = std::get_if<IngestPlan>(&plan)) {
    // The record is written by the ingest's commit, so its presence alone chooses between
    // finishing and undoing.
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
    // Done for a committed ingest only; after a rollback there is no record for the operation row
    // to refer to.
    TARNIX_CHECK(lm::set_library_operation_skill(conn, row.id, ingest->record_id));
    return true;
  }

  if (const auto* deploy = std::get_if<DeployPlan>(&plan)) {
    // Placements are settled one by one. If two of three rows committed, those two stay deployed
    // and only the third is undone, yet the operation's row closes as rolled back.
    bool all_committed = true;
    // An old target holding just the entity's content is the library's;
    // anything else moved aside goes to the Trash.
    std::vector<std::string> library_hashes;
    TARNIX_TRY(const auto record, lm::load_library_skill(conn, deploy->library_skill_id));
    // Without a record the list stays empty, and no old target is recognised as the library's
    // content.
    if (record) library_hashes.push_back(record->content_hash);
    for (const auto& placement : deploy->placements) {
      const fs::path& target = placement.target;
      steps.remove_copy_stagings(parent_of(target).value_or(target));
      TARNIX_TRY(const bool committed, has_row(conn, deploy->library_skill_id, target, fs));
      const auto aside = steps.moved_aside(target);
      if (committed) {
        for (const auto& entry : aside) steps.dispose(entry, target, library_hashes);
        continue;
      }
      all_committed = false;
      // An old entry aside returns. With nothing aside and nothing there before, what stands at
      // the target is the deployment's own and is withdrawn. With nothing aside although something
      // existed, the old target was not moved yet and is left alone.
      if (!aside.empty()) {
        steps.put_back(target, aside);
      } else if (!placement.existed) {
        steps.withdraw(target);
      }
      // Walks backwards, in contrast to the created_dirs loops: an inner directory listed after
      // its parent has to go first, or the parent would not be empty.
      for (auto it = placement.made_dirs.rbegin(); it != placement.made_dirs.rend(); ++it) {
        steps.remove_if_empty(*it);
      }
    }
    return close_settled(conn, row.id, all_committed, steps);
  }

  if (const auto* relocate = std::get_if<RelocatePlan>(&plan)) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, relocate->record_id));
    // The record exists before and after a relocation, so its presence proves nothing here; the
    // new relative path is what the commit writes.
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
      // The relocation stands, but the fork that was to follow it did not run, so the row closes
      // as interrupted instead of completed.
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
      // The committed fork is in place at its target; a copy under the incoming name is all that
      // may be left over.
      steps.remove_all(fork->incoming);
    } else {
      roll_back_fork(*fork, steps);
    }
    return close_settled(conn, row.id, record.has_value(), steps);
  }

  if (const auto* removal = std::get_if<RemovalPlan>(&plan)) {
    TARNIX_TRY(const bool committed, removal_committed(conn, *removal));
    if (committed) {
      // What is not the library's goes to the Trash.
      for (const auto& entry : removal->staged) {
        steps.dispose(entry.staged, entry.original, removal->library_hashes);
      }
    } else {
      roll_back_removal(*removal, steps);
    }
    return close_settled(conn, row.id, committed, steps);
  }

  if (const auto* retire = std::get_if<RetirePlan>(&plan)) {
    TARNIX_TRY(const bool committed, settle_retire(conn, *retire, steps));
    return close_settled(conn, row.id, committed, steps);
  }

  if (const auto* pull = std::get_if<EntityPullPlan>(&plan)) {
    TARNIX_TRY(auto record, lm::load_library_skill(conn, pull->record_id));
    bool committed = record && record->content_hash == pull->pulled_hash;
    if (pull->keep_snapshot) {
      // The commit recorded the snapshot: a hash alone cannot tell an update
      // to the same content from one that never ran.
      TARNIX_TRY(committed,
                 lm::download_snapshot_recorded(conn, utf8::lossy(pull->snapshot.native())));
      // A recorded snapshot without a library record does not count as a committed pull.
      committed = committed && record.has_value();
    }
    // An installed copy withdrawn by a recovery cut short.
    steps.remove_copy_stagings(parent_of(pull->entity).value_or(pull->entity));
    if (committed && pull->keep_snapshot) {
      // The snapshot is the download snapshot the commit recorded.
    } else if (committed && steps.exists(pull->snapshot) && steps.exists(pull->entity)) {
      // What the old entity held outside its manifest follows the new
      // content before the snapshot goes.
      auto outside = deploy::entries_outside_manifest(pull->snapshot, fs);
      std::vector<deploy::StagedPath> moved;
      // When the entries outside the manifest cannot be listed, the snapshot stays, because it may
      // hold files that the new content lacks.
      if (!outside) {
        steps.failed(outside.error());
      } else if (auto carried =
                     deploy::carry_entries(pull->snapshot, pull->entity, *outside, moved, fs);
                 !carried) {
        steps.failed(carried.error());
      } else {
        // Deleted after the carrying succeeded, as until then it can be the only place that holds
        // those entries.
        steps.remove_all(pull->snapshot);
      }
    } else if (committed) {
      steps.remove_all(pull->snapshot);
    } else if (steps.exists(pull->snapshot)) {
      // The entity's own content is in the snapshot: whatever stands at the
      // entity was installed by the pull.
      steps.withdraw(pull->entity);
      // If withdraw could not clear the place, the old content stays in the snapshot and the row
      // stays pending. With no snapshot at all, neither line runs and the entity is left as it
      // stands.
      if (!steps.exists(pull->entity)) steps.rename(pull->snapshot, pull->entity);
    }
    return close_settled(conn, row.id, committed, steps);
  }

  if (const auto* overwrite = std::get_if<OverwritePlan>(&plan)) {
    TARNIX_TRY(const bool committed, settle_overwrite(conn, *overwrite, steps, fs));
    return close_settled(conn, row.id, committed, steps);
  }

  if (const auto* replace = std::get_if<ReplacePlan>(&plan)) {
    // As with deployments, each target is judged by itself: those whose new row committed are
    // finished, the others undone, and a single uncommitted one makes the row close as rolled
    // back.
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
      // Matches the name part, so old entries of other targets in the same directory are not
      // mistaken for this one's. New placements carry no target name and are cleared above by
      // prefix and UUID alone.
      const auto aside = working_entries(target, deploy::kRehomePrefix, true, fs);
      if (committed) {
        for (const auto& entry : aside) steps.remove_all(entry);
        continue;
      }
      all_committed = false;
      // The same choice as for a deployment: put the old entry back, else withdraw what was placed
      // where nothing stood, else leave an old target that was not moved yet.
      if (!aside.empty()) {
        steps.put_back(target, aside);
      } else if (!planned.existed) {
        steps.withdraw(target);
      }
    }
    return close_settled(conn, row.id, all_committed, steps);
  }

  // read_plan does not know this kind and gave the empty alternative, so the text is parsed once
  // more here.
  if (auto swap = read_target_swap(row.resolution_json)) {
    return settle_target_swap(conn, row.id, *swap, steps);
  }

  // Without a readable plan nothing is known about the files, so none are touched. The row still
  // closes, or it would come back at every start.
  TARNIX_CHECK(close_failed(conn, row.id, kInterruptedText));
  return true;
}

}  // namespace

// The keys and the kind are a stored format: the text is read back in a later run, so a renamed
// key makes plans already stored unreadable, and settle would close their rows as interrupted
// without settling the files.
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

// The order of made_dirs is kept in the text and matters, because recovery removes these
// directories from last to first.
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

// The kind text is what read_plan chooses the reader by, and it is not the name of the plan type:
// a RelocatePlan is stored as "space_relocate".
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

std::string to_json_text(const RemovalPlan& plan) {
  Json json = Json::object();
  json["kind"] = "removal";
  json["librarySkillId"] = plan.library_skill_id;
  // Null is written out instead of leaving the key away, since read_removal refuses a plan without
  // it.
  json["deploymentId"] = plan.deployment_id ? Json(*plan.deployment_id) : Json(nullptr);
  Json staged = Json::array();
  for (const auto& entry : plan.staged) {
    Json item = Json::object();
    item["original"] = path_json(entry.original);
    item["staged"] = path_json(entry.staged);
    staged.push_back(std::move(item));
  }
  json["staged"] = std::move(staged);
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
  return dump(json);
}

std::string to_json_text(const EntityPullPlan& plan) {
  Json json = Json::object();
  json["kind"] = "entity_pull";
  json["recordId"] = plan.record_id;
  json["pulledHash"] = plan.pulled_hash;
  json["entity"] = path_json(plan.entity);
  json["snapshot"] = path_json(plan.snapshot);
  // Left out when false; read_entity_pull takes the absent key as false.
  if (plan.keep_snapshot) json["keepSnapshot"] = true;
  return dump(json);
}

// One text for the parts of a row that an update changes, to be compared as a whole by
// swap_committed. The two timestamps are included, so a swap that leaves mode, hash and status the
// same is still seen as long as its update moves one of them. A missing optional is written as
// null and so differs from an empty text. Changing the order or the set of values would make every
// stored rowBefore look committed.
std::string deployment_row_state(const model::DeploymentRecord& row) {
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  return dump(Json::array({std::string(row.mode.as_str()), row.deployed_hash,
                           std::string(row.health_status.as_str()), optional(row.fallback_reason),
                           optional(row.last_error), row.last_checked_at, row.updated_at}));
}

std::string to_json_text(const TargetSwapPlan& plan) {
  Json json = Json::object();
  json["kind"] = "target_swap";
  json["librarySkillId"] = plan.library_skill_id;
  json["deploymentId"] = plan.deployment_id;
  json["target"] = path_json(plan.target);
  // Null records that nothing stood at the target; on an uncommitted swap, recovery then withdraws
  // whatever it finds there.
  json["aside"] = plan.aside ? path_json(*plan.aside) : Json(nullptr);
  json["keepAside"] = plan.keep_aside;
  // Stored as text inside the text, not as a nested array, so that it comes back exactly as
  // deployment_row_state produced it.
  json["rowBefore"] = plan.row_before;
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
  return dump(json);
}

std::string to_json_text(const RetirePlan& plan) {
  Json json = Json::object();
  json["kind"] = "space_retire";
  json["recordId"] = plan.record_id;
  json["relPath"] = plan.rel_path;
  json["stagedRelPath"] = plan.staged_rel_path;
  json["target"] = path_json(plan.target);
  json["staged"] = path_json(plan.staged);
  return dump(json);
}

std::string to_json_text(const OverwritePlan& plan) {
  Json json = Json::object();
  json["kind"] = "entity_overwrite";
  json["recordId"] = plan.record_id;
  json["target"] = path_json(plan.target);
  json["staging"] = path_json(plan.names.staging);
  json["backup"] = path_json(plan.names.backup);
  json["carried"] = paths_json(plan.carried);
  json["contentHash"] = plan.content_hash;
  // The optional keys are written only when they say something; read_overwrite takes their absence
  // as an entity overwrite, a backup not to be kept and no known hashes.
  if (plan.deployment_id) json["deploymentId"] = *plan.deployment_id;
  if (plan.keep_backup) json["keepBackup"] = true;
  if (!plan.library_hashes.empty()) json["libraryHashes"] = plan.library_hashes;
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
    // Null when no row was displaced. The key itself must be present for read_replace.
    item["displacedId"] = planned.displaced_id ? Json(*planned.displaced_id) : Json(nullptr);
    item["existed"] = planned.existed;
    targets.push_back(std::move(item));
  }
  json["targets"] = std::move(targets);
  return dump(json);
}

// Goes by the names on disk alone, without asking the database whether the replacement committed.
// A directory that cannot be listed counts as having no leftovers.
bool has_replace_leftovers(const ReplacePlan& plan, FileSystem& fs) {
  for (const auto& planned : plan.targets) {
    if (!working_entries(planned.target, deploy::kRehomeNewPrefix, false, fs).empty() ||
        !working_entries(planned.target, deploy::kRehomePrefix, true, fs).empty()) {
      return true;
    }
  }
  return false;
}

db::DbResult<bool> left_for_next_start(db::Connection& conn, std::string_view operation_id,
                                       FileSystem& fs) {
  // A failed look-up counts as absent here, the opposite of Steps::exists: this function reports
  // and moves nothing, so there is no place to protect.
  const auto exists = [&fs](const fs::path& path) {
    auto status = fs.lstat(path);
    return status && status->exists();
  };
  TARNIX_TRY(const auto rows, lm::list_pending_library_operations(conn));
  for (const auto& row : rows) {
    // An operation whose row is no longer pending finds no match, and the answer is false.
    if (row.id != operation_id) continue;
    if (const auto swap = read_target_swap(row.resolution_json)) {
      // Nothing was moved aside, or it is meant to stay, so there is no old entry left to dispose
      // of.
      if (!swap->aside || swap->keep_aside) return false;
      TARNIX_TRY(const bool committed, swap_committed(conn, *swap));
      return committed && exists(*swap->aside);
    }
    const Plan plan = read_plan(row.resolution_json);
    if (const auto* removal = std::get_if<RemovalPlan>(&plan)) {
      TARNIX_TRY(const bool committed, removal_committed(conn, *removal));
      // True only for a committed removal with at least one entry still at its hidden place, which
      // is what settle would dispose of. An uncommitted one answers false even with entries
      // staged.
      return committed && std::any_of(removal->staged.begin(), removal->staged.end(),
                                      [&](const auto& entry) { return exists(entry.staged); });
    }
    return false;
  }
  return false;
}

// Has to be stored before the file changes it describes: settle closes a row without a plan as
// interrupted and leaves the files as they are.
db::DbResult<void> note_plan(db::Connection& conn, std::string_view operation_id,
                             const std::string& plan_json) {
  return lm::set_library_operation_resolution(conn, operation_id, plan_json);
}

// The number returned counts closed rows, rolled back and interrupted ones included, not just
// completed operations. A row with a failed file step is logged and the run goes on to the next.
Result<std::size_t> recover_interrupted_operations(db::Connection& conn, FileSystem& fs) {
  auto rows = lm::list_pending_library_operations(conn);
  if (!rows) return Err(rows.error().display());
  std::size_t closed = 0;
  for (const auto& row : *rows) {
    auto settled = settle(conn, row, fs);
    // A database error ends the run at once. Rows closed before it stay closed, the others remain
    // pending, and the count is not reported.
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
