// The limits a blob transfer call ends with (timeoutMs, stallTimeoutMs,
// rateLimitMaxRetries, rateLimitBaseDelayMs), read one way for uploads and
// downloads alike.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ipc/dispatcher.h"
#include "util/result.h"

namespace tarnix::commands {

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

}  // namespace tarnix::commands
