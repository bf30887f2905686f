/*
 * Takes a statement from its written form to a logged outcome. The text is first put into the
 * session's dialect, then run on a given connection, through the shared reads or as part of a
 * batch, and each outcome passes through Logged, which counts failures and writes the log line.
 * The caller's start time travels along the whole way, so a logged duration also covers what
 * happened before the statement was sent.
 */
#include "db/statement.h"

#include <string>

#include "db/dialect.h"
#include "db/statement_log.h"
#include "metrics/metrics.h"

namespace db {
namespace {

std::chrono::nanoseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

// Rows fetched for a query, rows changed for anything else: a SELECT that returns 3 rows gives 3
// whatever affected_rows holds.
std::int64_t RowCount(const StatementOutcome& outcome, StatementKind kind) {
  if (kind == StatementKind::kQuery) return static_cast<std::int64_t>(outcome.result.rows.size());
  return outcome.affected_rows;
}

// Logs the outcome of a statement that reached a connection; QueryRow's empty result
// becomes the not-found error.
common::Result<StatementOutcome> Logged(const Session& session, const Statement& statement,
                                        common::Result<StatementOutcome> outcome,
                                        Clock::time_point start) {
  if (!outcome.ok()) {
    metrics::CountDbError(outcome.error());
    LogStatement(session.debug_log, Since(start), 0, statement.sql, &outcome.error());
    return outcome;
  }
  const std::int64_t rows = RowCount(*outcome, statement.kind);
  // The statement itself succeeded, so not-found is logged as an error but not counted as a
  // database error.
  if (statement.one_row && rows == 0) {
    const common::Error not_found = common::Error::NotFound();
    LogStatement(session.debug_log, Since(start), 0, statement.sql, &not_found);
    return not_found;
  }
  LogStatement(session.debug_log, Since(start), rows, statement.sql, nullptr);
  return outcome;
}

// The statement in the dialect's form; a PostgreSQL insert returns its generated key.
std::string Translated(const Statement& statement, Dialect dialect) {
  if (statement.kind != StatementKind::kInsert || dialect != Dialect::kPostgres) {
    return TranslateCached(statement.sql, dialect);
  }
  // The clause is added before translation, so its quoted column goes through the same dialect
  // rules as the rest: with id_column "id" the source ends in RETURNING "id".
  std::string source(statement.sql);
  source += " RETURNING \"";
  source += statement.id_column;
  source += '"';
  return TranslateCached(source, dialect);
}

}  // namespace

common::Error Cancelled() { return {"context canceled", common::ErrorKind::kGeneric}; }

common::Result<StatementOutcome> RunStatement(Conn& conn, const Session& session,
                                              const Statement& statement, Clock::time_point start) {
  return Logged(session, statement,
                conn.Run(Translated(statement, session.dialect), statement.params, statement.kind),
                start);
}

std::optional<common::Result<StatementOutcome>> RunShared(SharedReads& reads,
                                                          const Session& session,
                                                          const Statement& statement,
                                                          Clock::time_point start) {
  // Asked first, so that a read that cannot be shared is not translated here for nothing.
  if (!reads.Here()) return std::nullopt;
  auto outcome =
      reads.Run(Translated(statement, session.dialect), statement.params, statement.kind);
  // Nothing is logged here, because the caller still has to run the read on its own connection and
  // that run writes the line.
  if (!outcome) return std::nullopt;
  return Logged(session, statement, std::move(*outcome), start);
}

std::vector<common::Result<StatementOutcome>> RunStatements(
    Conn& conn, const Session& session, const std::vector<Statement>& statements, bool commit,
    Clock::time_point start) {
  std::vector<std::string> texts;
  // With the room reserved, no push_back moves the strings, so what refers to texts.back() stays
  // valid until RunBatch returns.
  texts.reserve(statements.size());
  std::vector<Conn::Query> translated;
  translated.reserve(statements.size());
  for (const Statement& s : statements) {
    texts.push_back(Translated(s, session.dialect));
    translated.push_back({texts.back(), s.params, s.kind});
  }
  auto outcomes = conn.RunBatch(translated, commit);
  // The commit's outcome, last when it was reached, is not a statement of the log.
  for (std::size_t i = 0; i < outcomes.size() && i < statements.size(); ++i) {
    // The outcomes share one start, so each logged duration counts from the beginning of the
    // batch, not from the statement's own turn. A one_row statement without rows becomes not-found
    // here, after the batch has run.
    outcomes[i] = Logged(session, statements[i], std::move(outcomes[i]), start);
  }
  return outcomes;
}

common::Error LogEarlyFailure(const Session& session, const Statement& statement,
                              common::Error error, Clock::time_point start) {
  LogStatement(session.debug_log, Since(start), 0, statement.sql, &error);
  return error;
}

}  // namespace db
