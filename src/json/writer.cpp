/*
 * Appends JSON to one growing string. Every value and key first passes through Separate, which
 * decides whether a comma is due from a stack with one flag per open container and a flag set by
 * the last key. Callers keep the nesting right: one value after each key, one End for each Begin.
 * A number or date that cannot be written sets the failed flag while output carries on, so the
 * flag must be read before the text is used.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "common/settings.h"
#include "common/text.h"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes from 0x80 up stop the plain run too, so that AppendQuoted can check them as UTF-8.
bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

template <class T>
void AppendNumber(std::string& out, T v) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion always fits.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && !NeedsEscape(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s, i, run - i);
    i = run;
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (const std::string_view e = common::ShortEscape(static_cast<char>(c)); !e.empty()) {
        out += e;
      } else {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const std::size_t len = common::Utf8SequenceLength(s.substr(i));
    // Only the one bad byte is replaced and skipped, so scanning resumes at the very next byte.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      // U+2028 and U+2029 end lines in JavaScript.
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  out += '"';
}

bool AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  const double abs = std::fabs(v);
  // Zero is kept out of the exponent form, which its size below 1e-6 would otherwise choose.
  const bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, res.ptr - buf);
  const std::size_t start = out.size();
  out += text;
  // Small exponents keep one digit: 1e-07 becomes 1e-7.
  const std::size_t n = out.size() - start;
  // Two-digit negative exponents alone can start with a zero, since positive ones begin at 21;
  // 1e-10 does not match and stays.
  if (exponent && n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
      out[out.size() - 2] == '0') {
    out.erase(out.size() - 2, 1);
  }
  return true;
}

// In {"a":1,"b":2} the key a sets the object's flag, the 1 only clears after_key_, and the key b
// finds the flag set and writes the comma.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_value_.empty()) return;
  if (has_value_.back()) out_ += ',';
  has_value_.back() = true;
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void Writer::Int(std::int64_t v) {
  Separate();
  AppendNumber(out_, v);
}

void Writer::Uint(std::uint64_t v) {
  Separate();
  AppendNumber(out_, v);
}

void Writer::Double(double v) {
  Separate();
  if (!AppendDouble(out_, v)) failed_ = true;
}

void Writer::String(std::string_view v) {
  Separate();
  AppendQuoted(out_, v);
}

void Writer::Time(const common::Time& t) {
  Separate();
  // The zero time is the unset value and carries no zone: it reads in UTC.
  const date::time_zone* zone = t.IsZero() ? nullptr : common::Loc;
  const std::string text = common::FormatRFC3339(t, zone);
  // RFC 3339 has room for four-digit years only.
  if (text.size() < 5 || text[4] != '-' || text[0] == '-') failed_ = true;
  out_ += '"';
  out_ += text;
  out_ += '"';
}

void Writer::Raw(std::string_view encoded) {
  Separate();
  out_ += encoded;
}

void Writer::BeginObject() {
  Separate();
  out_ += '{';
  // Pushed after Separate, which had to mark the parent's entry, not this new one.
  has_value_.push_back(false);
}

void Writer::Key(Name key) {
  Separate();
  out_ += '"';
  out_ += key.text();
  out_ += "\":";
  after_key_ = true;
}

void Writer::EndObject() {
  out_ += '}';
  if (!has_value_.empty()) has_value_.pop_back();
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  has_value_.push_back(false);
}

void Writer::EndArray() {
  out_ += ']';
  if (!has_value_.empty()) has_value_.pop_back();
}

}  // namespace json
