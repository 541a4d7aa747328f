/*
 * Fills one IPC dispatcher with the application's commands by handing the same reference to the
 * register functions of the command families, one after another. No command is implemented here,
 * and the sequence has no branches and no result to check. A family's commands reach the
 * dispatcher through its call in this list, so adding a family takes both its include and its
 * call; with the include alone the code still builds, but this function registers nothing for it.
 * A build that defines TARNIX_TEST_COMMANDS adds one more group ahead of the rest.
 */
#include "app/commands.h"

#include "commands/app_update/commands.h"
#include "commands/capture/commands.h"
#include "commands/cloud/api_request.h"
#include "commands/cloud/cloud_listing.h"
#include "commands/cloud/cloud_versions.h"
#include "commands/cloud/confirm.h"
#include "commands/cloud/detach.h"
#include "commands/cloud/index_commands.h"
#include "commands/cloud/install.h"
#include "commands/cloud/reclaim.h"
#include "commands/cloud/update.h"
#include "commands/database.h"
#include "commands/deployments/deployments.h"
#include "commands/diagnostics/commands.h"
#include "commands/export_file.h"
#include "commands/ingest/ingest.h"
#include "commands/ingest/plain_copy.h"
#include "commands/media_cache/commands.h"
#include "commands/ocr.h"
#include "commands/open_path.h"
#include "commands/project/project_sync.h"
#include "commands/recovery.h"
#include "commands/scan.h"
#include "commands/secure_session/commands.h"
#include "commands/skill_editors.h"
#include "commands/skill_import/commands.h"
#include "commands/skill_media.h"
#include "commands/skills.h"
#include "commands/spaces/space.h"
#include "commands/spaces/upload_target.h"
#include "commands/sync.h"
#include "commands/system_info.h"
#include "commands/view/display_metadata.h"
#include "commands/view/view.h"
#include "commands/watcher.h"
#include "commands/window.h"
#include "util/version.h"
#ifdef TARNIX_TEST_COMMANDS
#include "app/test_commands.h"
#endif

namespace tarnix::app {

void register_commands(ipc::Dispatcher& d) {
#ifdef TARNIX_TEST_COMMANDS
  // Guarded by the same macro as the include of app/test_commands.h. The two conditions must
  // change together, since the call does not compile without the declaration from that header.
  register_test_commands(d);
#endif
  commands::system_info::register_system_info_commands(d);
  commands::window::register_window_commands(d);
  commands::export_file::register_export_file_commands(d);
  commands::open_path::register_open_path_commands(d);
  commands::scan::register_scan_commands(d);
  commands::watcher::register_watcher_commands(d);
  commands::sync::register_sync_commands(d);
  commands::skills::register_skills_commands(d);
  commands::ingest::register_ingest_commands(d);
  commands::spaces::register_space_commands(d);
  commands::spaces::register_upload_target_commands(d);
  commands::view::register_display_metadata_commands(d);
  commands::ingest::register_plain_copy_commands(d);
  commands::deployments::register_deploy_commands(d);
  commands::view::register_library_view_commands(d);
  // The cloud commands are spread over several register functions in one namespace, and their
  // calls are not all adjacent: project sync sits between two of them. Read the whole list before
  // deciding that one is absent.
  commands::cloud::register_cloud_listing_commands(d);
  commands::cloud::register_cloud_version_commands(d);
  commands::cloud::register_cloud_install_commands(d);
  commands::cloud::register_api_request_commands(d);
  commands::cloud::register_cloud_update_commands(d);
  commands::project::register_project_sync_commands(d);
  commands::cloud::register_identity_index_commands(d);
  commands::cloud::register_detach_commands(d);
  commands::cloud::register_reclaim_commands(d);
  commands::cloud::register_confirm_commands(d);
  commands::skill_import::register_resolve_commands(d);
  commands::skill_import::register_fetch_commands(d);
  commands::skill_editors::register_skill_editor_commands(d);
  // The one call that takes more than the dispatcher: the version text is read once, at
  // registration, and passed along as a std::string built here.
  commands::diagnostics::register_diagnostics_commands(d, std::string(version::app_version()));
  commands::secure_session::register_secure_session_commands(d);
  commands::ocr::register_ocr_commands(d);
  commands::app_update::register_app_update_commands(d);
  commands::skill_media::register_skill_media_commands(d);
  commands::media_cache::register_media_cache_commands(d);
  commands::recovery::register_recovery_commands(d);
  commands::capture::register_capture_commands(d);
  commands::database::register_database_commands(d);
}

}  // namespace tarnix::app
