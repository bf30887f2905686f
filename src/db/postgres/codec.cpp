/*
 * Turns parameter values into PostgreSQL text and text cells back into values. DecodeCell picks a
 * reader by the column's type oid; a number or date-time that its reader cannot take whole stays
 * text. The small timestamp readers share one string_view by reference and each cuts what it read
 * off the front, so the order of their calls in ParseTimestamp is the grammar.
 */
#include "db/postgres/codec.h"

#include <charconv>
#include <cstdio>

#include "db/value_text.h"

namespace db::postgres {
namespace {

constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
                   kFloat8 = 701, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
                   kNumeric = 1700;

// Reads exactly `width` digits (or at least `width` when `open`) at the front of `s`.
bool Digits(std::string_view& s, int width, int& out, bool open = false) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  // The whole run of digits is counted first, so a longer one fails instead of being split: width
  // 2 refuses "123", while an open width 4 takes the year 10000.
  if (n < static_cast<std::size_t>(width) || (!open && n != static_cast<std::size_t>(width))) {
    return false;
  }
  out = 0;
  for (std::size_t i = 0; i < n; ++i) out = out * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return true;
}

bool Eat(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// ".123456" → nanoseconds.
bool Fraction(std::string_view& s, std::int32_t& nsec) {
  nsec = 0;
  if (!Eat(s, '.')) return true;
  int digits = 0;
  while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
    // Digits past the ninth are consumed but dropped, so they neither overflow nsec nor stay
    // behind as unread text.
    if (digits < 9) {
      nsec = nsec * 10 + (s.front() - '0');
      ++digits;
    }
    s.remove_prefix(1);
  }
  if (digits == 0) return false;
  // Scales to nine digits: ".5" reads 5, and eight more rounds make it 500000000.
  for (; digits < 9; ++digits) nsec *= 10;
  return true;
}

// "+07", "+05:30", "-03:30:15" → seconds east of UTC.
bool Offset(std::string_view& s, int& seconds) {
  seconds = 0;
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return true;
  const int sign = s.front() == '-' ? -1 : 1;
  s.remove_prefix(1);
  int h = 0, m = 0, sec = 0;
  if (!Digits(s, 2, h)) return false;
  if (Eat(s, ':') && !Digits(s, 2, m)) return false;
  if (Eat(s, ':') && !Digits(s, 2, sec)) return false;
  // The sign covers all three parts: "-03:30:15" gives -(10800 + 1800 + 15) = -12615.
  seconds = sign * (h * 3600 + m * 60 + sec);
  return true;
}

Value Number(std::string_view text, bool integer) {
  if (integer) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Requiring the end of the text refuses a partly read number; an integer outside 64 bits fails
    // on ec and stays text.
    if (ec == std::errc() && end == text.data() + text.size()) return v;
  } else {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size()) return v;
  }
  return std::string(text);
}

}  // namespace

std::string ParamText(const Value& v) {
  if (const auto* t = std::get_if<common::Time>(&v)) {
    const common::CivilTime c = common::ToCivil(*t, nullptr);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d+00", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, static_cast<int>(c.nsec / 1000));
    return buf;
  }
  return CellText(v);
}

std::optional<common::Time> ParseTimestamp(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  std::int32_t nsec = 0;
  if (!Digits(s, 4, year, true) || !Eat(s, '-') || !Digits(s, 2, month) || !Eat(s, '-') ||
      !Digits(s, 2, day)) {
    return std::nullopt;
  }
  if (Eat(s, ' ')) {
    if (!Digits(s, 2, hour) || !Eat(s, ':') || !Digits(s, 2, minute) || !Eat(s, ':') ||
        !Digits(s, 2, second) || !Fraction(s, nsec) || !Offset(s, offset)) {
      return std::nullopt;
    }
  }
  if (s == " BC") {
    // There is no year 0 before 1 BC in the text, but the arithmetic has one: 1 BC becomes 0 and
    // 44 BC becomes -43.
    year = 1 - year;
  } else if (!s.empty()) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  common::Time t = common::FromCivilUTC(year, month, day, hour, minute, second, nsec);
  // The offset counts east of UTC, so it comes off: 07:00 at +07 loses 25200 seconds and is 00:00
  // UTC.
  t.unix_sec -= offset;
  return t;
}

Value DecodeCell(unsigned oid, std::string_view text) {
  switch (oid) {
    case kInt8:
    case kInt2:
    case kInt4:
    case kOid:
      return Number(text, true);
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return Number(text, false);
    case kBool:
      return std::int64_t{text == "t" ? 1 : 0};
    case kDate:
    case kTimestamp:
    case kTimestampTz:
      if (auto t = ParseTimestamp(text)) return *t;
      return std::string(text);
    default:
      return std::string(text);
  }
}

}  // namespace db::postgres
