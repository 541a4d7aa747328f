/*
 * Three IPC handlers here update a library skill from its cloud version, list the snapshots that
 * updates left behind, and restore one of them. Each reads its arguments, then looks up the shared
 * database and library root, calls the engine in `library::cloud`, and turns the outcome into
 * JSON. The handlers keep no state of their own; a snapshot `id` from the listing is what a caller
 * passes back as `snapshotId` to restore. The first failing step ends the handler with its error,
 * so the engine runs only once the arguments and both states are in hand.
 */
#include "commands/cloud/update.h"

#include <string>
#include <utility>

#include "commands/cloud/staged_files_commands.h"
#include "db/db.h"
#include "library/cloud/update.h"
#include "library/library_root.h"
#include "util/utf8.h"

namespace tarnix::commands::cloud {

namespace {

namespace engine = ::tarnix::library::cloud;

}  // namespace

void register_cloud_update_commands(ipc::Dispatcher& dispatcher) {
  dispatcher.add(
      "update_managed_cloud_skill", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        engine::CloudUpdateRequest request;
        TARNIX_TRY(request.owner_user_id, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(request.library_skill_id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(request.manifest, inv.arg<::tarnix::records::SkillManifest>("manifest"));
        // Accepts either a `stagedFiles` id or inline `files`, so large batches need not travel
        // inside this call.
        TARNIX_TRY(request.files, files_argument(inv));
        TARNIX_TRY(request.cloud_version_id, inv.arg<std::string>("cloudVersionId"));
        TARNIX_TRY(auto force, inv.opt<bool>("force"));
        // A missing `force` counts as false, so replacing local edits has to be asked for
        // explicitly.
        request.force = force.value_or(false);
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto outcome,
                   engine::update_managed_cloud_skill(*db, root->path, std::move(request)));
        // Null tells the caller that the update displaced nothing it needs to hear about. An
        // object is built only when at least one of the two cases below applies, so it is never
        // empty.
        if (!outcome.local_edits_kept_at && outcome.replaced_kept_files.empty()) {
          return json::Json(nullptr);
        }
        json::Json answer = json::Json::object();
        if (outcome.local_edits_kept_at) {
          // A native path need not be valid UTF-8, while JSON text must be. The lossy form is
          // therefore meant for display and may not name the same file when bytes had to be
          // replaced.
          answer["localEditsKeptAt"] = utf8::lossy(outcome.local_edits_kept_at->native());
        }
        // Independent of the case above: with one replaced file and no local edits, the answer
        // holds `replacedKeptFiles` with one entry and `keptFilesAt`, but no `localEditsKeptAt`.
        // The dereference below relies on the engine setting `kept_files_at` whenever
        // `replaced_kept_files` is not empty.
        if (!outcome.replaced_kept_files.empty()) {
          json::Json replaced = json::Json::array();
          for (const auto& path : outcome.replaced_kept_files) replaced.push_back(path);
          answer["replacedKeptFiles"] = std::move(replaced);
          answer["keptFilesAt"] = utf8::lossy(outcome.kept_files_at->native());
        }
        return answer;
      });
  dispatcher.add(
      "list_update_snapshots", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        TARNIX_TRY(auto library_skill_id, inv.arg<std::string>("librarySkillId"));
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        TARNIX_TRY(auto listed, engine::list_update_snapshots(*db, root->path, library_skill_id));
        // Starts as an array so that a skill without snapshots answers [] rather than null.
        json::Json answer = json::Json::array();
        for (const auto& info : listed) {
          json::Json files = json::Json::array();
          for (const auto& file : info.files) files.push_back(utf8::lossy(file));
          json::Json item = {
              {"id", info.id},
              {"path", utf8::lossy(info.path.native())},
              {"createdAt", info.created_at},
              {"previousVersionId", info.previous_version_id},
              {"installedVersionId", info.installed_version_id},
              {"files", std::move(files)},
              {"totalSize", info.total_size},
              {"contentHash", info.content_hash},
          };
          // The key is present in every item, as text or null. A snapshot that could not be read
          // is still listed, with the reason here, instead of failing the whole listing.
          item["unreadable"] = info.unreadable ? json::Json(*info.unreadable) : json::Json(nullptr);
          answer.push_back(std::move(item));
        }
        return answer;
      });
  dispatcher.add("restore_update_snapshot", ipc::Mode::Async,
                 [](const ipc::Invocation& inv) -> Result<json::Json> {
                   TARNIX_TRY(auto owner_user_id, inv.arg<std::string>("ownerUserId"));
                   TARNIX_TRY(auto library_skill_id, inv.arg<std::string>("librarySkillId"));
                   TARNIX_TRY(auto snapshot_id, inv.arg<std::string>("snapshotId"));
                   TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
                   TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
                   TARNIX_TRY(auto outcome,
                              engine::restore_update_snapshot(*db, root->path, owner_user_id,
                                                              library_skill_id, snapshot_id));
                   return json::Json{{"snapshotId", outcome.snapshot_id},
                                     {"keptAt", utf8::lossy(outcome.kept_at.native())}};
                 });
}

}  // namespace tarnix::commands::cloud
