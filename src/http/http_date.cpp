#include "http/http_date.h"

#include <array>
#include <cstdio>

namespace http {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Consumes exactly `n` digits.
bool Number(std::string_view& s, std::size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}

bool Literal(std::string_view& s, std::string_view lit) {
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

template <std::size_t N>
bool DayName(std::string_view& s, const std::array<std::string_view, N>& names) {
  for (const auto name : names) {
    if (Literal(s, name)) return true;
  }
  return false;
}

bool Clock(std::string_view& s, int& h, int& m, int& sec) {
  return Number(s, 2, h) && Literal(s, ":") && Number(s, 2, m) && Literal(s, ":") &&
         Number(s, 2, sec) && h < 24 && m < 60 && sec < 60;
}

std::optional<std::int64_t> Assemble(int year, int month, int day, int h, int m, int sec) {
  static constexpr int kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day < 1 || day > kDaysIn[month - 1]) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
         h * 3600 + m * 60 + sec;
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_sec) {
  const std::int64_t days = unix_sec >= 0 ? unix_sec / 86400 : (unix_sec - 86399) / 86400;
  const std::int64_t secs = unix_sec - days * 86400;
  const Civil c = CivilFromDays(days);
  const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);  // 1970-01-01: Thu
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT",
                std::string(kDays[weekday]).c_str(), c.day,
                std::string(kMonths[c.month - 1]).c_str(), static_cast<long long>(c.year),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  int year = 0, month = 0, day = 0, h = 0, m = 0, sec = 0;
  {
    std::string_view s = text;
    if (DayName(s, kDays) && Literal(s, ", ") && Number(s, 2, day) && Literal(s, " ") &&
        Month(s, month) && Literal(s, " ") && Number(s, 4, year) && Literal(s, " ") &&
        Clock(s, h, m, sec) && s == " GMT") {
      return Assemble(year, month, day, h, m, sec);
    }
  }
  {
    std::string_view s = text;
    if (DayName(s, kLongDays) && Literal(s, ", ") && Number(s, 2, day) && Literal(s, "-") &&
        Month(s, month) && Literal(s, "-") && Number(s, 2, year) && Literal(s, " ") &&
        Clock(s, h, m, sec) && s == " GMT") {
      year += year >= 69 ? 1900 : 2000;
      return Assemble(year, month, day, h, m, sec);
    }
  }
  {
    std::string_view s = text;
    if (DayName(s, kDays) && Literal(s, " ") && Month(s, month) && Literal(s, " ")) {
      if (Literal(s, " ")) {
        if (!Number(s, 1, day)) return std::nullopt;
      } else if (!Number(s, 2, day)) {
        return std::nullopt;
      }
      if (Literal(s, " ") && Clock(s, h, m, sec) && Literal(s, " ") && Number(s, 4, year) &&
          s.empty()) {
        return Assemble(year, month, day, h, m, sec);
      }
    }
  }
  return std::nullopt;
}

}  // namespace http
