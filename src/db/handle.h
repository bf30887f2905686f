#pragma once

#include <memory>

#include "db/db.h"
#include "db/pool.h"
#include "db/statement.h"

namespace db {

// The pooled handle: each statement borrows a connection for its own duration.
class PooledDB final : public DB {
 public:
  PooledDB(std::shared_ptr<Pool> pool, Session session)
      : pool_(std::move(pool)), session_(session) {}
  ~PooledDB() override;

  Dialect dialect() const override { return session_.dialect; }
  common::Result<ResultSet> Query(const common::RequestContext& ctx, std::string_view sql,
                                  const std::vector<Value>& params = {}) override;
  common::Result<ExecResult> Exec(const common::RequestContext& ctx, std::string_view sql,
                                  const std::vector<Value>& params = {}) override;
  common::Result<std::int64_t> Insert(const common::RequestContext& ctx, std::string_view sql,
                                      const std::vector<Value>& params,
                                      std::string_view id_column) override;

  std::unique_ptr<Tx> Begin(const common::RequestContext& ctx) override;
  common::Status Ping(const common::RequestContext& ctx) override;
  void Close() override;

 protected:
  common::Result<ResultSet> QueryOne(const common::RequestContext& ctx, std::string_view sql,
                                     const std::vector<Value>& params) override;

 private:
  common::Result<StatementOutcome> Run(const common::RequestContext& ctx,
                                       const Statement& statement);

  std::shared_ptr<Pool> pool_;
  const Session session_;
};

}  // namespace db
