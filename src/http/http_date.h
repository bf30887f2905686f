#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for a Unix time in seconds.
std::string FormatHttpDate(std::int64_t unix_sec);

// Reads the three date forms HTTP allows: IMF-fixdate, RFC 850 ("Monday, 02-Jan-06
// 15:04:05 GMT") and asctime ("Mon Jan  2 15:04:05 2006"). nullopt when none fits.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace http
