/*
 * Checks, decodes and encodes UTF-8, and builds case mapping, quoting, escaping and trimming on
 * top. Utf8SequenceLength alone decides which multi-byte sequences are valid; Quote calls it
 * directly, while MapCase and TrimSpace reach it through DecodeUtf8. It returns 0 for ASCII as
 * well as for bad bytes, so its callers handle bytes below 0x80 themselves. The trimming functions
 * return views into their argument, which must outlive the result; the mapping and escaping
 * functions return new strings.
 */
#include "common/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace common {

std::size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, and a byte such as 0xE2 would then compare as negative.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t len;
  // The second byte's range is narrower after the lead bytes that would otherwise allow
  // overlong forms (E0, F0), surrogates (ED) or code points past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    // ED A0 80 would decode to U+D800, the first surrogate, so the second byte must stop at 9F.
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so b(1) and the loop below never read past the end of a truncated
  // sequence.
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return len;
}

CodePoint DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t n = Utf8SequenceLength(s);
  if (n == 0) return {};
  // For E2 82 AC, n is 3 and the mask 0x0F, which leaves 2; shifting in 0x02 and then 0x2C gives
  // 0x20AC.
  char32_t cp = lead & (0x7F >> n);  // the lead byte's payload: 5, 4 or 3 bits
  for (std::size_t i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {cp, n};
}

// Each limit is what the form's payload bits can hold: 11 bits below 0x800, 16 below 0x10000.
// Nothing checks for surrogates or values past U+10FFFF, so the caller must pass a valid code
// point.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// glibc's C.UTF-8 case tables are the Unicode simple mappings; null if the locale is missing,
// and then only ASCII letters change.
locale_t Utf8Locale() {
  // Created once and kept for the life of the process. It is passed explicitly to the mapping
  // functions, so the result does not depend on the program's current locale.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// ASCII goes through `ascii` and needs no locale; other characters are decoded, mapped by `wide`
// and encoded again. The output can be longer than the input, so the reserve below is only a first
// guess.
template <class MapAscii, class MapWide>
std::string MapCase(std::string_view s, MapAscii ascii, MapWide wide) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = Utf8Locale();
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      out.push_back(ascii(static_cast<char>(b)));
      s.remove_prefix(1);
      continue;
    }
    const CodePoint cp = DecodeUtf8(s);
    if (cp.length == 0) {
      AppendUtf8(out, 0xFFFD);
      // Only one byte is skipped, so reading resumes at the very next one: a truncated E2 82 gives
      // two U+FFFD.
      s.remove_prefix(1);
      continue;
    }
    AppendUtf8(out,
               loc ? static_cast<char32_t>(wide(static_cast<wint_t>(cp.value), loc)) : cp.value);
    s.remove_prefix(cp.length);
  }
  return out;
}

}  // namespace

std::string ToUpper(std::string_view s) {
  return MapCase(
      s, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; },
      towupper_l);
}

std::string ToLower(std::string_view s) {
  return MapCase(
      s, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; },
      towlower_l);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiEqualsNoCase(std::string_view a, std::string_view b) {
  // The sizes must match before std::equal runs, because it reads as many bytes from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool AsciiStartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    // A valid sequence is copied whole; an invalid byte gives 0 and falls through to be escaped
    // alone, after which the next byte is tried afresh.
    if (const std::size_t n = u >= 0x80 ? Utf8SequenceLength(s.substr(i)) : 0; n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    if (const std::string_view e = ShortEscape(s[i]); !e.empty()) {
      out += e;
    } else if (u < 0x20 || u >= 0x7F) {
      // The high four bits pick the first digit and the low four the second: 0x1B becomes \x1b.
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(s[i]);
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each input byte is looked at once, so the & of an inserted entity is not escaped again; input
  // that is already escaped is, and "&lt;" becomes "&amp;lt;".
  for (const char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

std::string_view TrimLeft(std::string_view s, std::string_view space) {
  const auto first = s.find_first_not_of(space);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

std::string_view TrimRight(std::string_view s, std::string_view space) {
  const auto last = s.find_last_not_of(space);
  // `last` is an index and substr wants a length: in "ab  " it is 1, so two bytes are kept.
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string_view Trim(std::string_view s, std::string_view space) {
  return TrimRight(TrimLeft(s, space), space);
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends before U+200B, the zero width space, which therefore is not trimmed.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// The bytes of the white-space character that starts `s`, or 0.
std::size_t LeadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  const auto u = static_cast<unsigned char>(s.front());
  if (u < 0x80) return kAsciiSpace.find(s.front()) != std::string_view::npos ? 1 : 0;
  const CodePoint cp = DecodeUtf8(s);
  return cp.length > 0 && IsUnicodeSpace(cp.value) ? cp.length : 0;
}

// The bytes of the white-space character that ends `s`, or 0.
std::size_t TrailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  // An ASCII byte is never part of a multi-byte sequence, so the last byte can be judged alone.
  if (static_cast<unsigned char>(s.back()) < 0x80) return LeadingSpace(s.substr(s.size() - 1));
  // A multi-byte character is at most four bytes: find its lead byte.
  for (std::size_t n = 2; n <= 4 && n <= s.size(); ++n) {
    const std::string_view tail = s.substr(s.size() - n);
    // A byte of the form 10xxxxxx continues a character, so the lead byte lies further back.
    if ((static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) continue;
    const std::size_t len = LeadingSpace(tail);
    // The character must reach exactly to the end. In E2 80 80 80 the space takes three of the
    // four bytes, so the stray last byte stops the trim.
    return len == n ? n : 0;
  }
  return 0;
}

}  // namespace

// The start is trimmed first; text that is all white space is then empty, and TrailingSpace
// returns 0 for it.
std::string_view TrimSpace(std::string_view s) {
  while (const std::size_t n = LeadingSpace(s)) s.remove_prefix(n);
  while (const std::size_t n = TrailingSpace(s)) s.remove_suffix(n);
  return s;
}

}  // namespace common
