/*
 * Reads the arguments that open and close a transfer call into plain structs, bringing the numbers
 * into range on the way. Arguments are read one after another, and the first that cannot be read
 * ends the call with its error. No state is kept between calls.
 */
#include "library/cloud/transfer_limits.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace tarnix::library::cloud {

namespace {

constexpr std::uint64_t kDayMs = 24ull * 3600 * 1000;

std::chrono::milliseconds duration_or(std::uint64_t ms, std::chrono::milliseconds fallback) {
  // The cap is applied while the value is still unsigned, so a huge number cannot turn negative in
  // the signed milliseconds. The fallback is returned as given, without the cap.
  return ms == 0 ? fallback : std::chrono::milliseconds(std::min(ms, kDayMs));
}

}  // namespace

Result<TransferEnvelope> read_transfer_envelope(const ipc::Invocation& inv) {
  TransferEnvelope envelope;
  TARNIX_TRY(envelope.transfer_id, inv.arg<std::string>("transferId"));
  if (envelope.transfer_id.empty()) return Err(ErrorKind::InvalidInput, "empty transferId");
  TARNIX_TRY(envelope.base_url, inv.arg<std::string>("baseUrl"));
  TARNIX_TRY(envelope.access_token, inv.opt<std::string>("accessToken"));
  TARNIX_TRY(const auto language, inv.opt<std::string>("acceptLanguage"));
  envelope.accept_language = language.value_or("");
  return envelope;
}

Result<TransferLimits> read_transfer_limits(
    const ipc::Invocation& inv, std::chrono::milliseconds default_timeout,
    std::optional<std::chrono::milliseconds> default_stall) {
  TransferLimits limits;
  TARNIX_TRY(const auto timeout_ms, inv.arg<std::uint64_t>("timeoutMs"));
  limits.timeout = duration_or(timeout_ms, default_timeout);
  if (default_stall) {
    TARNIX_TRY(const auto stall_ms, inv.arg<std::uint64_t>("stallTimeoutMs"));
    limits.stall_timeout = duration_or(stall_ms, *default_stall);
  }
  TARNIX_TRY(const auto max_retries, inv.arg<std::uint64_t>("rateLimitMaxRetries"));
  TARNIX_TRY(const auto base_delay_ms, inv.arg<std::uint64_t>("rateLimitBaseDelayMs"));
  // Compared as 64-bit values before the cast, so a count above the int range becomes the largest
  // int instead of wrapping.
  limits.rate_limit_max_retries =
      static_cast<int>(std::min<std::uint64_t>(max_retries, std::numeric_limits<int>::max()));
  // Unlike the time-outs, a zero here has no default and stays zero.
  limits.rate_limit_base_delay = std::chrono::milliseconds(std::min(base_delay_ms, kDayMs));
  return limits;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace tarnix::library::cloud
