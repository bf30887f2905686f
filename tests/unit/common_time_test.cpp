/*
 * Pins down the clock and calendar arithmetic of common::Time: RFC 3339 text, civil fields in
 * named zones, clamped differences and month lengths. The cases are fixed instants with answers
 * worked out by hand; the clamping test alone also reads the current clock. Zones come from the
 * date library's time zone database, and locate_zone throws for a name it lacks, which fails the
 * test that asked. Apart from the kJuly8 instant the tests share nothing and can run in any order.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/time.h"

namespace {

using common::Time;

const date::time_zone* Zone(const char* name) { return date::locate_zone(name); }

// 2024-07-08T00:00:00Z
constexpr std::int64_t kJuly8 = 1720396800;

TEST(TimeTest, FormatsLikeRFC3339Nano) {
  struct Case {
    Time t;
    const date::time_zone* zone;
    std::string want;
  };
  // Trailing zeros of the fraction are dropped, so 120'000 ns prints as .00012, and a whole second
  // prints no fraction. A null zone means UTC. Z depends on the offset, not on the zone's name:
  // London in January prints Z too.
  const std::vector<Case> cases = {
      {Time::Zero(), nullptr, "0001-01-01T00:00:00Z"},
      {Time::FromUnix(kJuly8), nullptr, "2024-07-08T00:00:00Z"},
      {Time::FromUnix(kJuly8, 500'000'000), nullptr, "2024-07-08T00:00:00.5Z"},
      {Time::FromUnix(kJuly8, 123'456'789), nullptr, "2024-07-08T00:00:00.123456789Z"},
      {Time::FromUnix(kJuly8, 1), nullptr, "2024-07-08T00:00:00.000000001Z"},
      {Time::FromUnix(kJuly8, 120'000), Zone("UTC"), "2024-07-08T00:00:00.00012Z"},
      {Time::FromUnix(kJuly8 - 1800), Zone("Asia/Jakarta"), "2024-07-08T06:30:00+07:00"},
      {Time::FromUnix(kJuly8), Zone("Asia/Kolkata"), "2024-07-08T05:30:00+05:30"},
      {Time::FromUnix(kJuly8), Zone("America/St_Johns"), "2024-07-07T21:30:00-02:30"},
      {Time::FromUnix(kJuly8 + 180 * 86400), Zone("Europe/London"), "2025-01-04T00:00:00Z"},
      // Before standard time the zone had a local mean offset of +07:07:12; seconds drop.
      {Time::Zero(), Zone("Asia/Jakarta"), "0001-01-01T07:07:12+07:07"},
      {Time::FromUnix(253402300799, 999'999'999), nullptr, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::FormatRFC3339(c.t, c.zone), c.want);
}

TEST(TimeTest, CivilFieldsRoundTrip) {
  // 23:59:58 UTC plus seven hours is 06:59:58 on the next day, and after 29 February in a leap
  // year that day is 1 March.
  const Time t = common::FromCivilUTC(2024, 2, 29, 23, 59, 58, 7);
  EXPECT_EQ(common::FormatRFC3339(t, nullptr), "2024-02-29T23:59:58.000000007Z");
  const common::CivilTime c = common::ToCivil(t, Zone("Asia/Jakarta"));
  EXPECT_EQ((std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}),
            (std::vector<int>{2024, 3, 1, 6, 59, 58}));
  EXPECT_EQ(c.nsec, 7);
  EXPECT_EQ(c.offset_seconds, 25200);
  EXPECT_EQ(common::FromCivilUTC(1, 1, 1, 0, 0, 0), Time::Zero());

  // 00:30 on 8 July in Jakarta is still 7 July in UTC.
  const Time local = common::FromCivil(Zone("Asia/Jakarta"), 2024, 7, 8, 0, 30, 0);
  EXPECT_EQ(common::FormatRFC3339(local, nullptr), "2024-07-07T17:30:00Z");
  // A repeated hour (New York falls back on 2024-11-03) reads with the earlier offset.
  const Time repeated = common::FromCivil(Zone("America/New_York"), 2024, 11, 3, 1, 30, 0);
  // 01:30 at the earlier offset, -04:00, is 05:30 UTC; the second 01:30, at -05:00, would be 06:30
  // UTC.
  EXPECT_EQ(common::FormatRFC3339(repeated, nullptr), "2024-11-03T05:30:00Z");
}

TEST(TimeTest, FromSysFloorsBeforeTheEpoch) {
  using std::chrono::nanoseconds;
  // One nanosecond before the epoch is second -1 plus 999,999,999 ns. Truncating toward zero would
  // give second 0 and a negative nsec.
  const Time t = Time::FromSys(std::chrono::system_clock::time_point{nanoseconds{-1}});
  EXPECT_EQ(t.unix_sec, -1);
  EXPECT_EQ(t.nsec, 999'999'999);
}

TEST(TimeTest, SubNanosClampsToInt64) {
  const Time a = Time::FromUnix(10, 5);
  const Time b = Time::FromUnix(8, 999'999'999);
  // 10.000000005 s less 8.999999999 s is 1.000000006 s, so the subtraction has to borrow a second.
  EXPECT_EQ(common::SubNanosClamped(a, b), 1'000'000'006);
  EXPECT_EQ(common::SubNanosClamped(b, a), -1'000'000'006);
  const Time now = Time::Current();
  // Signed 64-bit nanoseconds span about 292 years either way, and year 1 is some two thousand
  // years from now.
  EXPECT_EQ(common::SubNanosClamped(Time::Zero(), now), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(common::SubNanosClamped(now, Time::Zero()), std::numeric_limits<std::int64_t>::max());
}

TEST(TimeTest, DaysInMonthFollowsTheGregorianLeapRule) {
  const struct {
    int year, month, days;
  } cases[] = {{2023, 1, 31}, {2023, 2, 28},  {2024, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
               {2023, 4, 30}, {2023, 12, 31}, {2023, 0, 0},  {2023, 13, 0}};
  // 1900 divides by 100 but not by 400, so its February has 28 days; 2000 divides by 400 and gets
  // 29. Months 0 and 13 give 0 days.
  for (const auto& c : cases) {
    EXPECT_EQ(common::DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

}  // namespace
