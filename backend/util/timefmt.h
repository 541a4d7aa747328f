// Timestamp texts. Stored times are UTC text in one of two forms:
//
//   RFC 3339, made by the program:   2026-12-13T07:18:25.123456789+00:00
//   SQLite's datetime('now') form:   2026-12-13 07:18:25
//
// and are sent to the interface in ISO form with "T" and "Z".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::timefmt {

// `time` as RFC 3339 UTC text: date, "T", time to the second, a fraction
// only when the sub-second part is not zero (3 digits when it is whole
// milliseconds, 6 when whole microseconds, else 9), then "+00:00".
//   2026-12-13T07:18:25+00:00, 2026-12-13T07:18:25.120+00:00,
//   2026-12-13T07:18:25.123456789+00:00
std::string rfc3339(std::chrono::system_clock::time_point time);

// rfc3339() of the current time, as the process clock (util/clock.h) says.
std::string rfc3339_now();

// The current UTC time (the process clock's) as "YYYY-MM-DD HH:MM:SS", the form of SQLite's
// datetime('now').
std::string sqlite_now();

// Reads a timestamp in either stored form:
//   YYYY-MM-DD{" " | "T" | "t"}HH:MM:SS[.fraction][zone]
// with a fraction of one or more digits (beyond nanoseconds ignored) and a
// zone of "Z", "z" or "+HH:MM"/"-HH:MM"; without a zone the time is UTC.
// Fields must be in range (months 1-12, real days of the month, hours 0-23,
// minutes and seconds 0-59). Anything else, leading or trailing text
// included, gives nullopt.
std::optional<std::chrono::system_clock::time_point> parse_timestamp(std::string_view text);

// A stored timestamp in ISO form with "T" and "Z", in UTC:
//   "2026-01-02 03:04:05"            -> "2026-01-02T03:04:05Z"
//   "2026-01-02T03:04:05.123+00:00"  -> "2026-01-02T03:04:05.123Z"
//   "2026-01-02T05:04:05+02:00"      -> "2026-01-02T03:04:05Z"
// The fraction is kept digit for digit. Text that parse_timestamp() does not
// accept is returned unchanged.
std::string to_iso_z(std::string_view stored);

}  // namespace tarnix::timefmt
