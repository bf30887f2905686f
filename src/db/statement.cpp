#include "db/statement.h"

#include <string>

#include "db/dialect.h"
#include "db/statement_log.h"

namespace db {
namespace {

std::chrono::nanoseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

std::int64_t RowCount(const StatementOutcome& outcome, StatementKind kind) {
  if (kind == StatementKind::kQuery) return static_cast<std::int64_t>(outcome.result.rows.size());
  return outcome.affected_rows;
}

}  // namespace

common::Error Cancelled() { return {"context canceled", common::ErrorKind::kGeneric}; }

common::Result<StatementOutcome> RunStatement(Conn& conn, const Session& session,
                                              const Statement& statement, Clock::time_point start) {
  std::string source(statement.sql);
  if (statement.kind == StatementKind::kInsert && session.dialect == Dialect::kPostgres) {
    source += " RETURNING \"";
    source += statement.id_column;
    source += '"';
  }
  auto outcome =
      conn.Run(TranslateCached(source, session.dialect), statement.params, statement.kind);
  if (!outcome.ok()) {
    LogStatement(session.debug_log, Since(start), 0, statement.sql, &outcome.error());
    return outcome;
  }
  const std::int64_t rows = RowCount(*outcome, statement.kind);
  if (statement.one_row && rows == 0) {
    const common::Error not_found = common::Error::NotFound();
    LogStatement(session.debug_log, Since(start), 0, statement.sql, &not_found);
    return not_found;
  }
  LogStatement(session.debug_log, Since(start), rows, statement.sql, nullptr);
  return outcome;
}

common::Error LogEarlyFailure(const Session& session, const Statement& statement,
                              common::Error error, Clock::time_point start) {
  LogStatement(session.debug_log, Since(start), 0, statement.sql, &error);
  return error;
}

}  // namespace db
