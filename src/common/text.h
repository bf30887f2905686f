#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Length of the valid multi-byte UTF-8 sequence at the start of `s` (2 to 4), or 0 when
// its first byte does not begin one (ASCII included): overlong forms, surrogates, code
// points past U+10FFFF and truncated sequences are invalid.
std::size_t Utf8SequenceLength(std::string_view s);

// `s` in double quotes, escaped so that the result is one printable line: a double quote and
// a backslash get a backslash before them; newline, carriage return and tab become \n, \r and
// \t; every other control byte, and every byte that is not part of a valid UTF-8 sequence,
// becomes \x and two lower-case hex digits. Valid UTF-8 is kept as it is.
std::string Quote(std::string_view s);

// `s` safe inside HTML text and attribute values: & < > " ' become &amp; &lt; &gt; &#34; &#39;.
std::string HtmlEscape(std::string_view s);

// White space sets for Trim: HTTP's optional white space in header fields, and ASCII's.
inline constexpr std::string_view kHttpSpace = " \t";
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `s` without the bytes of `space` at either end.
std::string_view Trim(std::string_view s, std::string_view space = kAsciiSpace);
// `s` without the bytes of `space` at its start.
std::string_view TrimLeft(std::string_view s, std::string_view space = kAsciiSpace);

}  // namespace common
