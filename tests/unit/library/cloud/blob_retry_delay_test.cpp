// The wait before a blob upload's retry: the doubling back-off, what
// Retry-After asks (seconds or an HTTP date), and the 30 s cap.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "library/cloud/blob_upload.h"

namespace tarnix::library::cloud {
namespace {

using std::chrono::milliseconds;

// Each row runs the same fixed clock reading, so the expected waits are exact and do not depend on
// when the test runs.
TEST(BlobRetryDelay, TakesTheLargerOfBackOffAndRetryAfterUpToTheCap) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const std::chrono::system_clock::time_point date =
      std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + std::chrono::hours(8) +
      std::chrono::minutes(49) + std::chrono::seconds(37);
  // The clock stands at 08:49:34, so a Retry-After date of 08:49:37 asks for 3,000 ms, while
  // 08:49:33 is a second past and leaves the back-off of 500 ms to decide.
  const auto now = date - std::chrono::seconds(3);
  struct Case {
    std::string retry_after;
    int retries;
    long base_ms;
    long want_ms;
  };
  // The back-off is the base doubled once per retry: 1,000 ms after 2 retries is 4,000, and after
  // 10 it would be 1,024,000, so the cap gives 30,000. Values that do not parse, such as "-5",
  // "1.5" or 31 Feb, leave the back-off unchanged.
  const std::vector<Case> cases = {
      {"", 0, 1'000, 1'000},
      {"", 2, 1'000, 4'000},
      {"", 10, 1'000, 30'000},
      {"", 100, 1'000, 30'000},
      {"", 3, 0, 0},
      {"5", 0, 1'000, 5'000},
      {"5", 3, 1'000, 8'000},
      {" 2 ", 0, 1, 2'000},
      {"0", 0, 1, 1},
      {"120", 0, 1, 30'000},
      {"99999999999999999999", 0, 1, 30'000},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0, 1, 3'000},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 2, 1'000, 4'000},
      {"Sun, 06 Nov 1994 08:49:33 GMT", 0, 500, 500},  // already past
      {"Sun, 06 Nov 1994 09:49:37 GMT", 0, 1, 30'000},
      {"Sun, 31 Feb 1994 08:49:37 GMT", 0, 500, 500},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", 0, 500, 500},
      {"-5", 0, 500, 500},
      {"1.5", 0, 500, 500},
      {"soon", 0, 500, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blob_retry_delay(c.retry_after, c.retries, milliseconds(c.base_ms), now),
              milliseconds(c.want_ms))
        << '"' << c.retry_after << "\" after " << c.retries << " retries, base " << c.base_ms;
  }
}

}  // namespace
}  // namespace tarnix::library::cloud
