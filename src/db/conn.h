#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/db.h"

namespace db {

enum class StatementKind {
  kQuery,   // rows
  kExec,    // affected rows
  kInsert,  // the generated key
};

struct StatementOutcome {
  ResultSet result;
  std::int64_t affected_rows = 0;
  std::int64_t insert_id = 0;
};

// The failure of a statement or commit that found the server's transaction gone: what it did
// ran on its own, outside the transaction. Nothing in it is wrong, so db::Retryable runs the
// whole transaction again.
common::Error TransactionEnded();
inline constexpr std::string_view kTransactionEndedCode = "tx-ended";

// One driver connection. Used by one thread at a time; the pool hands it out.
class Conn {
 public:
  virtual ~Conn() = default;

  // `sql` is already in the dialect's form. A PostgreSQL insert carries its own
  // RETURNING clause; its first cell is the generated key.
  virtual common::Result<StatementOutcome> Run(std::string_view sql,
                                               const std::vector<Value>& params,
                                               StatementKind kind) = 0;
  // Statements of an open transaction, run in order up to the first failure, which ends the
  // outcomes; with `commit` the transaction then commits and the commit's outcome comes last.
  // A reply after which the server has no transaction open is a failure (TransactionEnded):
  // a Galera cluster can end a transaction and answer its next statements with success, run
  // on their own. No COMMIT goes out without a transaction open. Drivers that can send the
  // statements together override this one-by-one default.
  struct Query {
    std::string_view sql;  // in the dialect's form
    const std::vector<Value>& params;
    StatementKind kind = StatementKind::kQuery;
  };
  virtual std::vector<common::Result<StatementOutcome>> RunBatch(const std::vector<Query>& queries,
                                                                 bool commit);
  // RunBatch sends its statements together, in one round trip.
  virtual bool Pipelines() const { return false; }

  // Shared reads: lone reads of several callers on one connection, each sent at once with
  // its own sync point, so that one failing aborts only itself; the answers come back in the
  // order sent. Drivers without them keep the defaults, and callers take a connection of
  // their own instead.
  virtual bool SharesReads() const { return false; }
  virtual common::Status SendShared(std::string_view sql, const std::vector<Value>& params);
  // The outcome of the oldest read sent and not yet taken; on the event loop the wait for it
  // yields the thread. Nothing when the read must run again on a connection of its own (the
  // server dropped what it knew of the statement). After a failure of the connection itself
  // the connection is Broken and the reads still outstanding fail too.
  virtual std::optional<common::Result<StatementOutcome>> TakeShared(StatementKind kind);
  // Ends the shared reads once none is outstanding; the connection serves as before.
  virtual void EndShared() {}

  virtual common::Status Begin() = 0;
  virtual common::Status Commit() = 0;
  virtual common::Status Rollback() = 0;
  virtual common::Status Ping() = 0;

  // The connection failed at the transport level and must not be used again.
  virtual bool Broken() const = 0;
  // A transaction is open on the server side.
  virtual bool InTransaction() const = 0;
  // Cheap check before an idle connection is handed out: a server that went away leaves
  // the socket readable (end of stream or a farewell message).
  virtual bool LooksAlive() = 0;

  std::chrono::steady_clock::time_point opened_at = std::chrono::steady_clock::now();
};

using Connector = std::function<common::Result<std::unique_ptr<Conn>>()>;

// Transport-level check shared by the drivers: true when nothing is waiting on the idle
// socket `fd` (no end of stream, no unsolicited message).
bool SocketQuiet(int fd);

// Keep-alive probes on connections to the database: a server that vanished without a word
// (a partition, a host gone) is noticed within about a minute, instead of the system's two
// hours, also on a connection that sits idle in the pool.
struct KeepAlive {
  static constexpr int kIdleSeconds = 30;
  static constexpr int kIntervalSeconds = 10;
  static constexpr int kCount = 3;
};
// Turns the probes on for the TCP socket `fd`.
void SetKeepAlive(int fd);

// Makes closing `fd` abort the connection (RST): what was sent but not yet delivered (a
// statement, a COMMIT) is dropped instead of reaching the server after the client gave up
// on it and reported a failure.
void AbortOnClose(int fd);

// The limit the server is told for one statement: a tenth below the client's own, so that
// a server that is slow but reachable stops the statement and says so (the connection stays
// usable) before the client gives up on the network and discards the connection.
std::chrono::milliseconds ServerStatementLimit(std::chrono::seconds client_limit);

// The failure of a statement whose answer did not come within `limit`.
common::Error NoAnswerWithin(std::chrono::seconds limit);

}  // namespace db
