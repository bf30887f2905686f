/*
 * Converts between instants, kept as Unix seconds plus nanoseconds, and civil dates and times in a
 * zone. ToCivil adds the zone's offset to an instant and splits the sum into fields for
 * FormatRFC3339; FromCivil goes the other way by subtracting the offset. ParseDateTime drives a
 * DateTimeScanner through the text field by field, as its form allows, and reports the first
 * failure with its position. In these conversions a null zone means UTC. The UTC and local zones
 * are looked up once and shared.
 */
#include "common/time.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/text.h"

namespace common {
namespace {

constexpr std::int64_t kNanosPerSec = 1'000'000'000;
// Unix time counts every day as this long and leaves out leap seconds.
constexpr std::int64_t kSecsPerDay = 86'400;
constexpr std::int64_t kMaxUnix = 253'402'300'799;  // 9999-12-31T23:59:59Z

// C++ division rounds toward zero, which would put times before 1970 on the wrong day. For -1 /
// 86400 the quotient is 0 and the remainder -1, so the result is -1. `b` must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Turns the exception locate_zone throws for an unknown name into null, so that the caller can
// fall back.
const date::time_zone* TryLocate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* LoadLocalZone() {
  // Like the C library: TZ wins over /etc/localtime, an empty TZ means UTC.
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name = tz;
    // The C library accepts a colon before the zone name, as in ":Europe/Paris"; the database's
    // names have none.
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    const date::time_zone* zone = name.empty() ? nullptr : TryLocate(name);
    // A TZ that is set but names no known zone gives UTC; the system's zone is not tried.
    return zone ? zone : UTCZone();
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return UTCZone();
  }
}

// The width counts digits and not the sign: -5 at width 4 gives "-0005". A longer number is never
// cut.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// A cursor over date-time text; a reader that fails consumes nothing.
class DateTimeScanner {
 public:
  explicit DateTimeScanner(std::string_view s) : s_(s) {}

  // A failed read leaves the position at the start of its field, which is what ParseDateTime
  // reports.
  std::size_t at() const { return i_; }
  bool Done() const { return i_ == s_.size(); }

  // `min` to `max` digits, as many as there are.
  bool Number(std::size_t min, std::size_t max, int& out) {
    std::size_t n = 0;
    int value = 0;
    // Looks ahead without moving i_, so too few digits leave the cursor in place. Digits beyond
    // `max` stay for the next reader: Number(2, 2) on "123" takes 12 and leaves the 3.
    while (n < max && i_ + n < s_.size() && IsDigit(s_[i_ + n])) {
      value = value * 10 + (s_[i_ + n] - '0');
      ++n;
    }
    if (n < min) return false;
    i_ += n;
    out = value;
    return true;
  }

  // One of `chars`.
  bool Literal(std::string_view chars) {
    if (Done() || chars.find(s_[i_]) == std::string_view::npos) return false;
    ++i_;
    return true;
  }

  // A mark of `marks` followed by one or more digits; nothing when there is none.
  void Fraction(std::string_view marks, std::int32_t& nsec) {
    nsec = 0;
    // The mark is taken only with a digit after it; a lone "." stays unread and makes a later
    // check in ParseDateTime fail.
    if (marks.empty() || i_ + 1 >= s_.size() || marks.find(s_[i_]) == std::string_view::npos ||
        !IsDigit(s_[i_ + 1])) {
      return;
    }
    ++i_;
    std::int32_t scale = 100'000'000;
    for (int digits = 0; !Done() && IsDigit(s_[i_]); ++i_, ++digits) {
      // ".25" adds 2 * 100,000,000 and 5 * 10,000,000, giving 250,000,000 ns. Digits after the
      // ninth are consumed but dropped, so the value is truncated, not rounded.
      if (digits < 9) nsec += (s_[i_] - '0') * scale, scale /= 10;
    }
  }

  // "Z" (offset 0) or +hh:mm / -hh:mm below 24 hours.
  bool Offset(int& seconds) {
    if (Literal("Z")) {
      seconds = 0;
      return true;
    }
    // An offset takes several reads, each of which moves the cursor, so the start is kept to undo
    // them all on failure.
    const std::size_t start = i_;
    const int sign = Literal("+") ? 1 : Literal("-") ? -1 : 0;
    int hh = 0, mm = 0;
    if (sign == 0 || !Number(2, 2, hh) || !Literal(":") || !Number(2, 2, mm) || hh > 23 ||
        mm > 59) {
      i_ = start;
      return false;
    }
    // -05:30 gives -(18,000 + 1,800) = -19,800 seconds.
    seconds = sign * (hh * 3600 + mm * 60);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Time Time::FromSys(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
  const std::int64_t count = ns.count();
  // Rounding down keeps nsec between 0 and 999,999,999 even before 1970: -1 ns becomes second -1
  // and 999,999,999 ns.
  const std::int64_t sec = FloorDiv(count, kNanosPerSec);
  return {sec, static_cast<std::int32_t>(count - sec * kNanosPerSec)};
}

Time Time::Current() { return FromSys(std::chrono::system_clock::now()); }

std::int64_t SubNanosClamped(const Time& a, const Time& b) {
  // A 64-bit count of nanoseconds spans only about 292 years, so the difference is worked out in
  // 128 bits and then clamped to the nearest limit.
  const __int128 diff = static_cast<__int128>(a.unix_sec - b.unix_sec) * kNanosPerSec +
                        (static_cast<std::int64_t>(a.nsec) - b.nsec);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (diff > kMax) return kMax;
  if (diff < kMin) return kMin;
  return static_cast<std::int64_t>(diff);
}

int OffsetSeconds(const Time& t, const date::time_zone* zone) {
  if (zone == nullptr) return 0;
  // The offset depends on the instant as well as the zone, since daylight saving and past rule
  // changes alter it.
  const auto info = zone->get_info(date::sys_seconds{std::chrono::seconds{t.unix_sec}});
  return static_cast<int>(info.offset.count());
}

CivilTime ToCivil(const Time& t, const date::time_zone* zone) {
  const int offset = OffsetSeconds(t, zone);
  // With the offset added, the local time can be split as if it were UTC. At offset 0, second -1
  // gives day -1 and 86,399 seconds, which is 1969-12-31 23:59:59.
  const std::int64_t local = t.unix_sec + offset;
  const std::int64_t days = FloorDiv(local, kSecsPerDay);
  const std::int64_t secs = local - days * kSecsPerDay;
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60),
          t.nsec,
          offset};
}

std::string FormatRFC3339(const Time& t, const date::time_zone* zone) {
  const CivilTime c = ToCivil(t, zone);
  std::string out;
  // 35 is the longest result for a four-digit year: 19 for date and time, 10 for the fraction, 6
  // for the offset.
  out.reserve(35);
  AppendPadded(out, c.year, 4);
  out += '-';
  AppendPadded(out, c.month, 2);
  out += '-';
  AppendPadded(out, c.day, 2);
  out += 'T';
  AppendPadded(out, c.hour, 2);
  out += ':';
  AppendPadded(out, c.minute, 2);
  out += ':';
  AppendPadded(out, c.second, 2);
  if (c.nsec != 0) {
    std::string frac = std::to_string(c.nsec);
    // Leading zeros must be restored before trailing ones are cut: 5,000,000 ns is "5000000", then
    // "005000000", then "005".
    frac.insert(0, 9 - frac.size(), '0');
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (c.offset_seconds == 0) {
    out += 'Z';
    return out;
  }
  // Whole minutes only: a historical offset such as +07:07:12 prints as +07:07.
  int minutes = c.offset_seconds / 60;
  // The sign is written before abs removes it: -19,800 seconds is -330 minutes and prints as
  // -05:30.
  out += minutes < 0 ? '-' : '+';
  minutes = std::abs(minutes);
  AppendPadded(out, minutes / 60, 2);
  out += ':';
  AppendPadded(out, minutes % 60, 2);
  return out;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // With 0 days for an unknown month, a caller's check of the day against the result fails for
  // every day.
  if (month < 1 || month > 12) return 0;
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Does not check its fields; ParseDateTime does so before it calls this.
Time FromCivilUTC(int year, int month, int day, int hour, int minute, int second,
                  std::int32_t nsec) {
  const date::sys_days days{date::year{year} / month / day};
  const std::int64_t secs =
      static_cast<std::int64_t>(days.time_since_epoch().count()) * kSecsPerDay + hour * 3600 +
      minute * 60 + second;
  return {secs, nsec};
}

Time FromCivil(const date::time_zone* zone, int year, int month, int day, int hour, int minute,
               int second, std::int32_t nsec) {
  Time t = FromCivilUTC(year, month, day, hour, minute, second, nsec);
  if (zone == nullptr) return t;
  // The civil time is looked up as local time. When clocks go back, `first` is the offset before
  // the change, so a repeated hour means its first pass. When they go forward it is also the
  // earlier offset: a skipped 02:30 between +1 and +2 becomes 01:30 UTC, which shows as 03:30.
  const auto info = zone->get_info(date::local_seconds{std::chrono::seconds{t.unix_sec}});
  t.unix_sec -= info.first.offset.count();
  return t;
}

std::optional<Time> ParseDateTime(std::string_view text, const DateTimeForm& form,
                                  const date::time_zone* zone, DateTimeFailure* failure) {
  using Kind = DateTimeFailure::Kind;
  using Part = DateTimeFailure::Part;
  using Years = DateTimeForm::Years;
  std::string_view s = text;
  if (form.trim_blanks) s = Trim(s);
  // Offsets in a failure count from the start of `text`, blanks included.
  const std::size_t lead = form.trim_blanks ? text.size() - TrimLeft(text).size() : 0;
  DateTimeScanner sc(s);
  const auto fail = [&](Kind kind, Part part, char literal = 0) -> std::optional<Time> {
    // A syntax failure points at where the field or separator should start; a value out of range
    // points just after its digits, which have been read by then.
    if (failure != nullptr) *failure = {kind, part, literal, lead + sc.at()};
    return std::nullopt;
  };
  const std::size_t field_min = form.short_month_day ? 1 : 2;
  const std::size_t hour_min = form.short_hour ? 1 : 2;

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  std::int32_t nsec = 0;
  if (!sc.Number(4, 4, year)) return fail(Kind::kSyntax, Part::kYear);
  if (form.years == Years::kFrom1 && year < 1) return fail(Kind::kOutOfRange, Part::kYear);
  if (!sc.Literal("-")) return fail(Kind::kSyntax, Part::kMonth, '-');
  if (!sc.Number(field_min, 2, month)) return fail(Kind::kSyntax, Part::kMonth);
  if (month < 1 || month > 12) return fail(Kind::kOutOfRange, Part::kMonth);
  if (!sc.Literal("-")) return fail(Kind::kSyntax, Part::kDay, '-');
  if (!sc.Number(field_min, 2, day)) return fail(Kind::kSyntax, Part::kDay);
  // A bare date ends here with the time and offset still zero, even if the form otherwise asks for
  // an offset.
  if (!(form.date_only && sc.Done())) {
    // A failure names the first separator.
    if (!sc.Literal(form.separators)) {
      return fail(Kind::kSyntax, Part::kHour, form.separators.front());
    }
    if (!sc.Number(hour_min, 2, hour)) return fail(Kind::kSyntax, Part::kHour);
    if (hour > 23) return fail(Kind::kOutOfRange, Part::kHour);
    if (!form.hour_only) {
      if (!sc.Literal(":")) return fail(Kind::kSyntax, Part::kMinute, ':');
      if (!sc.Number(2, 2, minute)) return fail(Kind::kSyntax, Part::kMinute);
      if (minute > 59) return fail(Kind::kOutOfRange, Part::kMinute);
      if (!sc.Literal(":")) return fail(Kind::kSyntax, Part::kSecond, ':');
      if (!sc.Number(2, 2, second)) return fail(Kind::kSyntax, Part::kSecond);
      // A leap second written as 60 is refused.
      if (second > 59) return fail(Kind::kOutOfRange, Part::kSecond);
      sc.Fraction(form.fraction_marks, nsec);
    }
    if (form.zone_offset && !sc.Offset(offset)) return fail(Kind::kSyntax, Part::kZone);
  }
  if (!sc.Done()) return fail(Kind::kExtraText, Part::kZone);
  // The day is checked last, against its month and year, so a later fault is reported first:
  // 2024-02-30T25:00:00 fails on the hour.
  if (day < 1 || day > DaysInMonth(year, month)) return fail(Kind::kOutOfRange, Part::kDay);

  Time t;
  if (form.zone_offset) {
    t = FromCivilUTC(year, month, day, hour, minute, second, nsec);
    // The offset in the text decides and `zone` is not used: 12:00:00+02:00 is 10:00:00 UTC.
    t.unix_sec -= offset;
  } else {
    t = FromCivil(zone, year, month, day, hour, minute, second, nsec);
  }
  // Checked on the instant, after the offset is applied: 9999-12-31T23:00:00-02:00 falls in year
  // 10000 in UTC and is refused.
  if (form.years == Years::kInstantIn1To9999 &&
      (t.unix_sec < Time::kZeroUnix || t.unix_sec > kMaxUnix)) {
    return fail(Kind::kOutOfRange, Part::kYear);
  }
  return t;
}

const date::time_zone* UTCZone() {
  // If the lookup throws, the static stays uninitialized, the caller gets the exception and the
  // next call tries again.
  static const date::time_zone* const zone = date::locate_zone("UTC");
  return zone;
}

const date::time_zone* LocalZone() {
  // The zone is fixed at the first call; later changes to TZ have no effect.
  static const date::time_zone* const zone = LoadLocalZone();
  return zone;
}

}  // namespace common
