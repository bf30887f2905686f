#pragma once

#include <string_view>

#include "common/result.h"
#include "common/time.h"

namespace model {

// The layout of a user's time_vote in request bodies.
inline constexpr std::string_view kTimeVoteLayout = "2006-01-02 15:04:05";

// Reads `text` in kTimeVoteLayout (four-digit year, two-digit month, day, minute and
// second, an hour of one or two digits) as a UTC wall clock. Fails with a text naming the
// part that did not parse or was out of range.
common::Result<common::Time> ParseTimeVote(std::string_view text);

}  // namespace model
