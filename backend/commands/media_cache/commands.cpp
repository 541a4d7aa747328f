/*
 * Exposes the cloud media cache as one write and one read command. Each handler unpacks its
 * arguments, resolves the data directory, runs the cache function on the blocking pool and turns
 * the outcome into JSON. Hash checks and file handling are left to the library.
 */
#include "commands/media_cache/commands.h"

#include <string>
#include <string_view>
#include <utility>

#include "library/media_cache.h"
#include "platform/paths.h"
#include "util/json.h"
#include "util/thread_pool.h"

namespace tarnix::commands::media_cache {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

namespace {

// A failed task of the blocking pool gets the command's own context text.
template <class T>
Result<T> with_media_task_context(Result<T> result, std::string_view context) {
  // A pool task that broke off is recognised by its error kind, not by its text. Errors of other
  // kinds pass through unchanged, without the command's context.
  if (!result && result.error().kind() == ErrorKind::Interrupted) {
    return Err(result.error().with_context(context));
  }
  return result;
}

}  // namespace

void register_media_cache_commands(ipc::Dispatcher& d) {
  namespace cache = ::tarnix::library::media_cache;
  d.add("write_cloud_media_cache", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto reference, inv.arg<std::string>("reference"));
    TARNIX_TRY(auto bytes, inv.arg<ipc::Bytes>("bytes"));
    TARNIX_TRY(auto data_dir, platform::paths::app_data_dir());
    // The lambda borrows reference, bytes and data_dir from this frame, so run_blocking must not
    // return while the task is still using them.
    TARNIX_CHECK(with_media_task_context(thread_pool::run_blocking([&] {
                                           return cache::write_cached_media(data_dir, reference,
                                                                            bytes);
                                         }),
                                         "素材缓存写入任务失败: "));
    return Json(nullptr);
  });

  d.add("read_cloud_media_cache", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto reference, inv.arg<std::string>("reference"));
    TARNIX_TRY(auto data_dir, platform::paths::app_data_dir());
    TARNIX_TRY(auto bytes, with_media_task_context(thread_pool::run_blocking([&] {
                                                     return cache::read_cached_media(data_dir,
                                                                                     reference);
                                                   }),
                                                   "素材缓存读取任务失败: "));
    // An empty optional is a cache miss and answers null; a failed read has already returned as an
    // error above.
    if (!bytes) return Json(nullptr);
    return Json(std::move(*bytes));
  });
}

}  // namespace tarnix::commands::media_cache
