/*
 * Parses decimal text by scanning its digits into an unsigned 64-bit magnitude. Atoi strips the
 * sign first and applies it last; ParseUint takes no sign, so "+1" is a syntax fault there. Errors
 * quote the whole input, sign included.
 */
#include "helpers/strconv.h"

#include <limits>
#include <string>

#include "common/text.h"

namespace helpers {
namespace {

enum class Fault { kNone, kSyntax, kRange };

// Digits only; the first fault met from the left decides, as an overflow before a bad
// character is reported as out of range.
Fault ScanDigits(std::string_view digits, std::uint64_t* out) {
  if (digits.empty()) return Fault::kSyntax;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return Fault::kSyntax;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product could wrap. With n at 1844674407370955161 a
    // next digit of 5 gives exactly the maximum, and 6 is out of range.
    if (n > (kMax - d) / 10) return Fault::kRange;
    n = n * 10 + d;
  }
  *out = n;
  return Fault::kNone;
}

common::Error NumError(std::string_view func, std::string_view text, Fault fault) {
  return common::Error{"strconv." + std::string(func) + ": parsing " + common::Quote(text) + ": " +
                       (fault == Fault::kRange ? "value out of range" : "invalid syntax")};
}

}  // namespace

common::Result<std::int64_t> Atoi(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  Fault fault = ScanDigits(digits, &magnitude);
  constexpr auto kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus.
  if (fault == Fault::kNone && (negative ? magnitude > kLimit : magnitude >= kLimit)) {
    fault = Fault::kRange;
  }
  if (fault != Fault::kNone) return NumError("Atoi", text, fault);
  // Negating while still unsigned avoids signed overflow at -2^63.
  if (negative) return static_cast<std::int64_t>(~magnitude + 1);
  return static_cast<std::int64_t>(magnitude);
}

common::Result<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t n = 0;
  Fault fault = ScanDigits(text, &n);
  if (fault != Fault::kNone) return NumError("ParseUint", text, fault);
  return n;
}

}  // namespace helpers
