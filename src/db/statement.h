#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/conn.h"
#include "db/db.h"
#include "db/shared_reads.h"

namespace db {

// What every statement of one handle shares.
struct Session {
  Dialect dialect = Dialect::kPostgres;
  bool debug_log = false;
};

struct Statement {
  std::string_view sql;  // as written: "?" placeholders, double-quoted identifiers
  const std::vector<Value>& params;
  StatementKind kind = StatementKind::kQuery;
  std::string_view id_column = {};  // kInsert: the key the database assigns
  bool one_row = false;             // QueryRow: an empty result is the not-found error
};

using Clock = std::chrono::steady_clock;

// Translates, runs on `conn` and logs the statement; `start` is when the caller began, so
// waiting for a connection counts towards its duration.
common::Result<StatementOutcome> RunStatement(Conn& conn, const Session& session,
                                              const Statement& statement, Clock::time_point start);

// Translates, runs through `reads` and logs a lone read; nothing (and no log) when it is to
// take a connection of its own.
std::optional<common::Result<StatementOutcome>> RunShared(SharedReads& reads,
                                                          const Session& session,
                                                          const Statement& statement,
                                                          Clock::time_point start);

// Translates, runs together on `conn` (Conn::RunBatch) and logs statements: the outcomes stop
// at the first failure; with `commit` the commit's outcome follows the last statement's.
std::vector<common::Result<StatementOutcome>> RunStatements(
    Conn& conn, const Session& session, const std::vector<Statement>& statements, bool commit,
    Clock::time_point start);

// Logs a statement that failed before it reached a connection and gives the error back.
common::Error LogEarlyFailure(const Session& session, const Statement& statement,
                              common::Error error, Clock::time_point start);

// The error of a statement whose request was cancelled.
common::Error Cancelled();

// The Executor calls of a handle that runs one Statement at a time (the pooled handle, a
// transaction; Base is DB or Tx): they differ only in Run.
template <class Base>
class StatementExecutor : public Base {
 public:
  common::Result<ResultSet> Query(const common::RequestContext& ctx, std::string_view sql,
                                  const std::vector<Value>& params = {}) override {
    auto outcome = Run(ctx, {sql, params, StatementKind::kQuery});
    if (!outcome.ok()) return outcome.error();
    return std::move(outcome->result);
  }
  common::Result<ExecResult> Exec(const common::RequestContext& ctx, std::string_view sql,
                                  const std::vector<Value>& params = {}) override {
    auto outcome = Run(ctx, {sql, params, StatementKind::kExec});
    if (!outcome.ok()) return outcome.error();
    return ExecResult{outcome->affected_rows};
  }
  common::Result<std::int64_t> Insert(const common::RequestContext& ctx, std::string_view sql,
                                      const std::vector<Value>& params,
                                      std::string_view id_column) override {
    auto outcome = Run(ctx, {sql, params, StatementKind::kInsert, id_column});
    if (!outcome.ok()) return outcome.error();
    return outcome->insert_id;
  }

 protected:
  common::Result<ResultSet> QueryOne(const common::RequestContext& ctx, std::string_view sql,
                                     const std::vector<Value>& params) override {
    auto outcome = Run(ctx, {sql, params, StatementKind::kQuery, {}, true});
    if (!outcome.ok()) return outcome.error();
    return std::move(outcome->result);
  }
  // Runs, logs and reports one statement.
  virtual common::Result<StatementOutcome> Run(const common::RequestContext& ctx,
                                               const Statement& statement) = 0;
};

}  // namespace db
