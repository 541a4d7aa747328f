/*
 * Turns the interface's install call into one CloudInstallRequest and gives it to the engine. The
 * files come either from a staging filled by earlier calls or from the call itself, which is why
 * the staging and download commands are registered here as well.
 */
#include "commands/cloud/install.h"

#include <string>
#include <utility>

#include "commands/cloud/blob_download.h"
#include "commands/cloud/staged_files_commands.h"
#include "library/device.h"
#include "library/library_root.h"

namespace tarnix::commands::cloud {

using records::CloudWorkspaceType;

namespace {

namespace engine = ::tarnix::library::cloud;

}  // namespace

void register_cloud_install_commands(ipc::Dispatcher& dispatcher) {
  // Registering the install command brings these two groups along, so whoever calls this function
  // gets the full sequence of stage or download, then install.
  register_staged_files_commands(dispatcher);
  register_blob_download_commands(dispatcher);
  dispatcher.add(
      "install_cloud_skill_to_library", ipc::Mode::Async,
      [](const ipc::Invocation& inv) -> Result<json::Json> {
        CloudInstallRequest request;
        TARNIX_TRY(request.owner_user_id, inv.arg<std::string>("ownerUserId"));
        TARNIX_TRY(request.directory_name, inv.arg<std::string>("directoryName"));
        TARNIX_TRY(request.manifest, inv.arg<::tarnix::records::SkillManifest>("manifest"));
        // Taking a staging empties it, so the same staging id cannot be used for a second install;
        // the files have to be staged again.
        TARNIX_TRY(request.files, files_argument(inv));
        TARNIX_TRY(request.cloud_skill_id, inv.arg<std::string>("cloudSkillId"));
        TARNIX_TRY(request.cloud_version_id, inv.arg<std::string>("cloudVersionId"));
        TARNIX_TRY(request.workspace_id, inv.arg<std::string>("workspaceId"));
        TARNIX_TRY(request.workspace_type, inv.arg<CloudWorkspaceType>("workspaceType"));
        TARNIX_TRY(request.target_instance_ids,
                   inv.arg<std::vector<std::string>>("targetInstanceIds"));
        TARNIX_TRY(request.target_project_roots,
                   inv.arg<std::vector<std::string>>("targetProjectRoots"));
        TARNIX_TRY(request.confirm_overwrite, inv.arg<bool>("confirmOverwrite"));
        TARNIX_TRY(request.listing, inv.opt<engine::CloudSkillListing>("listing"));
        TARNIX_TRY(auto db, inv.state<db::DbState>("state"));
        TARNIX_TRY(auto root, inv.state<library::LibraryRoot>("libraryRoot"));
        // The key comes from the application's managed state, not from the arguments the page
        // sends.
        TARNIX_TRY(auto key, inv.state<library::device::DeviceKey>("deviceKey"));
        // The request is moved because it can carry the content of many files; it must not be read
        // after this call.
        TARNIX_TRY(auto result,
                   engine::install_cloud_skill(*db, root->path, key->key, std::move(request)));
        return json::Json(result);
      });
}

}  // namespace tarnix::commands::cloud
