/*
 * Chooses the id a request is logged under: what is left of the client's own after filtering, or
 * else a random one.
 */
#include "http/request_id.h"

#include <cstdint>
#include <random>

namespace http {

std::string CleanRequestId(std::string_view sent) {
  std::string id;
  for (const char ch : sent) {
    const auto u = static_cast<unsigned char>(ch);
    if (u <= 0x20 || u >= 0x7F) continue;
    id.push_back(ch);
    // Counts kept characters, so dropped bytes do not use up the limit.
    if (id.size() == kMaxRequestIdLength) break;
  }
  return id;
}

std::string NewRequestId() {
  // Seeded once per thread, so threads share no state and need no lock.
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = engine();
  std::string id(16, '0');
  for (char& ch : id) {
    // Four bits per digit, lowest first: 16 digits use up the 64 bits.
    ch = kHex[bits & 15];
    bits >>= 4;
  }
  return id;
}

std::string RequestIdFor(std::string_view sent) {
  std::string id = CleanRequestId(sent);
  return id.empty() ? NewRequestId() : id;
}

}  // namespace http
