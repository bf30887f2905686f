/*
 * Runs statements on one leased connection and gives it back as soon as the transaction is over.
 * Run, QueryBatch and a Commit with held-back writes go through Send, which puts those writes in
 * front of the new statements and sends them together. The state lies in failed_, done_ and conn_:
 * the first failure is kept in failed_ and repeated by later calls, done_ marks a commit or
 * rollback, and conn_ is empty in both cases.
 */
#include "db/transaction.h"

#include "metrics/metrics.h"

namespace db {
namespace {

common::Error TxDone() {
  return {"sql: transaction has already been committed or rolled back",
          common::ErrorKind::kGeneric};
}

}  // namespace

Transaction::Transaction(std::shared_ptr<Pool> pool, Session session,
                         const common::RequestContext& ctx)
    : session_(session) {
  if (ctx.cancelled()) {
    failed_ = Cancelled();
    return;
  }
  auto lease = pool->Acquire(ctx);
  if (!lease.ok()) {
    failed_ = lease.error();
    return;
  }
  conn_ = std::move(lease).value();
  if (auto begun = conn_->Begin(); !begun.ok()) {
    metrics::CountDbError(begun.error());
    failed_ = begun.error();
    // With the lease gone, the destructor's Rollback finds no connection and sends nothing.
    conn_.Reset();
  }
}

Transaction::Transaction(Session session, common::Error error)
    : session_(session), failed_(std::move(error)) {}

// Rolls back a transaction dropped without Commit; after a commit or a failure it does nothing.
Transaction::~Transaction() { Rollback(); }

std::unique_ptr<Tx> FailedTransaction(common::Error error) {
  return std::make_unique<Transaction>(Session{}, std::move(error));
}

std::optional<common::Error> Transaction::Unusable(const common::RequestContext& ctx) const {
  // The stored failure comes first, so later calls repeat the original cause. A cancellation is
  // reported but not stored, which leaves the transaction open for its rollback.
  if (failed_) return *failed_;
  if (done_) return TxDone();
  if (ctx.cancelled()) return Cancelled();
  return std::nullopt;
}

void Transaction::Abandon(const common::Error& error) {
  failed_ = error;
  held_.clear();
  if (error.code == kTransactionEndedCode) metrics::CountTxEnded();
  if (!conn_) return;
  // A broken connection gets no ROLLBACK. The result is dropped because the caller already has the
  // error that matters.
  if (!conn_->Broken()) (void)conn_->Rollback();
  conn_.Reset();
}

common::Result<StatementOutcome> Transaction::Run(const common::RequestContext& ctx,
                                                  const Statement& statement) {
  const auto start = Clock::now();
  if (auto why = Unusable(ctx)) return LogEarlyFailure(session_, statement, *why, start);
  // The front is this statement's outcome or, when a held-back write failed before it, that
  // write's error.
  return std::move(Send({statement}, false, start).front());
}

std::vector<common::Result<StatementOutcome>> Transaction::Send(
    const std::vector<Statement>& statements, bool commit, Clock::time_point start) {
  std::vector<Statement> all;
  all.reserve(held_.size() + statements.size());
  for (const HeldWrite& w : held_) all.push_back({w.sql, w.params, StatementKind::kExec});
  for (const Statement& s : statements) all.push_back(s);
  auto outcomes = RunStatements(*conn_, session_, all, commit, start);
  std::vector<common::Result<StatementOutcome>> own;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Outcomes follow the order of sending: with two held-back writes and one statement, index 2
    // is the statement's. If index 1 fails, the outcomes stop there and its error is the single
    // entry handed back.
    if (i >= held_.size()) {
      own.push_back(std::move(outcomes[i]));
    } else if (!outcomes[i].ok()) {
      const common::Error& cause = outcomes[i].error();
      own.push_back(common::Error{held_[i].failure_prefix + cause.message,
                                  common::ErrorKind::kEarlierStatement, cause.code});
      break;
    }
  }
  // Cleared no earlier, because the statements above refer to the held texts and parameters and
  // the loop needs their count and prefixes.
  held_.clear();
  // A statement that found no row (QueryRow) succeeded on the server.
  if (!own.empty() && !own.back().ok() && !own.back().error().IsNotFound()) {
    Abandon(own.back().error());
  }
  return own;
}

common::Status Transaction::ExecLater(const common::RequestContext& ctx, std::string_view sql,
                                      std::vector<Value> params, std::string failure_prefix) {
  // With neither failed_ nor done_ set, conn_ holds a connection. Ok here means just that the
  // write is queued; its real outcome shows in the next Send, at the latest in Commit, and a
  // rollback drops it unsent.
  if (!failed_ && !done_ && conn_->Pipelines()) {
    held_.push_back({std::string(sql), std::move(params), std::move(failure_prefix)});
    return common::Ok();
  }
  auto outcome = Run(ctx, {sql, params, StatementKind::kExec});
  if (outcome.ok()) return common::Ok();
  const common::Error& cause = outcome.error();
  // The error keeps its own kind, unlike a held-back write's, which surfaces in a later call as
  // kEarlierStatement.
  return common::Error{failure_prefix + cause.message, cause.kind, cause.code};
}

std::vector<common::Result<ResultSet>> Transaction::QueryBatch(
    const common::RequestContext& ctx, const std::vector<BatchQuery>& queries) {
  const auto start = Clock::now();
  std::vector<common::Result<ResultSet>> results;
  if (queries.empty()) return results;
  if (auto why = Unusable(ctx)) {
    // One error stands for the whole batch, so the results can be fewer than the queries.
    results.push_back(LogEarlyFailure(session_, {queries[0].sql, queries[0].params}, *why, start));
    return results;
  }
  std::vector<Statement> statements;
  statements.reserve(queries.size());
  for (const BatchQuery& q : queries) statements.push_back({q.sql, q.params});
  for (auto& outcome : Send(statements, false, start)) {
    if (outcome.ok()) {
      results.push_back(std::move(outcome->result));
    } else {
      results.push_back(outcome.error());
    }
  }
  return results;
}

common::Status Transaction::Commit() {
  if (failed_) return *failed_;
  if (done_) return TxDone();
  common::Status committed = common::Ok();
  if (!held_.empty()) {
    // A failure here, of a held-back write or of the commit, has ended the transaction.
    if (auto outcome = std::move(Send({}, true, Clock::now()).back()); !outcome.ok()) {
      committed = outcome.error();
    }
  } else if (!conn_->InTransaction()) {
    committed = TransactionEnded();  // a reply said so already; COMMIT would find nothing
  } else {
    committed = conn_->Commit();
  }
  if (!committed.ok()) {
    metrics::CountDbError(committed.error());
    // A failure that came through Send has abandoned the transaction already.
    if (!failed_) Abandon(committed.error());
    return committed;
  }
  done_ = true;
  conn_.Reset();
  return committed;
}

void Transaction::Rollback() {
  if (done_ || !conn_) return;  // after a failure the rollback went out already
  done_ = true;
  held_.clear();
  (void)conn_->Rollback();
  conn_.Reset();
}

}  // namespace db
