/*
 * Narrows Query to a single row: QueryOne turns an empty result into NotFound, and QueryRow moves
 * the first row out of what QueryOne returns. Further rows are dropped without an error, so order
 * matters in such statements.
 */
#include "db/db.h"

namespace db {

common::Result<ResultSet> Executor::QueryOne(const common::RequestContext& ctx,
                                             std::string_view sql,
                                             const std::vector<Value>& params) {
  auto result = Query(ctx, sql, params);
  if (result.ok() && result->rows.empty()) return common::Error::NotFound();
  return result;
}

common::Result<Row> Executor::QueryRow(const common::RequestContext& ctx, std::string_view sql,
                                       const std::vector<Value>& params) {
  auto result = QueryOne(ctx, sql, params);
  if (!result.ok()) return result.error();
  if (result->rows.empty()) return common::Error::NotFound();
  return std::move(result->rows.front());
}

}  // namespace db
