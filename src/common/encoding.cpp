/*
 * Turns bytes into URL-friendly text and back. The Base64url pair shares one alphabet: the encoder
 * indexes it directly, and the decoder uses a reverse table derived from it at compile time, so
 * the two cannot drift apart. Both work in groups of three bytes to four characters and treat a
 * short last group separately.
 */
#include "common/encoding.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its six-bit value, or to -1 outside the alphabet. Indexes go through
// unsigned char because a negative char would fall outside the table.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kDecode = MakeDecodeTable();

}  // namespace

std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  // The exact length without padding: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16 |
                      static_cast<unsigned char>(data[i + 1]) << 8 |
                      static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte "A" (0x41) becomes "QQ".
    std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    if (rest == 2) out += kAlphabet[n >> 6 & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text, std::size_t* bad_offset) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int count = 0;  // characters in the current group of four
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Skipped before the count, so a line break may fall inside a group.
    if (c == '\r' || c == '\n') continue;
    std::int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) {
      if (bad_offset != nullptr) *bad_offset = i;
      return std::nullopt;
    }
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    last = i;
    if (++count == 4) {
      out += static_cast<char>(acc >> 16 & 0xff);
      out += static_cast<char>(acc >> 8 & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
      count = 0;
    }
  }
  // One leftover character holds six bits, too few for a byte. The reported offset is that
  // character's, not that of a line break after it.
  if (count == 1) {
    if (bad_offset != nullptr) *bad_offset = last;
    return std::nullopt;
  }
  // Two characters carry 12 bits, of which the low 4 are dropped: "QQ" gives 1040, and 1040 >> 4
  // is 65, "A". Three carry 18 and drop 2.
  if (count == 2) {
    out += static_cast<char>(acc >> 4 & 0xff);
  } else if (count == 3) {
    out += static_cast<char>(acc >> 10 & 0xff);
    out += static_cast<char>(acc >> 2 & 0xff);
  }
  return out;
}

std::string PercentEncode(std::string_view s, std::string_view keep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    // "%" is escaped too unless `keep` lists it, so encoding twice turns "%20" into "%2520".
    if (unreserved || keep.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace common
