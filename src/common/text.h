#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Length of the valid multi-byte UTF-8 sequence at the start of `s` (2 to 4), or 0 when
// its first byte does not begin one (ASCII included): overlong forms, surrogates, code
// points past U+10FFFF and truncated sequences are invalid.
std::size_t Utf8SequenceLength(std::string_view s);

// The code point encoded at the start of `s` and the bytes it takes; a length of 0 when no
// valid sequence starts there (nor, for an empty `s`, any).
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint DecodeUtf8(std::string_view s);
// Appends the UTF-8 encoding of a valid code point.
void AppendUtf8(std::string& out, char32_t cp);

// Per character with the Unicode simple case mappings (one character to one character:
// "ß" stays), as the databases' UPPER() and LOWER() map text; each byte that is not part of
// valid UTF-8 becomes U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// ASCII letters only, every other byte as it is: for names that protocols and formats
// compare without case (header and parameter names, schemes, extensions, driver names).
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLower(std::string_view s);
bool AsciiEqualsNoCase(std::string_view a, std::string_view b);
bool AsciiStartsWithNoCase(std::string_view s, std::string_view prefix);

// The two-character escapes that quoted JSON text and a quoted log value share: \" \\ \n
// \r \t for a double quote, a backslash, newline, carriage return and tab; empty for any
// other byte.
constexpr std::string_view ShortEscape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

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
// `s` without the bytes of `space` at its start, or at its end.
std::string_view TrimLeft(std::string_view s, std::string_view space = kAsciiSpace);
std::string_view TrimRight(std::string_view s, std::string_view space = kAsciiSpace);

// Whether a code point is white space in Unicode's sense (its White_Space property, among the
// characters a text can hold): the ASCII set above, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsUnicodeSpace(char32_t cp);
// `s` without Unicode white space at either end. Bytes that are not
// valid UTF-8 are not white space and stop the trim.
std::string_view TrimSpace(std::string_view s);

}  // namespace common
