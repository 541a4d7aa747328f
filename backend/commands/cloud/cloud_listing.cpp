/*
 * Exposes four bookkeeping operations on library skills to the interface as async commands. Each
 * handler reads its arguments first, then locks the database for a change and passes the locked
 * connection to the engine, which does the work; the answer is the engine's bool or null. The
 * claim command goes one step further: under the same lock it also ends an unbind mark in the
 * identity index.
 */
#include "commands/cloud/cloud_listing.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/local_management/skills.h"
#include "library/cloud/attribution.h"
#include "library/identity_index.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

namespace {

using ipc::Invocation;
using ipc::Mode;
using json::Json;
using ::tarnix::records::CloudWorkspaceType;
namespace engine = ::tarnix::library::cloud;
namespace lm = ::tarnix::db::local_management;

// The visible workspace ids of a call: none for an absent or empty list.
std::optional<std::set<std::string>> visible_set(
    const std::optional<std::vector<std::string>>& ids) {
  // An empty list counts as no list at all: [] gives nullopt, not an empty set, so the engine
  // never receives a set that makes no workspace visible. Duplicates collapse, so ["a", "b", "a"]
  // gives {a, b}.
  if (!ids || ids->empty()) return std::nullopt;
  return std::set<std::string>(ids->begin(), ids->end());
}

}  // namespace

void register_cloud_listing_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "apply_cloud_skill_cover_to_library", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(auto cloud_skill, inv.arg<std::string>("cloudSkillId"));
        // Cover and style are independent optionals, handed to the engine as they came, so it can
        // tell a missing value from an empty string.
        TARNIX_TRY(auto cover, inv.opt<std::string>("coverBlobRef"));
        TARNIX_TRY(auto style, inv.opt<std::string>("displayStyle"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        // Locked only after the arguments are read, so a malformed call fails without waiting for
        // the database.
        TARNIX_TRY(auto guard, state->lock(db::Access::Change));
        TARNIX_TRY(bool applied,
                   engine::apply_cloud_skill_cover_inner(*guard, owner, cloud_skill, cover, style));
        return Json(applied);
      });

  dispatcher.add(
      "apply_cloud_skill_icon_to_library", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(auto cloud_skill, inv.arg<std::string>("cloudSkillId"));
        TARNIX_TRY(auto icon, inv.arg<std::string>("icon"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto guard, state->lock(db::Access::Change));
        TARNIX_TRY(bool applied,
                   engine::apply_cloud_skill_icon_inner(*guard, owner, cloud_skill, icon));
        return Json(applied);
      });

  dispatcher.add("mark_library_skill_listing_synced", Mode::Async,
                 [](const Invocation& inv) -> Result<Json> {
                   TARNIX_TRY(auto library_skill, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto guard, state->lock(db::Access::Change));
                   TARNIX_CHECK(engine::mark_library_listing_synced(*guard, library_skill, owner));
                   return Json(nullptr);
                 });

  dispatcher.add(
      "complete_library_skill_claim", Mode::Async, [](const Invocation& inv) -> Result<Json> {
        TARNIX_TRY(auto owner, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(auto library_skill, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto cloud_skill, inv.arg<std::string>("cloudSkillId"));
        TARNIX_TRY(auto cloud_version, inv.arg<std::string>("cloudVersionId"));
        TARNIX_TRY(auto content_hash, inv.arg<std::string>("manifestContentHash"));
        TARNIX_TRY(auto workspace, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(auto workspace_type, inv.arg<CloudWorkspaceType>("workspaceType"));
        TARNIX_TRY(auto visible, inv.opt<std::vector<std::string>>("visibleWorkspaceIds"));
        TARNIX_TRY(auto state, inv.state<db::DbState>("state"));
        // The guard lives to the end of the handler, so the claim, the record lookup and the
        // clearing of the unbind mark run under one lock.
        TARNIX_TRY(auto guard, state->lock(db::Access::Change));
        TARNIX_CHECK(engine::complete_library_skill_claim_inner(
            *guard, owner, library_skill, cloud_skill, cloud_version, content_hash, workspace,
            workspace_type, visible_set(visible)));
        // Linked again by the account: an unbind mark of the entity ends.
        TARNIX_TRY(auto root, inv.state<::tarnix::library::LibraryRoot>("libraryRoot"));
        // The index call needs the entity's path relative to the library root, which the record
        // holds. Without a record there is no path to give, so the step is skipped and the command
        // still answers null.
        TARNIX_TRY(auto record, db::to_result(lm::load_library_skill(*guard, library_skill)));
        if (record) {
          TARNIX_CHECK(::tarnix::library::identity_index::clear_unbound(root->path,
                                                                        record->rel_path, owner));
        }
        return Json(nullptr);
      });
}

}  // namespace tarnix::commands::cloud
