#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/time.h"

namespace model {

// Reads a pool account's update time as the database delivered it as text: RFC 3339 with
// "Z" or a numeric offset (any fraction after "." or ","), or "YYYY-MM-DD H:MM:SS[.frac]"
// taken as a UTC wall clock. nullopt when no form accepts the whole text.
std::optional<common::Time> ParseTeUpdate(std::string_view text);

struct VoteRange {
  std::int64_t days = 0, hours = 0, minutes = 0, seconds = 0;
};

// The time from `base` to `vote`, truncated to whole seconds and split with remainders
// that keep the sign of the total. Differences beyond about 292 years are clamped.
VoteRange SplitVoteRange(const common::Time& base, const common::Time& vote);

}  // namespace model
