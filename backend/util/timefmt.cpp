/*
 * Converts between instants and timestamp texts. One strict parser turns a text into whole UTC
 * seconds plus its fraction, which it keeps both as nanoseconds and as the digits written:
 * parse_timestamp() uses the number, to_iso_z() the digits. Every text built here gets its date
 * and time from date_time(), and the callers append fraction and zone themselves. The current time
 * is taken from the process clock.
 */
#include "util/timefmt.h"

#include <fmt/format.h>

#include "util/clock.h"

namespace tarnix::timefmt {
namespace {

using std::chrono::system_clock;
using Seconds = std::chrono::sys_seconds;

struct Parsed {
  Seconds utc_seconds;        // whole seconds, zone applied
  // A view into the text given to parse(), so it must not outlive that text.
  std::string_view fraction;  // digits after ".", possibly empty
  std::chrono::nanoseconds sub_second{0};
};

// Reads exactly `count` decimal digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // On failure `pos` stays where it was, but `value` may already hold part of a number.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<Parsed> parse(std::string_view text) {
  std::size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != ' ' && text[pos] != 'T' && text[pos] != 't')) {
    return std::nullopt;
  }
  ++pos;
  if (!digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years, so 2026-02-29 is refused. A leap second written as
  // :60 is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  Parsed parsed;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t start = ++pos;
    std::int64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read over but not added, so a long fraction cannot overflow
      // `nanos`.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".12" gives 12, and seven rounds make it
    // 120000000.
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    parsed.fraction = text.substr(start, pos - start);
    parsed.sub_second = std::chrono::nanoseconds(nanos);
  }

  int offset_minutes = 0;
  if (pos < text.size()) {
    const char zone = text[pos];
    if (zone == 'Z' || zone == 'z') {
      ++pos;
    } else if (zone == '+' || zone == '-') {
      ++pos;
      int oh, om;
      if (!digits(text, pos, 2, oh) || !expect(text, pos, ':') || !digits(text, pos, 2, om) ||
          oh > 23 || om > 59) {
        return std::nullopt;
      }
      // The sign covers hours and minutes together: "-01:30" is -90.
      offset_minutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;

  // Local time minus its offset is UTC. Being plain duration arithmetic, it carries across
  // midnight: 00:30 at +02:00 becomes 22:30 of the day before.
  parsed.utc_seconds = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute - offset_minutes) + std::chrono::seconds(second);
  return parsed;
}

// "YYYY-MM-DD{separator}HH:MM:SS" of a UTC instant.
std::string date_time(Seconds time, char separator) {
  // floor, not a truncating cast: before 1970 truncation would pick the following day and leave a
  // negative time of day.
  const auto days = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(time - days);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     separator, clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

}  // namespace

std::string rfc3339(system_clock::time_point time) {
  const auto nanos_total = std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
  // Rounds down so that `nanos` is never negative: half a second before 1970 is second -1 plus
  // 500000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(nanos_total);
  const std::int64_t nanos = (nanos_total - seconds).count();
  std::string text = date_time(seconds, 'T');
  if (nanos == 0) {
  } else if (nanos % 1000000 == 0) {
    // Zero padding keeps the place value: 5 ms must read ".005", not ".5".
    text += fmt::format(".{:03}", nanos / 1000000);
  } else if (nanos % 1000 == 0) {
    text += fmt::format(".{:06}", nanos / 1000);
  } else {
    text += fmt::format(".{:09}", nanos);
  }
  text += "+00:00";
  return text;
}

std::string rfc3339_now() {
  return rfc3339(clock::current()->system_now());
}

std::string sqlite_now() {
  return date_time(std::chrono::floor<std::chrono::seconds>(clock::current()->system_now()), ' ');
}

std::optional<system_clock::time_point> parse_timestamp(std::string_view text) {
  const auto parsed = parse(text);
  if (!parsed) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(parsed->utc_seconds +
                                                              parsed->sub_second);
}

std::string to_iso_z(std::string_view stored) {
  const auto parsed = parse(stored);
  if (!parsed) return std::string(stored);
  std::string text = date_time(parsed->utc_seconds, 'T');
  if (!parsed->fraction.empty()) {
    // Offsets are whole minutes, so moving to UTC leaves the fraction as it was. Copying the
    // digits keeps trailing zeros and digits past the ninth, which `sub_second` would lose.
    text += '.';
    text += parsed->fraction;
  }
  text += 'Z';
  return text;
}

}  // namespace tarnix::timefmt
