#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helpers {

// Base64url without padding (RFC 4648 section 5), the encoding of every token part.
std::string Base64UrlEncode(std::string_view data);

// Lenient in the way token libraries are: CR and LF are skipped and the unused low bits of
// the last character are ignored; padding and any other character outside the alphabet
// fail. nullopt on failure, with the offending offset in `*bad_offset` when given.
std::optional<std::string> Base64UrlDecode(std::string_view text,
                                           std::size_t* bad_offset = nullptr);

}  // namespace helpers
