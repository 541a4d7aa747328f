/*
 * Answers where a library skill should land in a workspace's space before it is uploaded. The
 * handler gathers the arguments, resolve_space_upload_target locks the database and asks the
 * library, and to_json flattens the result for the interface. A conflict is a normal answer that
 * the caller tells apart by "kind"; an error result means the question could not be settled at
 * all.
 */
#include "commands/spaces/upload_target.h"

#include <set>
#include <utility>

#include "library/library_root.h"
#include "util/utf8.h"

namespace tarnix::commands::spaces {

namespace {

namespace fs = std::filesystem;
using json::Json;

// A path may hold bytes that are not valid UTF-8, which a JSON string cannot carry, so the result
// is for display and may differ from the real path.
std::string shown(const fs::path& path) {
  return utf8::lossy(path.string());
}

// Writes null instead of dropping the key, so a reader finds the same keys in each "ready" answer.
Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const SpaceUploadResolution& resolution) {
  Json out = Json::object();
  // get_if gives null when the resolution holds the other alternative; the block returns, so the
  // std::get below is reached for a conflict.
  if (const auto* target = std::get_if<SpaceUploadTarget>(&resolution)) {
    out["kind"] = "ready";
    out["librarySkillId"] = target->library_skill_id;
    out["slug"] = target->slug;
    out["relPath"] = target->rel_path;
    out["libraryPath"] = shown(target->library_path);
    out["reusedExisting"] = target->reused_existing;
    out["forked"] = target->forked;
    out["cloudSkillId"] = nullable(target->cloud_skill_id);
    out["baseVersion"] = nullable(target->base_version);
    out["baseHash"] = nullable(target->base_hash);
    out["attributionWorkspaceIds"] = target->attribution_workspace_ids;
    out["pendingLanding"] = nullable(target->pending_landing);
    out["pendingRetire"] = nullable(target->pending_retire);
    return out;
  }
  const auto& conflict = std::get<SpaceUploadConflict>(resolution);
  out["kind"] = "conflict";
  out["existingLibrarySkillId"] = conflict.existing_library_skill_id;
  out["existingName"] = conflict.existing_name;
  out["existingRelPath"] = conflict.existing_rel_path;
  out["sameContent"] = conflict.same_content;
  return out;
}

Result<SpaceUploadResolution> resolve_space_upload_target(
    db::DbState& state, const fs::path& library_root, std::string_view library_skill_id,
    std::string_view workspace_id, const std::optional<std::string>& owner_user_id,
    const std::optional<std::vector<std::string>>& visible_workspace_ids, bool overwrite_existing,
    bool commit_landing, fs_seam::FileSystem& fs) {
  // Held until the library call returns, so what it decides and what it lands happen under one
  // lock.
  TARNIX_TRY(auto guard, state.lock(db::Access::Change));
  std::optional<std::set<std::string>> visible;
  // An empty list leaves `visible` unset, the same as no list. Otherwise the set drops duplicates:
  // "w1", "w1", "w2" becomes two ids.
  if (visible_workspace_ids && !visible_workspace_ids->empty()) {
    visible.emplace(visible_workspace_ids->begin(), visible_workspace_ids->end());
  }
  // Fully qualified because this function has the same name as the library's.
  return ::tarnix::library::spaces::resolve_space_upload_target(
      *guard, library_root, library_skill_id, workspace_id, owner_user_id, visible,
      overwrite_existing, commit_landing, fs);
}

void register_upload_target_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "resolve_space_upload_target", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto owner, inv.opt<std::string>("ownerUserId"));
        TARNIX_TRY(auto visible, inv.opt<std::vector<std::string>>("visibleWorkspaceIds"));
        TARNIX_TRY(auto overwrite, inv.opt<bool>("overwriteExisting"));
        TARNIX_TRY(auto commit, inv.opt<bool>("commitLanding"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        // Both flags fall back to false, so a caller has to ask explicitly for overwriting or for
        // the landing to be committed.
        TARNIX_TRY(auto resolution,
                   resolve_space_upload_target(*state, root->path, id, workspace_id, owner, visible,
                                               overwrite.value_or(false), commit.value_or(false)));
        return to_json(resolution);
      });
}

}  // namespace tarnix::commands::spaces
