/*
 * Converts between Unix seconds and the date text of HTTP headers. Formatting writes a single
 * layout, while parsing tries three in turn, each on a fresh view of the whole text. The small
 * readers take their piece off the front of that view and are chained with &&, so the first
 * mismatch abandons the layout. Once a layout fits, Assemble checks the calendar date and computes
 * the seconds.
 */
#include "http/http_date.h"

#include <date/date.h>

#include <array>
#include <cstdio>

namespace http {

namespace {

// Sunday comes first because FormatHttpDate indexes this with c_encoding, which numbers Sunday 0.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes exactly `n` digits.
bool Number(std::string_view& s, std::size_t n, int& out) {
  if (s.size() < n) return false;
  // `out` may hold a partial number after a failure; a later layout that matches overwrites it.
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

bool Literal(std::string_view& s, std::string_view lit) {
  // substr clamps to what is left, so text that is too short simply compares unequal. `s` moves
  // only on a match, which lets Month and DayName try one name after another.
  if (s.substr(0, lit.size()) != lit) return false;
  s.remove_prefix(lit.size());
  return true;
}

bool Month(std::string_view& s, int& month) {
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (Literal(s, kMonths[i])) {
      month = static_cast<int>(i) + 1;
      return true;
    }
  }
  return false;
}

// Checks only that a known name stands here. With the short names "Monday" matches as "Mon", and
// the caller then fails on "day" where it expects ", ".
template <std::size_t N>
bool DayName(std::string_view& s, const std::array<std::string_view, N>& names) {
  for (const auto name : names) {
    if (Literal(s, name)) return true;
  }
  return false;
}

bool Clock(std::string_view& s, int& h, int& m, int& sec) {
  // The ranges are checked once all three numbers are read; a leap second written as 60 is
  // refused.
  return Number(s, 2, h) && Literal(s, ":") && Number(s, 2, m) && Literal(s, ":") &&
         Number(s, 2, sec) && h < 24 && m < 60 && sec < 60;
}

std::optional<std::int64_t> Assemble(int year, int month, int day, int h, int m, int sec) {
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  // Refuses days that the month doesn't have, such as 0 or 30 February.
  if (!ymd.ok()) return std::nullopt;
  // Widening the day count first keeps the product from overflowing an int. One second past
  // midnight on 2 January 1970 is 1 * 86400 + 1 = 86401.
  return std::int64_t{date::sys_days(ymd).time_since_epoch().count()} * 86400 + h * 3600 + m * 60 +
         sec;
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_sec) {
  const date::sys_seconds at{std::chrono::seconds(unix_sec)};
  // Rounds down, not towards zero, so times before 1970 still get a clock that isn't negative: -1
  // becomes 31 December 1969, 23:59:59.
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss clock{at - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02u:%02u:%02u GMT",
                std::string(kDays[date::weekday(day).c_encoding()]).c_str(),
                static_cast<unsigned>(ymd.day()),
                std::string(kMonths[static_cast<unsigned>(ymd.month()) - 1]).c_str(),
                static_cast<int>(ymd.year()), static_cast<unsigned>(clock.hours().count()),
                static_cast<unsigned>(clock.minutes().count()),
                static_cast<unsigned>(clock.seconds().count()));
  return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  int year = 0, month = 0, day = 0, h = 0, m = 0, sec = 0;
  {
    std::string_view s = text;
    if (DayName(s, kDays) && Literal(s, ", ") && Number(s, 2, day) && Literal(s, " ") &&
        Month(s, month) && Literal(s, " ") && Number(s, 4, year) && Literal(s, " ") &&
        Clock(s, h, m, sec) && s == " GMT") {
      // A layout that fits decides the result, so an impossible date gives nullopt without trying
      // the others.
      return Assemble(year, month, day, h, m, sec);
    }
  }
  {
    std::string_view s = text;
    if (DayName(s, kLongDays) && Literal(s, ", ") && Number(s, 2, day) && Literal(s, "-") &&
        Month(s, month) && Literal(s, "-") && Number(s, 2, year) && Literal(s, " ") &&
        Clock(s, h, m, sec) && s == " GMT") {
      // Two-digit years pivot at 69: 69 becomes 1969 and 68 becomes 2068.
      year += year >= 69 ? 1900 : 2000;
      return Assemble(year, month, day, h, m, sec);
    }
  }
  {
    std::string_view s = text;
    if (DayName(s, kDays) && Literal(s, " ") && Month(s, month) && Literal(s, " ")) {
      // This layout pads a one-digit day with a second space: "Jan  2" reads one digit, "Jan 12"
      // reads two.
      if (Literal(s, " ")) {
        if (!Number(s, 1, day)) return std::nullopt;
      } else if (!Number(s, 2, day)) {
        return std::nullopt;
      }
      // The year comes last here, and anything after it, even " GMT", makes the text invalid.
      if (Literal(s, " ") && Clock(s, h, m, sec) && Literal(s, " ") && Number(s, 4, year) &&
          s.empty()) {
        return Assemble(year, month, day, h, m, sec);
      }
    }
  }
  return std::nullopt;
}

}  // namespace http
