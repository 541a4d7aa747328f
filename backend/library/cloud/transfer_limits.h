// What every blob transfer call reads alike, for uploads and downloads: the
// envelope it starts with (transferId, baseUrl, accessToken,
// acceptLanguage), the check of its base URL against the allowed ones, and
// the limits it ends with (timeoutMs, stallTimeoutMs, rateLimitMaxRetries,
// rateLimitBaseDelayMs).
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::library::cloud {

// Where a transfer goes and as whom, as the call names it.
struct TransferEnvelope {
  std::string transfer_id;
  std::string base_url;  // as given
  std::optional<std::string> access_token;
  std::string accept_language;  // empty when the call gives none
};

// The call's envelope, read in the order above: transferId (required, not
// empty: "empty transferId"), baseUrl (required), accessToken and
// acceptLanguage (both optional).
Result<TransferEnvelope> read_transfer_envelope(const ipc::Invocation& inv);

// The same, into `transfer_id` and an engine request with base_url,
// access_token and accept_language.
template <class Request>
Result<void> read_transfer_envelope(const ipc::Invocation& inv, std::string& transfer_id,
                                    Request& request) {
  TARNIX_TRY(auto envelope, read_transfer_envelope(inv));
  transfer_id = std::move(envelope.transfer_id);
  request.base_url = std::move(envelope.base_url);
  request.access_token = std::move(envelope.access_token);
  request.accept_language = std::move(envelope.accept_language);
  return {};
}

struct TransferLimits {
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds stall_timeout{0};  // zero when the call has none
  int rate_limit_max_retries = 0;
  std::chrono::milliseconds rate_limit_base_delay{0};
};

// The call's limits, read in the order above: timeoutMs, stallTimeoutMs
// (only when `default_stall` is given: a call without a stall limit does not
// read it), rateLimitMaxRetries and rateLimitBaseDelayMs, each required. A
// zero time-out or stall stands for its default; durations past a day are
// held to a day, counts to what an int holds: no larger value changes what
// happens.
Result<TransferLimits> read_transfer_limits(
    const ipc::Invocation& inv, std::chrono::milliseconds default_timeout,
    std::optional<std::chrono::milliseconds> default_stall = std::nullopt);

// `url` without the slashes it ends with.
std::string without_trailing_slashes(std::string url);

// Holds `request` (with base_url and allow_loopback_http) to the allowed
// base URLs: its base URL, without trailing "/", must be one of `allowed`
// (kind Refused, "云端地址不在允许范围内: {baseUrl}" as given otherwise);
// it is kept in that form, and plain http is allowed to it (every allowed
// http base URL is a loopback one).
template <class Request>
Result<void> allow_base_url(const std::vector<std::string>& allowed, Request& request) {
  std::string base_url = without_trailing_slashes(request.base_url);
  if (std::find(allowed.begin(), allowed.end(), base_url) == allowed.end())
    return Err(ErrorKind::Refused, "云端地址不在允许范围内: " + request.base_url);
  request.base_url = std::move(base_url);
  request.allow_loopback_http = true;
  return {};
}

}  // namespace tarnix::library::cloud
