/*
 * Runs statements on connections leased from the pool. A query is first offered to the shared
 * reads and takes a lease only if they give no result; other kinds go straight to the pool. Run
 * and Ping check for cancellation before either step.
 */
#include "db/handle.h"

#include "db/transaction.h"

namespace db {

PooledDB::~PooledDB() = default;

common::Result<StatementOutcome> PooledDB::Run(const common::RequestContext& ctx,
                                               const Statement& statement) {
  const auto start = Clock::now();
  if (ctx.cancelled()) return LogEarlyFailure(session_, statement, Cancelled(), start);
  if (statement.kind == StatementKind::kQuery) {
    if (auto shared = RunShared(shared_, session_, statement, start)) return std::move(*shared);
  }
  auto lease = pool_->Acquire(ctx);
  if (!lease.ok()) return LogEarlyFailure(session_, statement, lease.error(), start);
  // The lease is a local variable, so it is held until the statement has finished.
  return RunStatement(**lease, session_, statement, start);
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
