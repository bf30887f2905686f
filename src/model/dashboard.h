#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace json {
class Writer;
}

namespace model {

// One artist's line of the dashboard.
struct DashboardVoteResp {
  std::int64_t VaID = 0;
  std::string Artist;
  std::int64_t Target = 0;
  std::int64_t TargetMix = 0;
  std::int64_t NowVote = 0;
  std::int64_t Vote = 0;
  std::int64_t VoteMix = 0;
  std::int64_t VoteTotal = 0;
  double Progress = 0;

  void WriteJson(json::Writer& w) const;
  std::size_t JsonSize() const;
};

// One artist's line from its stored values.
DashboardVoteResp SplitVotes(std::int64_t va_id, std::string artist, std::int64_t target,
                             std::int64_t target_mix, std::int64_t now_vote);

}  // namespace model
