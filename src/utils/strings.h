#pragma once

#include <string>
#include <string_view>

namespace utils {

// Upper-cases per character with the Unicode simple mapping (one character to one
// character: "ß" stays); invalid UTF-8 bytes become U+FFFD.
std::string ToUpper(std::string_view s);

}  // namespace utils
