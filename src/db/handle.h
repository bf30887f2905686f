/*
 * Declares the handle that puts a connection pool, its session settings and the shared reads
 * behind the DB interface.
 */
#pragma once

#include <memory>

#include "db/db.h"
#include "db/pool.h"
#include "db/shared_reads.h"
#include "db/statement.h"

namespace db {

// The pooled handle: each statement borrows a connection for its own duration.
class PooledDB final : public StatementExecutor<DB> {
 public:
  PooledDB(std::shared_ptr<Pool> pool, Session session, std::size_t shared_read_depth = 0)
      : pool_(std::move(pool)), session_(session), shared_(pool_, shared_read_depth) {}
  ~PooledDB() override;

  Dialect dialect() const override { return session_.dialect; }
  std::unique_ptr<Tx> Begin(const common::RequestContext& ctx) override;
  common::Status Ping(const common::RequestContext& ctx) override;
  void Close() override;

 private:
  common::Result<StatementOutcome> Run(const common::RequestContext& ctx,
                                       const Statement& statement) override;

  // Members are initialised in declaration order and shared_ is built from pool_, so pool_ must
  // stay above it. In the constructor, the pool parameter has already been moved from by then.
  std::shared_ptr<Pool> pool_;
  const Session session_;
  SharedReads shared_;
};

}  // namespace db
