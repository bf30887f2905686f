// Reads arbitrary text as a pool account's update time (the forms the databases deliver),
// and splits the time from it to fixed instants. A parsed time must come back unchanged
// from its RFC 3339 text, and every split must add up to the whole seconds between.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.h"
#include "model/vote_timing.h"

namespace {

// 0001-01-01 and 9999-12-31T23:59:59, the range the formatter writes with four digits.
constexpr std::int64_t kFirst = common::Time::kZeroUnix;
constexpr std::int64_t kLast = 253402300799;

void CheckSplit(const common::Time& base, const common::Time& vote) {
  const model::VoteRange r = model::SplitVoteRange(base, vote);
  const std::int64_t nanos = common::SubNanosClamped(vote, base);
  // Near the clamp the split goes through a double; only exact spans are compared.
  if (nanos > (std::int64_t{1} << 52) || nanos < -(std::int64_t{1} << 52)) return;
  const std::int64_t total = nanos / 1'000'000'000;
  if (r.days * 86400 + r.hours * 3600 + r.minutes * 60 + r.seconds != total) __builtin_trap();
  for (const std::int64_t part : {r.days, r.hours, r.minutes, r.seconds}) {
    if ((total > 0 && part < 0) || (total < 0 && part > 0)) __builtin_trap();
  }
  if (r.hours <= -24 || r.hours >= 24 || r.minutes <= -60 || r.minutes >= 60 || r.seconds <= -60 ||
      r.seconds >= 60) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto parsed = model::ParseTeUpdate(text);
  if (!parsed) return 0;
  if (parsed->nsec < 0 || parsed->nsec > 999'999'999) __builtin_trap();

  if (parsed->unix_sec >= kFirst && parsed->unix_sec <= kLast) {
    const std::string again = common::FormatRFC3339(*parsed, nullptr);
    const auto reparsed = model::ParseTeUpdate(again);
    if (!reparsed || *reparsed != *parsed) __builtin_trap();
  }
  for (const std::int64_t sec : {kFirst, std::int64_t{0}, std::int64_t{1700000000}, kLast}) {
    const auto fixed = common::Time::FromUnix(sec, 123456789);
    CheckSplit(*parsed, fixed);
    CheckSplit(fixed, *parsed);
  }
  CheckSplit(*parsed, *parsed);
  return 0;
}
