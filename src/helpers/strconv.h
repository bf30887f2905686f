#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

// Strict decimal integer parsing with the error texts the token and password code reports,
// e.g. `strconv.Atoi: parsing "abc": invalid syntax`.
namespace helpers {

// An optional "+" or "-", then one or more digits; anything else is invalid syntax, a value
// outside the signed 64-bit range is "value out of range".
common::Result<std::int64_t> Atoi(std::string_view text);

// One or more digits (no sign) that fit in 64 unsigned bits.
common::Result<std::uint64_t> ParseUint(std::string_view text);

}  // namespace helpers
