#pragma once

#include <optional>
#include <string>
#include <string_view>

// Byte encodings shared by the tokens, the storage clients and the HTTP layer.
namespace common {

// Base64url without padding (RFC 4648 section 5), the encoding of every token part.
std::string Base64UrlEncode(std::string_view data);

// Lenient in the way token libraries are: CR and LF are skipped and the unused low bits of
// the last character are ignored; padding and any other character outside the alphabet
// fail. nullopt on failure, with the offending offset in `*bad_offset` when given.
std::optional<std::string> Base64UrlDecode(std::string_view text,
                                           std::size_t* bad_offset = nullptr);

// Percent-encoding: every byte except the unreserved ones (ASCII letters and digits, "-", ".",
// "_", "~") and those in `keep` becomes "%" and two upper-case hex digits. Query values and
// form fields keep nothing more; a path for S3 signing keeps "/"; a path for a Location
// header keeps "/" and the sub-delimiters paths allow.
std::string PercentEncode(std::string_view s, std::string_view keep = {});

}  // namespace common
