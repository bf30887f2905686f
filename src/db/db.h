#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/request_context.h"
#include "common/result.h"
#include "db/value.h"

namespace db {

enum class Dialect { kPostgres, kMySQL };

// The cells of a fetched result, row after row, and its column names. All rows of the result
// share it: decoding costs one allocation for every cell together, not one per row, and a
// row may be kept after its ResultSet is gone.
struct RowBlock {
  std::vector<std::string> columns;
  std::vector<Value> cells;  // columns.size() per row
  std::size_t rows = 0;
};

// One fetched row. Getters convert the cell to the asked type; NULL and values that do not
// fit fail with a text in the style of a scan error (it may reach a client).
class Row {
 public:
  // Row `index` of `block`.
  Row(std::shared_ptr<const RowBlock> block, std::size_t index)
      : block_(std::move(block)), first_(index * block_->columns.size()) {}

  std::size_t size() const { return block_->columns.size(); }
  bool IsNull(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(Raw(i)); }
  const Value& Raw(std::size_t i) const { return block_->cells[first_ + i]; }

  common::Result<std::int64_t> Int(std::size_t i) const;
  common::Result<std::uint64_t> Uint(std::size_t i) const;
  common::Result<double> Double(std::size_t i) const;
  common::Result<std::string> Text(std::size_t i) const;
  common::Result<common::Time> Time(std::size_t i) const;

  // NULL-tolerant forms: NULL gives the zero value (0, "", nullopt).
  std::int64_t IntOr0(std::size_t i) const;
  std::string TextOrEmpty(std::size_t i) const;
  std::optional<std::int64_t> OptInt(std::size_t i) const;
  std::optional<common::Time> OptTime(std::size_t i) const;

 private:
  common::Error ScanError(std::size_t i, std::string_view what) const;

  std::shared_ptr<const RowBlock> block_;
  std::size_t first_;
};

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// The result whose rows `block` holds.
ResultSet ResultOf(std::shared_ptr<const RowBlock> block);

struct ExecResult {
  std::int64_t affected_rows = 0;  // MySQL: rows changed, not rows matched
};

// One query of a batch (Tx::QueryBatch).
struct BatchQuery {
  std::string_view sql;
  std::vector<Value> params;
};

// What statements run on: the pooled handle or an open transaction. SQL is written once
// with "?" placeholders and double-quoted identifiers; each dialect translates it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Dialect dialect() const = 0;

  virtual common::Result<ResultSet> Query(const common::RequestContext& ctx, std::string_view sql,
                                          const std::vector<Value>& params = {}) = 0;
  virtual common::Result<ExecResult> Exec(const common::RequestContext& ctx, std::string_view sql,
                                          const std::vector<Value>& params = {}) = 0;
  // Runs an INSERT and returns the key the database assigned to `id_column`.
  virtual common::Result<std::int64_t> Insert(const common::RequestContext& ctx,
                                              std::string_view sql,
                                              const std::vector<Value>& params,
                                              std::string_view id_column) = 0;

  // The first row, or the not-found error "record not found".
  common::Result<Row> QueryRow(const common::RequestContext& ctx, std::string_view sql,
                               const std::vector<Value>& params = {});

 protected:
  // Runs a QueryRow statement; an empty result becomes the not-found error. Drivers
  // override it so that the statement log records the not-found outcome.
  virtual common::Result<ResultSet> QueryOne(const common::RequestContext& ctx,
                                             std::string_view sql,
                                             const std::vector<Value>& params);
};

// A transaction on one pooled connection. Its first failure (the begin's, a statement's) ends
// it: every later statement and the commit fail with it. Destroying it open rolls it back.
class Tx : public Executor {
 public:
  // Queries whose parameters do not depend on each other's rows. They run in order, sent
  // together where the driver can (one round trip on PostgreSQL). The first failure ends
  // the batch: the results then stop at that query's error.
  virtual std::vector<common::Result<ResultSet>> QueryBatch(
      const common::RequestContext& ctx, const std::vector<BatchQuery>& queries) = 0;
  // A write whose outcome the caller does not read. Where the driver pipelines
  // (PostgreSQL) it travels with the transaction's next statement or its commit, which
  // saves a round trip, and a failure surfaces there: that call fails with this
  // statement's error, `failure_prefix` before the database's text, as kEarlierStatement.
  // Elsewhere it runs now and its failure comes back here, worded the same way.
  virtual common::Status ExecLater(const common::RequestContext& ctx, std::string_view sql,
                                   std::vector<Value> params, std::string failure_prefix) = 0;
  virtual common::Status Commit() = 0;
  // Harmless after a failure, a commit or an earlier rollback.
  virtual void Rollback() = 0;
};

// TLS on a TCP connection. Every mode but kDisable refuses a server that offers no TLS
// before any part of the login is sent.
enum class TlsMode {
  kDisable,
  kRequire,     // encrypted; the server's certificate is not checked
  kVerifyCa,    // and signed by the CA of Config::tls_root_cert
  kVerifyFull,  // and issued for the host name connected to
};

// "disable" (also the empty text), "require", "verify-ca", "verify-full"; nothing for any
// other text.
std::optional<TlsMode> ParseTlsMode(std::string_view text);
std::string_view TlsModeName(TlsMode mode);

struct Config {
  Dialect dialect = Dialect::kPostgres;
  // TCP: host and port; socket: the path of the Unix socket (MySQL) or the directory
  // that holds the PostgreSQL socket file.
  std::string host, port, user, password, database, unix_socket;
  // MySQL only: how date-times are written and read (UTC over TCP, local over the socket).
  bool mysql_local_time = false;
  // PostgreSQL session time zone.
  std::string pg_time_zone = "Asia/Jakarta";
  bool debug_log = false;  // log every statement, not only failed and slow ones
  // TCP only: the socket paths keep their own rules (a local socket, or the Cloud SQL
  // proxy's encrypted channel) and connect without TLS.
  TlsMode tls = TlsMode::kDisable;
  std::string tls_root_cert;  // the CA file that the verifying modes check against
  // PostgreSQL behind a transaction-mode pooler: a connection keeps no state between
  // transactions (no named statements, no session settings), since the pooler may run
  // each transaction on another server connection.
  bool transaction_pooler = false;

  std::size_t max_open = 50;
  std::size_t max_idle = 25;
  std::size_t min_idle = 0;     // opened at start and kept
  std::size_t max_opening = 2;  // connections being opened at once
  // Lone reads on an event loop outstanding at once on its shared connection; beyond it a
  // read takes a connection of its own.
  std::size_t shared_read_depth = 32;
  std::chrono::seconds max_lifetime{600};
  std::chrono::seconds connect_timeout{5};
  // The longest wait for the database's answer to one statement, a batch or a commit. The
  // client gives up on its own then (a database that stops answering sends nothing that
  // would end the wait), fails the statement and discards the connection. The server is
  // told a little less (ServerStatementLimit), so that it stops a slow statement itself.
  // It also bounds the wait for a pooled connection.
  std::chrono::seconds statement_timeout{30};
};

// A transaction that failed before it began (no handle to begin it on): every statement
// and the commit report `error`; rollback does nothing.
std::unique_ptr<Tx> FailedTransaction(common::Error error);

// The pooled, concurrency-safe handle.
class DB : public Executor {
 public:
  // Connects at once and checks the connection, so a wrong password fails here.
  static common::Result<std::shared_ptr<DB>> Open(const Config& config);

  virtual std::unique_ptr<Tx> Begin(const common::RequestContext& ctx) = 0;
  virtual common::Status Ping(const common::RequestContext& ctx) = 0;
  // Closes idle connections and refuses new work (graceful shutdown).
  virtual void Close() = 0;
};

}  // namespace db
