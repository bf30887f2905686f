// The dashboard: every artist's count split into main and mix shares, and progress.
#include "model/dashboard.h"

#include <cstdint>

#include "model/model.h"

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

Result<std::optional<std::vector<DashboardVoteResp>>> Server::GetDashboardVoteInfo(
    const RequestContext& ctx) {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  db::DB& db = **handle;
  // Targets are text; PostgreSQL converts them in the query, MySQL by reading them as
  // integers. Either way a target that is not an integer fails the whole answer.
  const std::string_view sql =
      db.dialect() == db::Dialect::kPostgres
          ? "SELECT va_id, va_nama, CAST(va_target AS BIGINT), CAST(va_target_mix AS BIGINT), "
            "va_nowvote FROM vote_artist ORDER BY va_id ASC"
          : "SELECT va_id, va_nama, va_target, va_target_mix, va_nowvote "
            "FROM vote_artist ORDER BY va_id ASC";
  const auto fail = [](const common::Error& e) {
    return Error{"failed to fetch vote dashboard info: " + e.message};
  };
  auto rows = db.Query(ctx, sql);
  if (!rows.ok()) return fail(rows.error());
  if (rows->rows.empty()) return std::optional<std::vector<DashboardVoteResp>>{};

  std::vector<DashboardVoteResp> out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    // Columns 0, 2, 3 and 4 are numbers; NULL reads as 0.
    std::int64_t numbers[5] = {};
    for (const std::size_t column : {0u, 2u, 3u, 4u}) {
      if (row.IsNull(column)) continue;
      auto value = row.Int(column);
      if (!value.ok()) return fail(value.error());
      numbers[column] = *value;
    }
    out.push_back(
        SplitVotes(numbers[0], row.TextOrEmpty(1), numbers[2], numbers[3], numbers[4]));
  }
  return std::optional{std::move(out)};
}

}  // namespace model
