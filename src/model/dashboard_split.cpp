// The split of an artist's count into main and mix shares, and its progress.
#include <cstdint>
#include <string>

#include "model/dashboard.h"

namespace model {

namespace {

// n / d rounded to the nearest integer, halves away from zero (d > 0).
std::int64_t RoundedQuotient(__int128 n, __int128 d) {
  const __int128 q = (2 * (n < 0 ? -n : n) + d) / (2 * d);
  return static_cast<std::int64_t>(n < 0 ? -q : q);
}

}  // namespace

DashboardVoteResp SplitVotes(std::int64_t va_id, std::string artist, std::int64_t target,
                             std::int64_t target_mix, std::int64_t now_vote) {
  DashboardVoteResp r{.VaID = va_id,
                      .Artist = std::move(artist),
                      .Target = target,
                      .TargetMix = target_mix,
                      .NowVote = now_vote};
  const std::int64_t quarter = RoundedQuotient(__int128{25} * now_vote, 100);
  const std::int64_t three_quarters = RoundedQuotient(__int128{75} * now_vote, 100);
  if (va_id == 3) {
    r.Vote = 0, r.VoteMix = now_vote, r.VoteTotal = now_vote;
  } else if (target_mix >= quarter) {
    r.Vote = three_quarters, r.VoteMix = quarter, r.VoteTotal = three_quarters + quarter;
  } else {
    r.Vote = now_vote - target_mix, r.VoteMix = target_mix, r.VoteTotal = now_vote;
  }
  // The count as a percentage of both targets, to two decimals; no targets, no progress.
  const __int128 targets = __int128{target} + target_mix;
  if (targets != 0) {
    const __int128 sign = targets < 0 ? -1 : 1;
    const std::int64_t hundredths =
        RoundedQuotient(sign * __int128{now_vote} * 10000, sign * targets);
    r.Progress = static_cast<double>(hundredths) / 100.0;
  }
  return r;
}

}  // namespace model
