// Arbitrary bytes as a login identifier. Only a whole signed 64-bit decimal integer that
// starts with "0" or "62" is rewritten to the +62 phone form; anything else is looked up
// exactly as typed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/auth.h"

namespace {

bool IsInt64(std::string_view s) {
  const bool negative = !s.empty() && s.front() == '-';
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  const __int128 limit = (__int128{1} << 63) - (negative ? 0 : 1);
  __int128 value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > limit) return false;
  }
  return true;
}

std::string Expected(std::string_view id) {
  if (!IsInt64(id)) return std::string(id);
  if (id.front() == '0') return "+62" + std::string(id.substr(1));
  if (id.substr(0, 2) == "62") return "+62" + std::string(id.substr(2));
  return std::string(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view id(reinterpret_cast<const char*>(bytes), size);
  if (model::PhoneIdentifier(id) != Expected(id)) __builtin_trap();
  return 0;
}
