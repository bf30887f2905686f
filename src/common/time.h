#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The forms of date-time text a reader accepts. The text is read as
//   date [separator hour [":" minute ":" second [fraction]] [zone]]
// with a four-digit year and "-" between the date's fields. The defaults are RFC 3339's
// date-time ("2006-01-02T15:04:05.999999999+07:00"); each reader states where its own form
// differs.
struct DateTimeForm {
  // ASCII white space around the text is ignored.
  bool trim_blanks = false;
  // Month and day of one or two digits; otherwise exactly two.
  bool short_month_day = false;
  // A date alone, read as midnight.
  bool date_only = false;
  // The characters that may stand between the date and the time.
  std::string_view separators = "T";
  // An hour of one or two digits; otherwise exactly two.
  bool short_hour = false;
  // The time is an hour alone, without minutes and seconds.
  bool hour_only = false;
  // The characters that may start a fraction of a second (at least one digit follows;
  // digits past nanoseconds are dropped). Empty: no fraction.
  std::string_view fraction_marks = ".";
  // "Z" or a numeric offset (+hh:mm, -hh:mm) must follow the time; otherwise there is none
  // and the time is a wall clock in the zone the caller names.
  bool zone_offset = true;
  enum class Years {
    kAny,               // any four-digit year, 0000 included
    kFrom1,             // the year as written is 1 or later
    kInstantIn1To9999,  // the instant, once the offset is applied, lies in years 1 to 9999
  };
  Years years = Years::kInstantIn1To9999;
};

// Why a text did not read, for readers that explain their refusals.
struct DateTimeFailure {
  enum class Kind {
    kSyntax,      // `part` (or the `literal` before it) was expected at `at`
    kOutOfRange,  // `part` was read but is out of range
    kExtraText,   // text is left from `at` on
  };
  enum class Part { kYear, kMonth, kDay, kHour, kMinute, kSecond, kZone };
  Kind kind = Kind::kSyntax;
  Part part = Part::kYear;
  char literal = 0;    // with kSyntax: the character expected before `part`, or 0
  std::size_t at = 0;  // offset in the text where reading stopped
};

// Reads `text` in `form`. A form without a zone offset names a wall clock in `zone` (null:
// UTC). The fields are checked in the order they are written, except that the day is
// checked against its month once the whole text has been read. nullopt when the text does
// not read; `failure`, when given, then says why.
std::optional<Time> ParseDateTime(std::string_view text, const DateTimeForm& form,
                                  const date::time_zone* zone = nullptr,
                                  DateTimeFailure* failure = nullptr);

// The host's local zone: TZ when set (empty: UTC), else /etc/localtime; UTC when neither
// can be loaded. Never null.
const date::time_zone* LocalZone();
// The UTC zone of the time-zone database.
const date::time_zone* UTCZone();

}  // namespace common
