#include "db/handle.h"

#include "db/transaction.h"

namespace db {

PooledDB::~PooledDB() = default;

common::Result<StatementOutcome> PooledDB::Run(const common::RequestContext& ctx,
                                               const Statement& statement) {
  const auto start = Clock::now();
  if (ctx.cancelled()) return LogEarlyFailure(session_, statement, Cancelled(), start);
  auto lease = pool_->Acquire(ctx);
  if (!lease.ok()) return LogEarlyFailure(session_, statement, lease.error(), start);
  return RunStatement(**lease, session_, statement, start);
}

common::Result<ResultSet> PooledDB::Query(const common::RequestContext& ctx, std::string_view sql,
                                          const std::vector<Value>& params) {
  auto outcome = Run(ctx, {sql, params, StatementKind::kQuery});
  if (!outcome.ok()) return outcome.error();
  return std::move(outcome->result);
}

common::Result<ResultSet> PooledDB::QueryOne(const common::RequestContext& ctx,
                                             std::string_view sql,
                                             const std::vector<Value>& params) {
  auto outcome = Run(ctx, {sql, params, StatementKind::kQuery, {}, true});
  if (!outcome.ok()) return outcome.error();
  return std::move(outcome->result);
}

common::Result<ExecResult> PooledDB::Exec(const common::RequestContext& ctx, std::string_view sql,
                                          const std::vector<Value>& params) {
  auto outcome = Run(ctx, {sql, params, StatementKind::kExec});
  if (!outcome.ok()) return outcome.error();
  return ExecResult{outcome->affected_rows};
}

common::Result<std::int64_t> PooledDB::Insert(const common::RequestContext& ctx,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              std::string_view id_column) {
  auto outcome = Run(ctx, {sql, params, StatementKind::kInsert, id_column});
  if (!outcome.ok()) return outcome.error();
  return outcome->insert_id;
}

std::unique_ptr<Tx> PooledDB::Begin(const common::RequestContext& ctx) {
  return std::make_unique<Transaction>(pool_, session_, ctx);
}

common::Status PooledDB::Ping(const common::RequestContext& ctx) {
  if (ctx.cancelled()) return Cancelled();
  auto lease = pool_->Acquire(ctx);
  if (!lease.ok()) return lease.error();
  return (*lease)->Ping();
}

void PooledDB::Close() { pool_->Close(); }

}  // namespace db
