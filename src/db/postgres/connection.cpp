#include "db/postgres/connection.h"

#include <libpq-fe.h>
#include <openssl/ssl.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/postgres/codec.h"
#include "db/statement_cache.h"
#include "loop/blocking.h"
#include "loop/waiter.h"

namespace db::postgres {
namespace {

constexpr std::size_t kStatementCacheSize = 128;

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// libpq's messages end in newlines and continue on tab-indented lines; one line reads
// better in logs and answers.
std::string OneLine(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

common::Error DatabaseError(std::string message) {
  return {std::move(message), common::ErrorKind::kDatabase};
}

std::string SqlState(const PGresult* res) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  return state ? state : "";
}

// "ERROR: duplicate key value violates unique constraint "x" (SQLSTATE 23505)", or the
// connection's own message when the server did not answer.
common::Error ErrorOf(const PGresult* res, PGconn* conn) {
  const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) {
    std::string text = OneLine(PQerrorMessage(conn));
    return DatabaseError(text.empty() ? "database connection failed" : text);
  }
  const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
  std::string text = severity ? std::string(severity) + ": " : std::string();
  text += primary;
  std::string state = SqlState(res);
  if (!state.empty()) text += " (SQLSTATE " + state + ")";
  common::Error error = DatabaseError(std::move(text));
  error.code = std::move(state);
  return error;
}

// A statement prepared under a name may have to be prepared again: after a schema change
// (its cached plan's result type changed) or when the server lost it.
bool NeedsReprepare(const std::string& state) { return state == "0A000" || state == "26000"; }

// Parameters in libpq's text form; SQL NULL is a null pointer.
class TextParams {
 public:
  explicit TextParams(const std::vector<Value>& params) {
    texts_.reserve(params.size());  // no reallocation: values_ points into it
    values_.reserve(params.size());
    for (const Value& p : params) {
      if (std::holds_alternative<std::nullptr_t>(p)) {
        values_.push_back(nullptr);
      } else {
        texts_.push_back(ParamText(p));
        values_.push_back(texts_.back().c_str());
      }
    }
  }
  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> values_;
};

class PgConn final : public Conn {
 public:
  // Without `named_statements`, every statement goes as the unnamed statement of its own
  // message, which nothing on the server keeps for the connection's next transaction.
  PgConn(ConnPtr conn, std::chrono::seconds statement_timeout, bool named_statements)
      : conn_(std::move(conn)), statement_timeout_(statement_timeout), named_(named_statements) {}

  common::Result<StatementOutcome> Run(std::string_view sql, const std::vector<Value>& params,
                                       StatementKind kind) override {
    return std::move(Exchange({{sql, params, kind}}, false).front());
  }

  // PostgreSQL ends a transaction only when told to: a statement among these did if none is
  // open after them.
  std::vector<common::Result<StatementOutcome>> RunBatch(const std::vector<Query>& queries,
                                                         bool commit) override {
    auto outcomes = Exchange(queries, commit);
    if (!commit && !outcomes.empty() && outcomes.back().ok() &&
        PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) {
      outcomes.back() = TransactionEnded();
    }
    return outcomes;
  }
  bool Pipelines() const override { return true; }

  // Behind a transaction pooler each read takes a connection of its own: the pooler would
  // have to keep a pipeline of transactions on one server connection, which it does not
  // promise.
  bool SharesReads() const override { return named_; }

  // Prepares the statement in the same segment when it is new and the cache has room; with
  // a full cache it goes unnamed, since evicting would mean deallocating a name that an
  // outstanding read may still use.
  common::Status SendShared(std::string_view sql, const std::vector<Value>& params) override {
    if (Broken()) return ErrorOf(nullptr, conn_.get());
    PGconn* conn = conn_.get();
    if (PQpipelineStatus(conn) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn) != 1) {
      return Unusable();
    }
    SharedRead read{std::string(sql), std::chrono::steady_clock::now() + statement_timeout_};
    const std::string* name = cache_.Find(sql);
    bool ok = true;
    if (name == nullptr && cache_.size() < kStatementCacheSize) {
      std::string fresh = NewName();
      ok = PQsendPrepare(conn, fresh.c_str(), read.sql.c_str(), 0, nullptr) == 1;
      cache_.Insert(read.sql, std::move(fresh));
      name = cache_.Find(sql);
      read.prepared = true;
    }
    ok = ok && (name ? SendPrepared(*name, params) : SendUnnamed(sql, params));
    // The sync also sends what is buffered.
    if (!ok || PQpipelineSync(conn) != 1) return Unusable();
    shared_.push_back(std::move(read));
    return common::Ok();
  }

  std::optional<common::Result<StatementOutcome>> TakeShared(StatementKind kind) override {
    if (shared_.empty()) return common::Error{"no shared read is outstanding"};
    const SharedRead read = std::move(shared_.front());
    shared_.pop_front();
    if (timed_out_) return NoAnswerWithin(statement_timeout_);
    if (Broken()) return ErrorOf(nullptr, conn_.get());
    deadline_ = read.deadline;
    ResultPtr failure;
    std::optional<common::Result<StatementOutcome>> outcome;
    for (bool first = true;; first = false) {
      ResultPtr res = NextPipelined();
      if (!res) return timed_out_ ? NoAnswerWithin(statement_timeout_) : Unusable();
      const ExecStatusType status = PQresultStatus(res.get());
      if (status == PGRES_PIPELINE_SYNC) break;
      if (status == PGRES_PIPELINE_ABORTED || failure) continue;
      if (status == PGRES_FATAL_ERROR) {
        failure = std::move(res);
        // A failed preparation leaves no statement under the name.
        if (first && read.prepared) cache_.Erase(read.sql);
        continue;
      }
      if (first && read.prepared) continue;  // the preparation's own answer
      outcome = Collect(res.get(), kind);
    }
    if (failure) {
      if (NeedsReprepare(SqlState(failure.get()))) {
        // Deallocated once the shared reads end: a read still outstanding may use the name.
        if (auto name = cache_.Erase(read.sql)) stale_.push_back(std::move(*name));
        return std::nullopt;
      }
      return ErrorOf(failure.get(), conn_.get());
    }
    if (!outcome) return Unusable();  // no answer in the segment: out of step with the server
    return outcome;
  }

  void EndShared() override {
    PGconn* conn = conn_.get();
    if (!shared_.empty() || PQpipelineStatus(conn) == PQ_PIPELINE_OFF || Broken()) return;
    if (PQexitPipelineMode(conn) != 1) {
      broken_ = true;
      return;
    }
    deadline_ = std::chrono::steady_clock::now() + statement_timeout_;
    for (const std::string& name : std::exchange(stale_, {})) Deallocate(name);
  }

  // BEGIN travels with the transaction's first statement, which saves a round trip per
  // transaction; a transaction without statements never reaches the server.
  common::Status Begin() override {
    begin_pending_ = true;
    return common::Ok();
  }
  common::Status Commit() override {
    if (std::exchange(begin_pending_, false)) return common::Ok();
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return TransactionEnded();
    return Simple("COMMIT", "COMMIT");
  }
  common::Status Rollback() override {
    return std::exchange(begin_pending_, false) ? common::Ok() : Simple("ROLLBACK");
  }
  common::Status Ping() override { return Simple(""); }

  bool Broken() const override { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }
  bool InTransaction() const override {
    return begin_pending_ || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE;
  }
  bool LooksAlive() override { return !Broken() && SocketQuiet(PQsocket(conn_.get())); }

 private:
  std::vector<common::Result<StatementOutcome>> Exchange(const std::vector<Query>& queries,
                                                         bool commit) {
    if (timed_out_) return {NoAnswerWithin(statement_timeout_)};
    deadline_ = std::chrono::steady_clock::now() + statement_timeout_;
    auto outcomes = Submit(queries, commit);
    if (timed_out_ && !outcomes.empty() && !outcomes.back().ok()) {
      outcomes.back() = NoAnswerWithin(statement_timeout_);
    }
    return outcomes;
  }

  // The outcomes of `queries`, up to and including the first failure, then the commit's.
  std::vector<common::Result<StatementOutcome>> Submit(const std::vector<Query>& queries,
                                                       bool commit) {
    if (queries.empty()) return {};
    const bool begin = std::exchange(begin_pending_, false);
    // Nothing of a transaction has happened yet: a statement that must be prepared again
    // can simply run again.
    const bool fresh = begin || PQtransactionStatus(conn_.get()) == PQTRANS_IDLE;
    auto results = Send(queries, begin, commit);
    if (named_ && results.ok() && fresh && results->size() <= queries.size()) {
      const PGresult* last = results->back().get();
      if (PQresultStatus(last) == PGRES_FATAL_ERROR && NeedsReprepare(SqlState(last))) {
        if (begin) {
          if (auto rolled_back = Simple("ROLLBACK"); !rolled_back.ok())
            return {rolled_back.error()};
        }
        Forget(queries[results->size() - 1].sql);
        results = Send(queries, begin, commit);
      }
    }
    std::vector<common::Result<StatementOutcome>> outcomes;
    if (!results.ok()) {
      outcomes.push_back(results.error());
      return outcomes;
    }
    for (std::size_t i = 0; i < results->size(); ++i) {
      if (i == queries.size()) {
        outcomes.push_back(Committed((*results)[i].get()));
        break;
      }
      outcomes.push_back(Collect((*results)[i].get(), queries[i].kind));
    }
    return outcomes;
  }

  // Each statement's result up to and including the first failure, then the COMMIT's. A
  // lone statement is a plain round trip; several, or one with a BEGIN or a COMMIT, go in one
  // pipeline with one sync, which also prepares those not prepared yet, and after a failure
  // the server skips the rest. A failed BEGIN stands for the first statement, a failed
  // preparation for its statement.
  common::Result<std::vector<ResultPtr>> Send(const std::vector<Query>& queries, bool begin,
                                              bool commit) {
    if (!begin && !commit && queries.size() == 1) return SendOne(queries[0]);
    std::vector<Step> steps;
    if (!QueuePipeline(queries, begin, commit, steps)) return Unusable();
    return ReadPipeline(queries, steps, begin, commit);
  }

  common::Result<std::vector<ResultPtr>> SendOne(const Query& query) {
    ResultPtr res;
    if (named_) {
      auto name = Prepared(query.sql);
      if (!name.ok()) return name.error();
      res = SendPrepared(*name, query.params) ? Await() : nullptr;
    } else {
      res = SendUnnamed(query.sql, query.params) ? Await() : nullptr;
    }
    if (!res) return ErrorOf(nullptr, conn_.get());
    std::vector<ResultPtr> results;
    results.push_back(std::move(res));
    return results;
  }

  // A statement of a pipelined batch: its server-side name, and whether the batch prepares it.
  struct Step {
    std::string name;
    bool prepare = false;
  };

  // Sends a batch in one pipeline: BEGIN, each statement (prepared first when new, once per
  // batch), COMMIT, then the sync. False when the connection failed.
  bool QueuePipeline(const std::vector<Query>& queries, bool begin, bool commit,
                     std::vector<Step>& steps) {
    PGconn* conn = conn_.get();
    bool ok = PQenterPipelineMode(conn) == 1 && (!begin || SendCommand("BEGIN"));
    for (const Query& q : queries) {
      if (!ok) return false;
      if (!named_) {
        steps.emplace_back();
        ok = SendUnnamed(q.sql, q.params);
        continue;
      }
      const std::string* known = cache_.Find(q.sql);
      for (std::size_t j = 0; !known && j < steps.size(); ++j) {
        if (queries[j].sql == q.sql) known = &steps[j].name;  // prepared earlier in this batch
      }
      Step& step = steps.emplace_back(Step{known ? *known : NewName(), known == nullptr});
      if (step.prepare) {
        const std::string text(q.sql);
        ok = PQsendPrepare(conn, step.name.c_str(), text.c_str(), 0, nullptr) == 1;
      }
      ok = ok && SendPrepared(step.name, q.params);
    }
    return ok && (!commit || SendCommand("COMMIT")) && PQpipelineSync(conn) == 1;
  }

  // The results of a batch sent by QueuePipeline, as Send gives them.
  common::Result<std::vector<ResultPtr>> ReadPipeline(const std::vector<Query>& queries,
                                                      const std::vector<Step>& steps, bool begin,
                                                      bool commit) {
    std::vector<ResultPtr> results;
    bool ok = true;
    bool failed = false;
    std::vector<std::string> evicted;
    auto next = [&]() -> ResultPtr {
      ResultPtr res = ok ? Await() : nullptr;
      ok = res != nullptr;
      if (ok && failed) return nullptr;  // skipped: PGRES_PIPELINE_ABORTED
      if (ok) failed = PQresultStatus(res.get()) == PGRES_FATAL_ERROR;
      return res;
    };
    if (begin) {
      if (ResultPtr res = next(); failed) results.push_back(std::move(res));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (steps[i].prepare) {
        ResultPtr res = next();
        if (ok && !failed) {
          if (auto old = cache_.Insert(std::string(queries[i].sql), steps[i].name)) {
            evicted.push_back(std::move(*old));
          }
        } else if (res) {
          results.push_back(std::move(res));
        }
      }
      if (ResultPtr res = next()) results.push_back(std::move(res));
    }
    if (commit) {
      if (ResultPtr res = next()) results.push_back(std::move(res));
    }
    if (!ok || !Await() || PQexitPipelineMode(conn_.get()) != 1) return Unusable();
    for (const std::string& name : evicted) Deallocate(name);
    return results;
  }

  // Whatever the server still owes a pipeline would be read as the next command's answer:
  // the connection is not used again.
  common::Error Unusable() {
    broken_ = true;
    return ErrorOf(nullptr, conn_.get());
  }

  bool SendCommand(const char* sql) {
    return PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  }

  std::string NewName() { return "tr_" + std::to_string(++statements_); }

  bool SendPrepared(const std::string& name, const std::vector<Value>& params) {
    const TextParams p(params);
    return PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values(), nullptr, nullptr,
                               0) == 1;
  }

  // Parse, bind and execute in one message sequence; parameter types are inferred.
  bool SendUnnamed(std::string_view sql, const std::vector<Value>& params) {
    const TextParams p(params);
    const std::string text(sql);
    return PQsendQueryParams(conn_.get(), text.c_str(), p.count(), nullptr, p.values(), nullptr,
                             nullptr, 0) == 1;
  }

  // The server-side name of the statement, preparing it on first use. Parameter types
  // are left to the server to infer from the statement.
  common::Result<std::string> Prepared(std::string_view sql) {
    if (const std::string* name = cache_.Find(sql)) return *name;
    std::string name = NewName();
    const std::string text(sql);
    ResultPtr res =
        PQsendPrepare(conn_.get(), name.c_str(), text.c_str(), 0, nullptr) ? Await() : nullptr;
    if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return ErrorOf(res.get(), conn_.get());
    }
    if (auto evicted = cache_.Insert(text, name)) Deallocate(*evicted);
    return name;
  }

  void Forget(std::string_view sql) {
    if (auto name = cache_.Erase(sql)) Deallocate(*name);
  }

  void Deallocate(const std::string& name) {
    if (PQsendQuery(conn_.get(), ("DEALLOCATE " + name).c_str())) Await();
  }

  // The result of the command just sent, as PQexec gives it: the last one, or null when
  // the connection failed or the answer did not come by the deadline. On the event loop the
  // wait for the server yields the thread.
  ResultPtr Await() {
    PGconn* conn = conn_.get();
    ResultPtr last;
    for (;;) {
      while (PQisBusy(conn)) {
        if (!TlsPending(conn) && !loop::WaitReadable(PQsocket(conn), watch_, deadline_)) {
          return GiveUp();
        }
        if (!PQconsumeInput(conn)) break;  // PQgetResult reports the failure
      }
      ResultPtr res(PQgetResult(conn));
      if (!res) return last;
      // After an error the rest of the command's results do not matter.
      if (last && PQresultStatus(last.get()) == PGRES_FATAL_ERROR) continue;
      last = std::move(res);
    }
  }

  // The next result of a pipeline: the statements' results, separated by a null that libpq
  // gives between two statements, and a PGRES_PIPELINE_SYNC for each sync. Null when the
  // connection failed or the deadline passed, or when two nulls come in a row (nothing
  // more was sent).
  ResultPtr NextPipelined() {
    PGconn* conn = conn_.get();
    for (int nulls = 0; nulls < 2 && PQstatus(conn) == CONNECTION_OK; ++nulls) {
      while (PQisBusy(conn)) {
        if (!TlsPending(conn) && !loop::WaitReadable(PQsocket(conn), watch_, deadline_)) {
          return GiveUp();
        }
        if (!PQconsumeInput(conn)) break;  // PQgetResult reports the failure
      }
      if (ResultPtr res(PQgetResult(conn)); res) return res;
    }
    return nullptr;
  }

  // Bytes that TLS has already taken off the socket and decrypted, but that did not fit the
  // last read, do not make the socket readable again: they are read without waiting.
  static bool TlsPending(PGconn* conn) {
    auto* ssl = static_cast<SSL*>(PQsslStruct(conn, "OpenSSL"));
    return ssl != nullptr && SSL_pending(ssl) > 0;
  }

  // The server may still be working, or the network lost: the connection is left as it
  // is and closed by aborting, so that nothing still on its way (a COMMIT) reaches the
  // server after the caller was told the statement failed.
  ResultPtr GiveUp() {
    timed_out_ = broken_ = true;
    AbortOnClose(PQsocket(conn_.get()));
    PQsetnonblocking(conn_.get(), 1);  // the farewell at closing must not wait either
    return nullptr;
  }

  common::Result<StatementOutcome> Collect(PGresult* res, StatementKind kind) {
    StatementOutcome out;
    switch (PQresultStatus(res)) {
      case PGRES_TUPLES_OK:
        ReadRows(res, out.result);
        if (kind == StatementKind::kInsert && !out.result.rows.empty()) {
          out.insert_id = out.result.rows.front().IntOr0(0);
        }
        out.affected_rows = CommandRows(res);
        return out;
      case PGRES_COMMAND_OK:
        out.affected_rows = CommandRows(res);
        return out;
      case PGRES_EMPTY_QUERY:
        return out;
      default:
        return ErrorOf(res, conn_.get());
    }
  }

  static std::int64_t CommandRows(PGresult* res) {
    const char* n = PQcmdTuples(res);
    return (n && *n) ? std::stoll(n) : 0;
  }

  static void ReadRows(PGresult* res, ResultSet& out) {
    const int ncols = PQnfields(res);
    const int nrows = PQntuples(res);
    auto block = std::make_shared<RowBlock>();
    std::vector<unsigned> types;
    for (int c = 0; c < ncols; ++c) {
      block->columns.emplace_back(PQfname(res, c));
      types.push_back(PQftype(res, c));
    }
    block->rows = static_cast<std::size_t>(nrows);
    block->cells.reserve(static_cast<std::size_t>(nrows) * ncols);
    for (int r = 0; r < nrows; ++r) {
      for (int c = 0; c < ncols; ++c) {
        if (PQgetisnull(res, r, c)) {
          block->cells.emplace_back(nullptr);
        } else {
          block->cells.push_back(DecodeCell(
              types[c], std::string_view(PQgetvalue(res, r, c), PQgetlength(res, r, c))));
        }
      }
    }
    out = ResultOf(std::move(block));
  }

  // The outcome of a COMMIT: the server answers a COMMIT of a transaction that failed earlier
  // with success and the tag ROLLBACK.
  common::Result<StatementOutcome> Committed(PGresult* res) {
    if (PQresultStatus(res) == PGRES_COMMAND_OK && std::string_view(PQcmdStatus(res)) != "COMMIT") {
      return TransactionEnded();
    }
    return Collect(res, StatementKind::kExec);
  }

  // Runs a command without parameters; with `tag`, a success under another command tag fails.
  common::Status Simple(const char* sql, std::string_view tag = {}) {
    if (timed_out_) return NoAnswerWithin(statement_timeout_);
    deadline_ = std::chrono::steady_clock::now() + statement_timeout_;
    ResultPtr res = PQsendQuery(conn_.get(), sql) ? Await() : nullptr;
    if (timed_out_) return NoAnswerWithin(statement_timeout_);
    const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY || status == PGRES_TUPLES_OK) {
      if (!tag.empty() && std::string_view(PQcmdStatus(res.get())) != tag)
        return TransactionEnded();
      return common::Ok();
    }
    return ErrorOf(res.get(), conn_.get());
  }

  ConnPtr conn_;
  // Declared after conn_, so destroyed before libpq closes the socket it watches.
  std::unique_ptr<loop::SocketWatch> watch_;
  const std::chrono::seconds statement_timeout_;
  loop::Deadline deadline_;  // of the command under way
  const bool named_;
  bool begin_pending_ = false;
  bool broken_ = false;
  bool timed_out_ = false;
  StatementCache<std::string> cache_{kStatementCacheSize};
  // The shared reads sent and not yet taken, oldest first.
  struct SharedRead {
    std::string sql;
    loop::Deadline deadline;
    bool prepared = false;  // its segment prepares the statement first
  };
  std::deque<SharedRead> shared_;
  std::vector<std::string> stale_;  // prepared names to deallocate when the shared reads end
  std::uint64_t statements_ = 0;
};

// The connection's keywords. The socket paths keep their own rules: no TLS (a local socket,
// or the Cloud SQL proxy's own encrypted channel), no TCP settings.
std::vector<std::pair<const char*, std::string>> Keywords(const Config& config) {
  const bool tcp = config.unix_socket.empty();
  const TlsMode tls = tcp ? config.tls : TlsMode::kDisable;
  const auto timeout_ms = std::chrono::milliseconds(config.statement_timeout).count();
  std::vector<std::pair<const char*, std::string>> keys{
      {"host", tcp ? config.host : config.unix_socket},
      {"port", config.port},
      {"user", config.user},
      {"password", config.password},
      {"dbname", config.database},
      // Always given, so that no PGSSLMODE in the environment decides instead.
      {"sslmode", std::string(TlsModeName(tls))},
      {"connect_timeout", std::to_string(config.connect_timeout.count())},
      {"client_encoding", "UTF8"},
  };
  // A transaction pooler refuses startup options, and a session setting would not follow the
  // client to the next server connection anyway; there the client's deadline alone applies.
  if (!config.transaction_pooler) {
    std::string options = "-c datestyle=ISO -c statement_timeout=" +
                          std::to_string(ServerStatementLimit(config.statement_timeout).count());
    if (!config.pg_time_zone.empty()) options += " -c TimeZone=" + config.pg_time_zone;
    keys.emplace_back("options", std::move(options));
  }
  if (tls == TlsMode::kVerifyCa || tls == TlsMode::kVerifyFull) {
    keys.emplace_back("sslrootcert", config.tls_root_cert);
  }
  if (tcp) {
    keys.emplace_back("keepalives", "1");
    keys.emplace_back("keepalives_idle", std::to_string(KeepAlive::kIdleSeconds));
    keys.emplace_back("keepalives_interval", std::to_string(KeepAlive::kIntervalSeconds));
    keys.emplace_back("keepalives_count", std::to_string(KeepAlive::kCount));
    // Data that the server's host does not acknowledge ends the connection within the
    // statement time-out, so that a send stuck on a full buffer cannot outlast it.
    keys.emplace_back("tcp_user_timeout", std::to_string(timeout_ms));
    // Several hosts are the nodes of a cluster that fails over: libpq tries them in turn and
    // keeps the one that takes writes, skipping standbys.
    if (config.host.find(',') != std::string::npos) {
      keys.emplace_back("target_session_attrs", "read-write");
    }
  }
  return keys;
}

}  // namespace

common::Result<std::unique_ptr<Conn>> Connect(const Config& config) {
  loop::WillBlock("a PostgreSQL connection open");
  const auto keywords = Keywords(config);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : keywords) {
    keys.push_back(key);
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  ConnPtr conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) return DatabaseError("out of memory while connecting to the database");
  if (PQstatus(conn.get()) != CONNECTION_OK) return ErrorOf(nullptr, conn.get());
  // Notices ("table does not exist, skipping") are not errors; libpq would print them.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  return std::unique_ptr<Conn>(std::make_unique<PgConn>(std::move(conn), config.statement_timeout,
                                                        !config.transaction_pooler));
}

}  // namespace db::postgres
