// The update commands: reading the release document, checking for, downloading
// and installing a signed update, restarting, and clearing the update cache.
// The work is the updater's (library/update/).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::app_update {

// fetch_app_release, check_signed_app_update, download_signed_app_update,
// install_signed_app_update, restart_app (async) and clear_app_update_cache
// (sync).
void register_app_update_commands(ipc::Dispatcher& d);

}  // namespace tarnix::commands::app_update
