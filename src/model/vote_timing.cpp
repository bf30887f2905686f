#include "model/vote_timing.h"

#include <cctype>
#include <cstddef>

namespace model {

namespace {

// A cursor over the text; every reader fails (returns false) without consuming on error.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;

  bool Done() const { return i == s.size(); }
  bool Digit(std::size_t at) const {
    return at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]));
  }
  bool Literal(char ch) {
    if (i < s.size() && s[i] == ch) return ++i, true;
    return false;
  }
  // Exactly `n` digits.
  bool Fixed(int n, int& out) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!Digit(i + k)) return false;
      v = v * 10 + (s[i + k] - '0');
    }
    i += n;
    out = v;
    return true;
  }
  // One or two digits.
  bool Hour(int& out) {
    if (!Digit(i)) return false;
    out = s[i++] - '0';
    if (Digit(i)) out = out * 10 + (s[i++] - '0');
    return true;
  }
  // An optional fraction after "." or ","; `digits` tells how many were read.
  bool Fraction(std::int32_t& nsec, int& digits) {
    nsec = 0;
    digits = 0;
    if (i >= s.size() || (s[i] != '.' && s[i] != ',') || !Digit(i + 1)) return true;
    ++i;
    std::int32_t scale = 100'000'000;
    while (Digit(i)) {
      if (digits < 9) nsec += (s[i] - '0') * scale, scale /= 10;
      ++digits, ++i;
    }
    return true;
  }
};

struct Parsed {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t nsec = 0;
  int fraction_digits = 0;
};

bool ReadDateTime(Scanner& sc, char separator, Parsed& p) {
  return sc.Fixed(4, p.year) && sc.Literal('-') && sc.Fixed(2, p.month) && sc.Literal('-') &&
         sc.Fixed(2, p.day) && sc.Literal(separator) && sc.Hour(p.hour) && sc.Literal(':') &&
         sc.Fixed(2, p.minute) && sc.Literal(':') && sc.Fixed(2, p.second) &&
         sc.Fraction(p.nsec, p.fraction_digits) && p.day >= 1 &&
         p.day <= common::DaysInMonth(p.year, p.month) && p.hour < 24 && p.minute < 60 &&
         p.second < 60;
}

// "Z" (offset 0) or ±hh:mm; false when neither.
bool ReadZone(Scanner& sc, int& offset_seconds) {
  if (sc.Literal('Z')) {
    offset_seconds = 0;
    return true;
  }
  int sign = 0;
  if (sc.Literal('+')) {
    sign = 1;
  } else if (sc.Literal('-')) {
    sign = -1;
  } else {
    return false;
  }
  int hh = 0, mm = 0;
  if (!sc.Fixed(2, hh) || !sc.Literal(':') || !sc.Fixed(2, mm) || hh >= 24 || mm >= 60) {
    return false;
  }
  offset_seconds = sign * (hh * 3600 + mm * 60);
  return true;
}

common::Time ToInstant(const Parsed& p, int offset_seconds) {
  common::Time t = common::FromCivilUTC(p.year, p.month, p.day, p.hour, p.minute, p.second, p.nsec);
  t.unix_sec -= offset_seconds;
  return t;
}

}  // namespace

std::optional<common::Time> ParseTeUpdate(std::string_view text) {
  // The RFC 3339 forms (six fraction digits, any fraction, Z or offset) all reduce to
  // "date T time [fraction] zone".
  {
    Scanner sc{text};
    Parsed p;
    int offset = 0;
    if (ReadDateTime(sc, 'T', p) && ReadZone(sc, offset) && sc.Done()) {
      return ToInstant(p, offset);
    }
  }
  // Zone-less forms with a blank separator are UTC wall clocks.
  {
    Scanner sc{text};
    Parsed p;
    if (ReadDateTime(sc, ' ', p) && sc.Done()) return ToInstant(p, 0);
  }
  return std::nullopt;
}

VoteRange SplitVoteRange(const common::Time& base, const common::Time& vote) {
  const std::int64_t nanos = common::SubNanosClamped(vote, base);
  // Whole seconds plus the remainder as a fraction, as a real number, then truncated.
  const std::int64_t whole = nanos / 1'000'000'000;
  const std::int64_t rest = nanos % 1'000'000'000;
  const double seconds = static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
  const auto total = static_cast<std::int64_t>(seconds);
  return {total / 86400, (total % 86400) / 3600, (total % 3600) / 60, total % 60};
}

}  // namespace model
