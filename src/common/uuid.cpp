/*
 * Draws 16 bytes from OpenSSL's random generator, stamps the version and variant bits over them,
 * then prints them as lower-case hex.
 */
#include "common/uuid.h"

#include <openssl/rand.h>

#include <array>

namespace common {

Result<std::string> NewUUIDv4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return Error{"could not read random bytes for a UUID"};
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which groups the digits 8-4-4-4-12: 32 digits and
    // 4 hyphens fill the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace common
