// The commands over the signed-in account's refresh token and the queue of
// revokes still to send (library/secure_session.h).
#pragma once

#include "ipc/dispatcher.h"

namespace tarnix::commands::secure_session {

// Registers store_refresh_token (token), load_refresh_token and
// delete_refresh_token (optional token: then delete_if), queue_token_revoke
// (token), load_queued_revokes and forget_queued_revoke (token), all
// asynchronous.
void register_secure_session_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::secure_session
