// Reads arbitrary text as a user's time_vote ("2006-01-02 15:04:05"). Whatever parses must
// be written back in that layout as the same text, apart from a one-digit hour.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/time.h"
#include "model/time_vote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto parsed = model::ParseTimeVote(text);
  if (!parsed.ok()) {
    if (parsed.error().message.rfind("parsing time ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (parsed->nsec != 0) __builtin_trap();
  const common::CivilTime c = common::ToCivil(*parsed, nullptr);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  std::string expected(text);
  if (expected.size() == 18) expected.insert(11, "0");  // "H:MM:SS" written as "HH:MM:SS"
  if (expected != buf) __builtin_trap();
  const auto again = model::ParseTimeVote(buf);
  if (!again.ok() || *again != *parsed) __builtin_trap();
  return 0;
}
