/*
 * Settles a replacement of several deployments, judging each target on its own by the row now at
 * its path. The plan does not hold the hidden names used during the work, so working_entries finds
 * them again by listing the directory beside each target. Unfinished new placements go first; then
 * the old target is either disposed of or put back. has_replace_leftovers uses the same search to
 * tell whether anything is left to settle.
 */
#include "library/recovery/replace_plan.h"

#include "db/local_management/deployments.h"
#include "library/deploy/mechanics.h"
#include "library/recovery/plan_json.h"
#include "library/recovery/plan_kind.h"
#include "records/path_parts.h"
#include "records/portable_path.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace tarnix::library::recovery {

template <>
struct plan_json::Stored<ReplaceTarget> {
  static Result<ReplaceTarget> read(const json::Json& value) {
    return json::read_record<ReplaceTarget>(
        value, "ReplaceTarget",
        {
            required<&ReplaceTarget::target>("target"),
            required<&ReplaceTarget::library_skill_id>("librarySkillId"),
            required<&ReplaceTarget::displaced_id>("displacedId"),
            required<&ReplaceTarget::existed>("existed"),
        });
  }
};

namespace {

namespace fs = std::filesystem;
namespace lm = db::local_management;
using namespace plan_json;

// The entries beside `target` whose names start with `prefix` followed by a
// UUID and then, when `name_part` is set, "-" and the target's name (as
// library::deploy::stage_removal writes them), in listing order.
std::vector<fs::path> working_entries(const fs::path& target, std::string_view prefix,
                                      bool name_part, fs_seam::FileSystem& fs) {
  // A target without a parent or a name, or a directory that cannot be listed, gives an empty
  // result.
  std::vector<fs::path> out;
  const auto parent = records::path_parts::parent_of(target);
  auto name = records::path_parts::name_of(target);
  if (!parent || !name) return out;
  name = utf8::lossy(*name);
  auto entries = fs.list_dir(*parent);
  if (!entries) return out;
  constexpr std::size_t kUuidLength = 36;
  // The exact length a matching name must have. With a prefix of 10 characters and the target
  // "notes", it is 10 + 36 + 1 + 5 = 52 with the name part and 46 without.
  const std::size_t size = prefix.size() + kUuidLength + (name_part ? 1 + name->size() : 0);
  for (const auto& entry : *entries) {
    // The size is compared first, which keeps the later substr and index positions inside the
    // text.
    const std::string_view text = entry.name;
    if (text.size() != size || !text.starts_with(prefix) ||
        !uuid::is_uuid(text.substr(prefix.size(), kUuidLength))) {
      continue;
    }
    // The name part keeps apart targets that share a directory. Without it, the working entries of
    // neighbouring targets match as well.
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
  // If row "a" stood at the target before, finding "a" there still means nothing was replaced,
  // while "b" of the planned skill means it was. With no displaced id, any row of that skill
  // counts, since an empty optional equals no id.
  TARNIX_TRY(auto row,
             lm::load_deployment_by_path(conn, records::portable_path_string(planned.target)));
  return row && row->library_skill_id == planned.library_skill_id &&
         row->id != planned.displaced_id;
}

db::DbResult<bool> settle(Settling& s, const ReplacePlan& plan) {
  bool all_committed = true;
  for (const auto& planned : plan.targets) {
    const fs::path& target = planned.target;
    s.steps.remove_copy_stagings_beside(target);
    // A new placement not yet renamed into place only ever holds a link
    // or a fresh copy of a library entity.
    for (const auto& entry : working_entries(target, deploy::kRehomeNewPrefix, false, s.fs)) {
      s.steps.remove_all(entry);
    }
    // An error here ends the settling before the row is closed. Targets already handled are met
    // again at the next start, where their finished steps find nothing to do.
    TARNIX_TRY(const bool committed, replaced(s.conn, planned));
    const auto aside = working_entries(target, deploy::kRehomePrefix, true, s.fs);
    if (committed) {
      // A link goes; anything else the old placement held goes to the Trash.
      for (const auto& entry : aside) s.steps.dispose(entry, target);
      continue;
    }
    all_committed = false;
    // Without a commit, an old target found aside replaces whatever stands at the target. With
    // none aside, a target that existed before is left alone, because it is then the old placement
    // itself; only a place that was empty before is cleared.
    if (!aside.empty()) {
      s.steps.put_back(target, aside);
    } else if (!planned.existed) {
      s.steps.withdraw(target);
    }
  }
  // One uncommitted target is enough to close the row as failed: with two of three committed,
  // those two keep their new placements and only the third is rolled back.
  return s.close(all_committed);
}

}  // namespace

std::string to_json_text(const ReplacePlan& plan) {
  StoredJson json = object_of_kind(kReplacePlanKind.name);
  StoredJson targets = StoredJson::array();
  for (const auto& planned : plan.targets) {
    StoredJson item = StoredJson::object();
    item["target"] = path_value(planned.target);
    item["librarySkillId"] = planned.library_skill_id;
    // Null stands for no earlier row and must stay distinct from an id, since replaced compares
    // against it.
    item["displacedId"] =
        planned.displaced_id ? StoredJson(*planned.displaced_id) : StoredJson(nullptr);
    item["existed"] = planned.existed;
    targets.push_back(std::move(item));
  }
  json["targets"] = std::move(targets);
  return dump(json);
}

Result<ReplacePlan> read_replace_plan(const json::Json& plan) {
  return json::read_record<ReplacePlan>(plan, "ReplacePlan",
                                        {
                                            required<&ReplacePlan::targets>("targets"),
                                        });
}

bool has_replace_leftovers(const ReplacePlan& plan, fs_seam::FileSystem& fs) {
  for (const auto& planned : plan.targets) {
    // Stops at the first entry found and asks nothing of the database, so the answer does not tell
    // whether the target committed.
    if (!working_entries(planned.target, deploy::kRehomeNewPrefix, false, fs).empty() ||
        !working_entries(planned.target, deploy::kRehomePrefix, true, fs).empty()) {
      return true;
    }
  }
  return false;
}

constinit const PlanKind kReplacePlanKind{"replace",
                                          settle_as<ReplacePlan, read_replace_plan, settle>};

}  // namespace tarnix::library::recovery
