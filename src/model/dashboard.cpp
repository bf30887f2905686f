// The dashboard query: every artist with its stored count and targets.
#include "model/dashboard.h"

#include "model/model.h"

namespace model {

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
    out.push_back(SplitVotes(numbers[0], row.TextOrEmpty(1), numbers[2], numbers[3], numbers[4]));
  }
  return std::optional{std::move(out)};
}

}  // namespace model
