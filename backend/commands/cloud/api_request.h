// The interface's requests to the cloud service's API, sent by the backend
// (library/cloud/api_request.h) so that an answer's size, encoding and time
// limits hold where its bytes are read. The page names each request by an
// id of its own choosing, by which it may cancel it; the allowed base URLs
// and the running requests are the blob transfers' (commands/sync_blobs.h).
#pragma once

#include <string>

#include "commands/sync_blobs.h"
#include "ipc/dispatcher.h"
#include "library/cloud/api_request.h"
#include "util/json.h"
#include "util/result.h"

namespace tarnix::commands::cloud {

struct ApiRequestArgs {
  std::string request_id;
  library::cloud::ApiRequest request;
};

// Sends the request of `args` with `transfers`' base URLs as the allowed
// ones (library::cloud::send_api_request's refusals otherwise) and answers
// bytes: the length of a JSON head as 4 bytes, most significant first, the
// head's UTF-8 text, then the body's bytes. The head:
//   {"end": "answered" | "tooLarge" | "timedOut" | "unanswered" |
//    "cancelled", "status", "headers": [[name, value], ...], "complete",
//    "detail"}
// A request cancelled before it began answers "cancelled" at once.
Result<json::Json> send_cloud_api_request(sync::CloudBlobUploads& transfers, ApiRequestArgs args);

// Registers send_cloud_api_request (async: requestId,
// method, url, headers [[name, value], ...], timeoutMs, stallTimeoutMs,
// totalTimeoutMs, maxBytes, the body as the call's byte body when there is
// one, and optionally lane: "picture" or "api", the default) and
// cancel_cloud_api_request (sync: requestId; answers null), with
// CloudBlobUploads as "blobUploads". A call waits in its lane's line for
// its URL's host (ipc::Dispatcher::WaitingLine).
void register_api_request_commands(ipc::Dispatcher& dispatcher);

}  // namespace tarnix::commands::cloud
