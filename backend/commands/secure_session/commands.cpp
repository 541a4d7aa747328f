/*
 * Exposes the stored refresh token and the queue of pending revokes as six asynchronous commands.
 * Each handler forwards to one function of the session library and holds no state itself. Commands
 * that change something answer null, so the interface learns of success only by the lack of an
 * error.
 */
#include "commands/secure_session/commands.h"

#include <string>

#include "library/secure_session.h"
#include "util/json.h"

namespace tarnix::commands::secure_session {

using ipc::Invocation;
using ipc::Mode;
using json::Json;

void register_secure_session_commands(ipc::Dispatcher& d) {
  namespace session = ::tarnix::library::secure_session;
  d.add("queue_token_revoke", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto token, inv.arg<std::string>("token"));
    TARNIX_CHECK(session::queue_token_revoke(token));
    return Json(nullptr);
  });
  d.add("load_queued_revokes", Mode::Async, [](const Invocation&) -> Result<Json> {
    TARNIX_TRY(auto tokens, session::load_queued_revokes());
    return Json(tokens);
  });
  // The entry is named by the token itself, not by a position in the list that load_queued_revokes
  // returned.
  d.add("forget_queued_revoke", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto token, inv.arg<std::string>("token"));
    TARNIX_CHECK(session::forget_queued_revoke(token));
    return Json(nullptr);
  });
  d.add("store_refresh_token", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto token, inv.arg<std::string>("token"));
    TARNIX_CHECK(session::store_refresh_token(token));
    return Json(nullptr);
  });
  d.add("load_refresh_token", Mode::Async, [](const Invocation&) -> Result<Json> {
    TARNIX_TRY(auto token, session::load_refresh_token());
    // No stored token is a normal answer, null, and not an error.
    return token ? Json(*token) : Json(nullptr);
  });
  d.add("delete_refresh_token", Mode::Async, [](const Invocation& inv) -> Result<Json> {
    TARNIX_TRY(auto only_if, inv.opt<std::string>("token"));
    // With a token given, the conditional delete runs and the handler returns, so the
    // unconditional delete below is never reached.
    if (only_if) {
      // Whether something was deleted is not reported: both outcomes answer null, and only a
      // failure differs.
      TARNIX_TRY(const bool deleted, session::delete_refresh_token_if(*only_if));
      (void)deleted;
      return Json(nullptr);
    }
    TARNIX_CHECK(session::delete_refresh_token());
    return Json(nullptr);
  });
}

}  // namespace tarnix::commands::secure_session
