/*
 * Checks timestamp formatting and parsing with exact strings and hand-built instants. Fixed inputs
 * run through two parameterised tables, one for rfc3339 and one for to_iso_z, while the parser and
 * the now forms have tests of their own. The now forms are matched by shape, then held against the
 * real clock, then against a fake one. Because parse_timestamp reads the now strings back and
 * closes the round trip, an error in it can fail those tests as well.
 */
#include "util/timefmt.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/fake_clock.h"

namespace tarnix::timefmt {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The sum counts nanoseconds and is cast to the clock's own tick. Rows such as kClock + 5ns need a
// system_clock that ticks in nanoseconds; a coarser one would cut the fraction here, before
// rfc3339 sees it.
system_clock::time_point at(sys_days day, nanoseconds since_midnight) {
  return time_point_cast<system_clock::duration>(day + since_midnight);
}

struct FormatCase {
  system_clock::time_point time;
  std::string expected;
};

class Rfc3339Test : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Rfc3339Test, FormatsLikeChronoAutoSi) {
  EXPECT_EQ(rfc3339(GetParam().time), GetParam().expected);
}

const sys_days kDay = sys_days(year(2026) / 12 / 13);
const nanoseconds kClock = 7h + 18min + 25s;

// A zero fraction is left out, and others take 3, 6 or 9 digits, whichever is the fewest that
// loses nothing: 120ms gives .120, 5ns gives .000000005. The 1969 row lies 500ms before the epoch,
// so its count is negative: seconds must round down to 23:59:59 with .500 left over, where
// rounding toward zero would land in 1970.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc3339Test,
    ::testing::Values(
        FormatCase{system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
        FormatCase{at(kDay, kClock), "2026-12-13T07:18:25+00:00"},
        FormatCase{at(kDay, kClock + 123456789ns), "2026-12-13T07:18:25.123456789+00:00"},
        FormatCase{at(kDay, kClock + 120ms), "2026-12-13T07:18:25.120+00:00"},
        FormatCase{at(kDay, kClock + 123456us), "2026-12-13T07:18:25.123456+00:00"},
        FormatCase{at(kDay, kClock + 5ns), "2026-12-13T07:18:25.000000005+00:00"},
        FormatCase{at(kDay, 23h + 59min + 59s + 999999999ns),
                   "2026-12-13T23:59:59.999999999+00:00"},
        FormatCase{at(sys_days(year(2024) / 2 / 29), 0ns), "2024-02-29T00:00:00+00:00"},
        FormatCase{at(sys_days(year(1969) / 12 / 31), 23h + 59min + 59s + 500ms),
                   "1969-12-31T23:59:59.500+00:00"}));

TEST(Timefmt, NowFormsHaveTheirShapes) {
  // The fraction is optional because the clock may stand on a whole second. The message calls
  // rfc3339_now() again, so it can print a later time than the one that failed.
  EXPECT_TRUE(std::regex_match(
      rfc3339_now(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << rfc3339_now();
  EXPECT_TRUE(std::regex_match(sqlite_now(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << sqlite_now();
}

TEST(Timefmt, NowFormsAreTheCurrentTime) {
  // sqlite_now() has no fraction, so its value may lie before the reading that preceded it: at
  // 10.7s it says 10s. Rounding this bound down to 10s keeps the comparison true.
  const auto before = floor<seconds>(system_clock::now());
  const auto rfc = parse_timestamp(rfc3339_now());
  const auto sqlite = parse_timestamp(sqlite_now());
  const auto after = system_clock::now();
  ASSERT_TRUE(rfc && sqlite);
  EXPECT_GE(*rfc, before);
  EXPECT_LE(*rfc, after);
  EXPECT_GE(*sqlite, before);
  EXPECT_LE(*sqlite, after);
}

// The now forms read the process clock, so that a test's clock sets them.
TEST(Timefmt, NowFormsReadTheProcessClock) {
  auto clock = std::make_shared<testing::FakeClock>();
  testing::UseClock use(clock);
  // The 250ms show the difference between the forms: one prints .250, the other drops it.
  clock->set_system_now(at(kDay, kClock + 250ms));
  EXPECT_EQ(rfc3339_now(), "2026-12-13T07:18:25.250+00:00");
  EXPECT_EQ(sqlite_now(), "2026-12-13 07:18:25");
}

struct IsoCase {
  std::string stored;
  std::string expected;
};

class ToIsoZTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(ToIsoZTest, Normalises) {
  EXPECT_EQ(to_iso_z(GetParam().stored), GetParam().expected);
}

// Offsets are subtracted to reach UTC, carrying over days, months and years: 05:34:05.5+02:30
// becomes 03:04:05.5Z, and 00:30 on 1 March 2024 at +01:00 becomes 23:30 on 29 February. Fraction
// digits stay as written, so .5 is not widened to .500.
INSTANTIATE_TEST_SUITE_P(
    Table, ToIsoZTest,
    ::testing::Values(IsoCase{"2026-01-02 03:04:05", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02T03:04:05.123+00:00", "2026-01-02T03:04:05.123Z"},
                      IsoCase{"2026-12-13T07:18:25.123456789+00:00",
                              "2026-12-13T07:18:25.123456789Z"},
                      IsoCase{"2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02t03:04:05z", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02T03:04:05", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02 03:04:05.250", "2026-01-02T03:04:05.250Z"},
                      IsoCase{"2026-01-02T03:04:05-00:00", "2026-01-02T03:04:05Z"},
                      IsoCase{"2026-01-02T05:34:05.5+02:30", "2026-01-02T03:04:05.5Z"},
                      IsoCase{"2026-01-01T23:30:00-01:00", "2026-01-02T00:30:00Z"},
                      IsoCase{"2024-03-01T00:30:00+01:00", "2024-02-29T23:30:00Z"},
                      IsoCase{"2027-01-01T00:59:59+01:00", "2026-12-31T23:59:59Z"},
                      // Neither form: unchanged.
                      IsoCase{"", ""}, IsoCase{"garbage", "garbage"},
                      IsoCase{"2026-01-02", "2026-01-02"},
                      IsoCase{"2026-01-02 03:04", "2026-01-02 03:04"},
                      IsoCase{"2026-13-02 03:04:05", "2026-13-02 03:04:05"},
                      IsoCase{"2026-02-30 03:04:05", "2026-02-30 03:04:05"},
                      IsoCase{"2026-01-02 24:00:00", "2026-01-02 24:00:00"},
                      IsoCase{"2026-01-02 03:60:00", "2026-01-02 03:60:00"},
                      IsoCase{" 2026-01-02 03:04:05", " 2026-01-02 03:04:05"},
                      IsoCase{"2026-01-02 03:04:05 ", "2026-01-02 03:04:05 "},
                      IsoCase{"2026-01-02T03:04:05.+00:00", "2026-01-02T03:04:05.+00:00"},
                      IsoCase{"2026-01-02T03:04:05+0000", "2026-01-02T03:04:05+0000"},
                      IsoCase{"2026-01-02T03:04:05+24:00", "2026-01-02T03:04:05+24:00"},
                      IsoCase{"2026-1-02 03:04:05", "2026-1-02 03:04:05"}));

TEST(Timefmt, ParseAcceptsBothFormsAsTheSameInstant) {
  const auto expected = at(sys_days(year(2026) / 1 / 2), 3h + 4min + 5s);
  // Each text names 03:04:05 UTC on 2 January; 23:04:05-04:00 on the 1st gets there by adding four
  // hours.
  for (const char* text :
       {"2026-01-02 03:04:05", "2026-01-02T03:04:05+00:00", "2026-01-02T03:04:05Z",
        "2026-01-02T04:04:05+01:00", "2026-01-01T23:04:05-04:00", "2026-01-02T03:04:05.000Z"}) {
    const auto parsed = parse_timestamp(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(Timefmt, ParseKeepsTheFractionToNanoseconds) {
  const auto base = at(sys_days(year(2026) / 1 / 2), 3h + 4min + 5s);
  EXPECT_EQ(parse_timestamp("2026-01-02T03:04:05.1Z"), base + 100ms);
  EXPECT_EQ(parse_timestamp("2026-01-02T03:04:05.123456789+00:00"), base + 123456789ns);
  // Digits beyond the ninth are accepted but do not change the value.
  EXPECT_EQ(parse_timestamp("2026-01-02T03:04:05.1234567891234Z"), base + 123456789ns);
}

TEST(Timefmt, ParseRejectsOtherText) {
  for (const char* text :
       {"", "now", "2026-01-02", "2026-01-02X03:04:05", "2026-01-02 03:04:05Q",
        "2026-02-29 00:00:00", "2026-01-02T03:04:05+01", "２０２６-01-02 03:04:05"}) {
    EXPECT_FALSE(parse_timestamp(text)) << text;
  }
  // The same day and time in 2026 is refused above, so the leap year alone decides.
  EXPECT_TRUE(parse_timestamp("2024-02-29 00:00:00"));
}

TEST(Timefmt, Rfc3339RoundTrips) {
  for (const auto& time :
       {at(kDay, kClock + 123456789ns), at(kDay, kClock + 1ms), at(kDay, kClock)}) {
    EXPECT_EQ(parse_timestamp(rfc3339(time)), time);
  }
}

}  // namespace
}  // namespace tarnix::timefmt
