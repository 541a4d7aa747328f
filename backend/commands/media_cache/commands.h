// The commands over the cloud media cache (library/media_cache.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::media_cache {

// Registers, async, over platform::paths::app_data_dir() (its error text when it
// cannot be resolved), the file work on the blocking pool ("素材缓存写入任务失败: {}"
// / "素材缓存读取任务失败: {}" when that task fails):
//   write_cloud_media_cache  reference: string; bytes: number[] -> null
//   read_cloud_media_cache   reference: string -> number[] | null
void register_media_cache_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::media_cache
