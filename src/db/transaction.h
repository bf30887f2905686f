#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/db.h"
#include "db/pool.h"
#include "db/statement.h"

namespace db {

// A transaction on one pooled connection, held until commit or rollback.
class Transaction final : public StatementExecutor<Tx> {
 public:
  // Never fails itself: a failed begin is kept and reported by every later call.
  Transaction(std::shared_ptr<Pool> pool, Session session, const common::RequestContext& ctx);
  // Already failed with `error`.
  Transaction(Session session, common::Error error);
  ~Transaction() override;

  Dialect dialect() const override { return session_.dialect; }
  std::vector<common::Result<ResultSet>> QueryBatch(
      const common::RequestContext& ctx, const std::vector<BatchQuery>& queries) override;
  common::Status ExecLater(const common::RequestContext& ctx, std::string_view sql,
                           std::vector<Value> params, std::string failure_prefix) override;
  common::Status Commit() override;
  void Rollback() override;

 private:
  common::Result<StatementOutcome> Run(const common::RequestContext& ctx,
                                       const Statement& statement) override;
  // Runs the writes held back by ExecLater, then `statements`, then (with `commit`) the
  // commit, together. The outcomes are those of `statements` and the commit; a held-back
  // write that failed stands alone in them, worded as its step's. A failure ends the
  // transaction (Abandon).
  std::vector<common::Result<StatementOutcome>> Send(const std::vector<Statement>& statements,
                                                     bool commit, Clock::time_point start);
  // Why a statement cannot run now: the begin or an earlier statement failed, the
  // transaction is over or the request was cancelled.
  std::optional<common::Error> Unusable(const common::RequestContext& ctx) const;
  // After the first failure only ROLLBACK goes out: the server may have ended the
  // transaction already (a deadlock on MariaDB, a Galera abort), and what were sent next
  // would run on its own. Every later call reports `error`.
  void Abandon(const common::Error& error);

  const Session session_;
  Lease conn_;  // empty once the transaction is over
  struct HeldWrite {
    std::string sql;
    std::vector<Value> params;
    std::string failure_prefix;
  };
  std::vector<HeldWrite> held_;          // ExecLater's writes, not sent yet
  std::optional<common::Error> failed_;  // the begin's or the first statement's failure
  bool done_ = false;                    // committed or rolled back
};

}  // namespace db
