#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace date {
class time_zone;
}

namespace common {

// An instant with nanosecond precision over years 1 to 9999. Seconds and nanoseconds are
// kept apart because a nanosecond count since 1970 cannot reach year 1, the zero time.
struct Time {
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unix_sec = kZeroUnix;
  std::int32_t nsec = 0;  // 0 .. 999'999'999

  static Time Zero() { return {}; }
  static Time FromUnix(std::int64_t sec, std::int32_t nsec = 0) { return {sec, nsec}; }
  static Time FromSys(std::chrono::system_clock::time_point tp);
  // The current wall-clock instant.
  static Time Current();

  bool IsZero() const { return unix_sec == kZeroUnix && nsec == 0; }
  auto operator<=>(const Time&) const = default;
};

// Nanoseconds between two instants (a - b), clamped to the signed 64-bit range.
std::int64_t SubNanosClamped(const Time& a, const Time& b);

// Offset from UTC, in seconds, of `zone` at instant `t`; a null zone is UTC.
int OffsetSeconds(const Time& t, const date::time_zone* zone);

// RFC 3339 with up to nine fraction digits, trailing zeros dropped, "Z" for a zero offset,
// otherwise +hh:mm, the wall clock taken in `zone` (null: UTC).
std::string FormatRFC3339(const Time& t, const date::time_zone* zone);

// Calendar fields of an instant as seen in `zone` (null: UTC).
struct CivilTime {
  int year, month, day, hour, minute, second;
  std::int32_t nsec;
  int offset_seconds;
};
CivilTime ToCivil(const Time& t, const date::time_zone* zone);

// Days of `month` (1-12) in `year` of the proleptic Gregorian calendar; 0 for a month out
// of range.
int DaysInMonth(int year, int month);

// The instant of a wall-clock time read in UTC; fields must already be in range.
Time FromCivilUTC(int year, int month, int day, int hour, int minute, int second,
                  std::int32_t nsec = 0);

// The instant of a wall-clock time read in `zone` (null: UTC). A time that the zone skips
// or repeats (daylight-saving changes) is read with the offset in force before the change.
Time FromCivil(const date::time_zone* zone, int year, int month, int day, int hour, int minute,
               int second, std::int32_t nsec = 0);

// The host's local zone: TZ when set (empty: UTC), else /etc/localtime; UTC when neither
// can be loaded. Never null.
const date::time_zone* LocalZone();
// The UTC zone of the time-zone database.
const date::time_zone* UTCZone();

}  // namespace common
