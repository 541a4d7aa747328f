// Cloud version observation: the latest version of each cloud skill, as the
// interface learned it from the cloud service, recorded on the attributions
// of every account on this device that bind that cloud skill.
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::cloud {

// Registers, async (library/cloud/versions.h):
//   observe_library_cloud_versions  observations: LibraryCloudObservation[];
//                                   state -> null
// An element that cannot be read rejects the whole call before anything is
// written.
void register_cloud_version_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
