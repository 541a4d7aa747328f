/*
 * Registers the update commands as thin wrappers that read arguments from the invocation, call the
 * updater and turn its result into JSON. An argument that cannot be read ends the command before
 * the updater is called. Nothing is remembered here between checking, downloading and installing,
 * so each of those calls brings its own endpoint.
 */
#include "commands/app_update/commands.h"

#include "library/update/package.h"
#include "library/update/release.h"

namespace tarnix::commands::app_update {

namespace engine = ::tarnix::library::update;
using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_app_update_commands(ipc::Dispatcher& d) {
  d.add("fetch_app_release", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto endpoint, inv.arg<std::string>("endpoint"));
    return engine::fetch_app_release(endpoint);
  });

  d.add("check_signed_app_update", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto endpoint, inv.arg<std::string>("endpoint"));
    TARNIX_TRY(auto found, engine::check_signed_app_update(endpoint));
    // An empty result is a success answered as null, so the page can tell it from a failed check,
    // which returns an error.
    return found ? found->to_json() : Json(nullptr);
  });

  d.add("download_signed_app_update", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto endpoint, inv.arg<std::string>("endpoint"));
    TARNIX_TRY(auto expected, inv.arg<std::string>("expectedVersion"));
    TARNIX_TRY(auto downloaded, engine::download_signed_app_update(inv.app(), endpoint, expected));
    return downloaded.to_json();
  });

  // On success the application is already restarting; the answer may never arrive.
  d.add("install_signed_app_update", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto endpoint, inv.arg<std::string>("endpoint"));
    // The version is passed in again because this layer keeps no record of an earlier check or
    // download.
    TARNIX_TRY(auto expected, inv.arg<std::string>("expectedVersion"));
    TARNIX_CHECK(engine::install_signed_app_update(inv.app(), endpoint, expected));
    return Json(nullptr);
  });

  d.add("restart_app", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    // This only requests the restart; the command still goes on to answer null.
    inv.app().request_restart();
    return Json(nullptr);
  });

  d.add("clear_app_update_cache", Mode::Sync, [](const Invocation&) -> Result<Json> {
    TARNIX_CHECK(engine::clear_app_update_cache());
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::app_update
