// `save_exported_file`: writing a file the user chose to export.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::export_file {

// Registers save_exported_file (path, bytes; synchronous): the bytes written
// to the path the interface picked in a native save dialog, as
// platform::export_file::save_exported_file writes them. null.
void register_export_file_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::export_file
