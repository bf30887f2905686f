/*
 * Turns the text of one form field into a typed value, with one Decode overload for each target
 * type. Three integer overloads go through a shared template, while the floating-point one checks
 * the syntax by hand before it lets strtod compute the value. A failing call returns the message
 * that Invalid builds and leaves `out` as it was, because results are stored only after the checks
 * have passed. Calls share no state, so fields may be decoded in any order.
 */
#include "http/form_decode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/text.h"
#include "json/bind.h"

namespace http::form {

namespace {

// Field "age" with text "x" gives: invalid value "x" for field "age": not an integer.
std::string Invalid(std::string_view field, std::string_view text, std::string_view what) {
  return "invalid value \"" + std::string(text) + "\" for field \"" + std::string(field) +
         "\": " + std::string(what);
}

template <class Int>
std::optional<std::string> DecodeInt(std::string_view field, std::string_view text, Int& out) {
  if (text.empty()) {
    out = 0;
    return std::nullopt;
  }
  std::string_view digits = text;
  // from_chars takes a minus for signed types but never a plus, so one plus is dropped here and
  // "+5" gives 5. Unsigned types keep the plus, and both "+5" and "-5" are refused below.
  if (std::is_signed_v<Int> && digits.front() == '+') digits.remove_prefix(1);
  Int value{};
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // Tested before the syntax, so "99999999999" for a 32-bit field is reported as out of range, not
  // as "not an integer".
  if (ec == std::errc::result_out_of_range) return Invalid(field, text, "value out of range");
  // from_chars stops at the first character it can't use: "12a" yields 12 without an error, and
  // only `ptr != end` shows the leftover. A lone "+" and "++5" fail here too.
  if (ec != std::errc{} || ptr != end || digits.empty() || digits.front() == '+') {
    return Invalid(field, text,
                   std::is_signed_v<Int> ? "not an integer" : "not an unsigned integer");
  }
  out = value;
  return std::nullopt;
}

// True for empty text, so callers that need a digit check for that themselves. The casts matter
// because the cctype functions are undefined for negative char values.
bool AllDigits(std::string_view s, bool hex) {
  return std::all_of(s.begin(), s.end(), [hex](char ch) {
    return hex ? std::isxdigit(static_cast<unsigned char>(ch)) != 0
               : std::isdigit(static_cast<unsigned char>(ch)) != 0;
  });
}

// Mantissa digits with at most one point and at least one digit.
bool ValidMantissa(std::string_view m, bool hex) {
  // Splits at the first point, so a second one lands in `b` and fails the digit check: "1.2.3"
  // gives "1" and "2.3". "5." and ".5" pass, "." doesn't.
  const std::size_t dot = m.find('.');
  const std::string_view a = m.substr(0, dot);
  // npos + 1 wraps to 0, so without this case `b` would be the whole text again.
  const std::string_view b = dot == std::string_view::npos ? std::string_view{} : m.substr(dot + 1);
  return !(a.empty() && b.empty()) && AllDigits(a, hex) && AllDigits(b, hex);
}

// The digits are decimal even after a hexadecimal mantissa; an exponent sign with no digits fails.
bool ValidExponent(std::string_view e) {
  if (!e.empty() && (e.front() == '+' || e.front() == '-')) e.remove_prefix(1);
  return !e.empty() && AllDigits(e, false);
}

// Whether `s` (sign removed) is a decimal or hexadecimal floating-point literal.
bool ValidFloat(std::string_view s) {
  // A bare "0x" is too short to count as hexadecimal and then fails as a decimal at the x.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) {
    s.remove_prefix(2);
    const std::size_t p = s.find_first_of("pP");
    // The exponent is required here, though strtod would also read "0x1". "0x1p-2" splits into "1"
    // and "-2", which is 1 * 2^-2 = 0.25.
    return p != std::string_view::npos && ValidMantissa(s.substr(0, p), true) &&
           ValidExponent(s.substr(p + 1));
  }
  const std::size_t e = s.find_first_of("eE");
  if (!ValidMantissa(s.substr(0, e), false)) return false;
  return e == std::string_view::npos || ValidExponent(s.substr(e + 1));
}

}  // namespace

std::optional<std::string> Decode(std::string_view, std::string_view text, std::string& out) {
  // Any text is a valid string, so this overload can't fail.
  out = text;
  return std::nullopt;
}

std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  std::int64_t& out) {
  return DecodeInt(field, text, out);
}

std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  std::int32_t& out) {
  return DecodeInt(field, text, out);
}

std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  std::uint64_t& out) {
  return DecodeInt(field, text, out);
}

std::optional<std::string> Decode(std::string_view field, std::string_view text, double& out) {
  if (text.empty()) {
    out = 0;
    return std::nullopt;
  }
  std::string_view body = text;
  const bool negative = body.front() == '-';
  const bool signed_text = negative || body.front() == '+';
  // From here on the body has no sign, so a second one, as in "+-1", fails in ValidFloat.
  if (signed_text) body.remove_prefix(1);
  if (common::AsciiEqualsNoCase(body, "inf") || common::AsciiEqualsNoCase(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return std::nullopt;
  }
  // A signed NaN isn't matched here and ends up refused as "not a number".
  if (!signed_text && common::AsciiEqualsNoCase(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
  }
  // Must come before strtod, which would skip leading white space and ignore trailing text. A sign
  // with nothing after it also stops here.
  if (!ValidFloat(body)) return Invalid(field, text, "not a number");
  // strtod reads both forms; the text was checked above, so nothing is left over.
  const std::string copy(body);
  // strtod sets errno on a range error but never clears it, so an old ERANGE would be mistaken for
  // a new one.
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  // ERANGE can also mean underflow, which is accepted: "1e400" is refused, but "1e-400" is stored
  // as a zero or tiny value.
  if (errno == ERANGE && std::isinf(value)) return Invalid(field, text, "value out of range");
  out = negative ? -value : value;
  return std::nullopt;
}

std::optional<std::string> Decode(std::string_view field, std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  // The spellings are compared exactly, so "tRUE" is in neither list and is refused.
  if (text.empty() || std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    out = false;
  } else if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    out = true;
  } else {
    return Invalid(field, text, "not a boolean");
  }
  return std::nullopt;
}

std::optional<std::string> Decode(std::string_view field, std::string_view text,
                                  common::Time& out) {
  if (text.empty()) {
    out = common::Time::Zero();
    return std::nullopt;
  }
  const auto t = json::ParseRFC3339(text);
  if (!t) return Invalid(field, text, "not an RFC 3339 date-time");
  out = *t;
  return std::nullopt;
}

}  // namespace http::form
