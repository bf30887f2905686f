#include "db/mysql/connection.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <mutex>
#include <string>

#include "db/mysql/binding.h"
#include "db/mysql/tls_guard.h"
#include "db/statement_cache.h"
#include "loop/blocking.h"
#include "loop/waiter.h"

namespace db::mysql {
namespace {

constexpr std::size_t kStatementCacheSize = 128;
// MariaDB: the server closed the connection (shutdown, KILL, idle timeout).
constexpr unsigned kServerShutdown = 1053;
constexpr unsigned kIdleDisconnect = 4031;

struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;
using ResPtr = std::unique_ptr<MYSQL_RES, ResCloser>;

bool LostConnection(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case ER_CONNECTION_KILLED:
    case kServerShutdown:
    case kIdleDisconnect:
      return true;
    default:
      return false;
  }
}

// Server errors read "Error 1062 (23000): Duplicate entry ..."; client-side errors (codes
// 2000 to 2999: unreachable server, lost connection) are their message alone.
common::Error MakeError(unsigned code, const char* state, const char* message) {
  std::string text;
  if (code < CR_MIN_ERROR || code > CR_MAX_ERROR) {
    text = "Error " + std::to_string(code) + " (" + (state ? state : "HY000") + "): ";
  }
  text += message ? message : "unknown error";
  return {std::move(text), common::ErrorKind::kDatabase, code ? std::to_string(code) : ""};
}

class MyConn final : public Conn {
 public:
  MyConn(MysqlPtr mysql, TimeMode mode, std::chrono::seconds statement_timeout)
      : mysql_(std::move(mysql)), time_mode_(mode), statement_timeout_(statement_timeout) {}

  common::Result<StatementOutcome> Run(std::string_view sql, const std::vector<Value>& params,
                                       StatementKind kind) override {
    auto outcome = RunOnce(sql, params, kind);
    if (!outcome.ok() && stale_statement_) {
      // The server forgot the prepared statement (or must prepare it again): retry once.
      cache_.Erase(sql);
      outcome = RunOnce(sql, params, kind);
    }
    // A statement that failed while its rows were being read (a deadlock found mid-scan)
    // is left by the client library waiting for rows the server never sends: its next
    // execution would hang. It is prepared afresh next time.
    if (!outcome.ok()) cache_.Erase(sql);
    return outcome;
  }

  common::Status Begin() override { return Simple("START TRANSACTION"); }
  common::Status Commit() override { return Simple("COMMIT"); }
  common::Status Rollback() override { return Simple("ROLLBACK"); }
  common::Status Ping() override {
    int failed = 0;
    Drive([&] { return mysql_ping_start(&failed, mysql_.get()); },
          [&](int ready) { return mysql_ping_cont(&failed, mysql_.get(), ready); });
    if (failed != 0) return ConnError();
    return common::Ok();
  }

  bool Broken() const override { return broken_; }
  bool InTransaction() const override {
    unsigned int status = 0;
    mariadb_get_infov(mysql_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }
  bool LooksAlive() override {
    return !broken_ && SocketQuiet(static_cast<int>(mysql_get_socket(mysql_.get())));
  }

 private:
  common::Result<StatementOutcome> RunOnce(std::string_view sql, const std::vector<Value>& params,
                                           StatementKind kind) {
    stale_statement_ = false;
    auto prepared = Prepared(sql);
    if (!prepared.ok()) return prepared.error();
    MYSQL_STMT* stmt = *prepared;
    const unsigned long expected = mysql_stmt_param_count(stmt);
    if (expected != params.size()) {
      return common::Error{"sql: expected " + std::to_string(expected) + " arguments, got " +
                               std::to_string(params.size()),
                           common::ErrorKind::kDatabase};
    }
    ParamBinding binding(params, time_mode_);
    if (!params.empty() && mysql_stmt_bind_param(stmt, binding.binds())) return StmtError(stmt);
    int failed = 0;
    Drive([&] { return mysql_stmt_execute_start(&failed, stmt); },
          [&](int ready) { return mysql_stmt_execute_cont(&failed, stmt, ready); });
    if (failed != 0) return StmtError(stmt);
    StatementOutcome out;
    if (mysql_stmt_field_count(stmt) > 0) {
      auto read = ReadRows(stmt, out.result);
      mysql_stmt_free_result(stmt);
      if (!read.ok()) return read.error();
    } else {
      out.affected_rows = static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt));
      if (kind == StatementKind::kInsert) {
        out.insert_id = static_cast<std::int64_t>(mysql_stmt_insert_id(stmt));
      }
    }
    return out;
  }

  common::Result<MYSQL_STMT*> Prepared(std::string_view sql) {
    if (StmtPtr* cached = cache_.Find(sql)) return cached->get();
    StmtPtr stmt(mysql_stmt_init(mysql_.get()));
    if (!stmt) return ConnError();
    const my_bool update_max_length = 1;
    mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    int failed = 0;
    Drive(
        [&] {
          return mysql_stmt_prepare_start(&failed, stmt.get(), sql.data(),
                                          static_cast<unsigned long>(sql.size()));
        },
        [&](int ready) { return mysql_stmt_prepare_cont(&failed, stmt.get(), ready); });
    if (failed != 0) return StmtError(stmt.get());
    MYSQL_STMT* raw = stmt.get();
    cache_.Insert(std::string(sql), std::move(stmt));
    return raw;
  }

  common::Status ReadRows(MYSQL_STMT* stmt, ResultSet& out) {
    ResPtr meta(mysql_stmt_result_metadata(stmt));
    if (!meta) return StmtError(stmt);
    int failed = 0;
    Drive([&] { return mysql_stmt_store_result_start(&failed, stmt); },
          [&](int ready) { return mysql_stmt_store_result_cont(&failed, stmt, ready); });
    if (failed != 0) return StmtError(stmt);
    const unsigned count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    auto block = std::make_shared<RowBlock>();
    for (unsigned k = 0; k < count; ++k) block->columns.emplace_back(fields[k].name);
    ResultBinding binding(fields, count);
    if (mysql_stmt_bind_result(stmt, binding.binds())) return StmtError(stmt);
    block->cells.reserve(mysql_stmt_num_rows(stmt) * count);
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return StmtError(stmt);
      binding.AppendCells(stmt, time_mode_, block->cells);
      ++block->rows;
    }
    out = ResultOf(std::move(block));
    return common::Ok();
  }

  common::Status Simple(std::string_view sql) {
    int failed = 0;
    Drive(
        [&] {
          return mysql_real_query_start(&failed, mysql_.get(), sql.data(),
                                        static_cast<unsigned long>(sql.size()));
        },
        [&](int ready) { return mysql_real_query_cont(&failed, mysql_.get(), ready); });
    if (failed != 0) return ConnError();
    return common::Ok();
  }

  // Runs one call of the client library to its end without blocking an event loop: the
  // library hands back the events it waits for, and the handler parks until the socket is
  // ready (a thread that may block waits instead). A wait that outlasts the library's own
  // time-out (the statement time-out) is handed back to it as such, and it fails the call.
  template <class Start, class Cont>
  void Drive(Start start, Cont cont) {
    for (int events = start(); events != 0;) events = cont(Await(events));
  }

  int Await(int events) {
    MYSQL* mysql = mysql_.get();
    const int fd = static_cast<int>(mysql_get_socket(mysql));
    const auto limit = (events & MYSQL_WAIT_TIMEOUT) != 0
                           ? std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql))
                           : std::chrono::milliseconds(statement_timeout_);
    const loop::Deadline deadline = std::chrono::steady_clock::now() + limit;
    bool ready;
    if ((events & MYSQL_WAIT_WRITE) != 0) {
      // Only a request larger than the socket's buffer waits to be sent, which is rare
      // enough to be waited for off the loop.
      loop::WillBlock("a MariaDB request waiting to be sent");
      ready = loop::PollWritable(fd, deadline);
    } else {
      ready = loop::WaitReadable(fd, watch_, deadline);
    }
    return ready ? events & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE) : MYSQL_WAIT_TIMEOUT;
  }

  common::Error StmtError(MYSQL_STMT* stmt) {
    const unsigned code = mysql_stmt_errno(stmt);
    if (code == 0) return ConnError();
    Note(code);
    return MakeError(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  }

  common::Error ConnError() {
    const unsigned code = mysql_errno(mysql_.get());
    Note(code);
    return MakeError(code, mysql_sqlstate(mysql_.get()), mysql_error(mysql_.get()));
  }

  void Note(unsigned code) {
    if (LostConnection(code)) broken_ = true;
    // A table the statement reads changed shape since it was prepared: the client library
    // still holds the old result columns (CR_NEW_STMT_METADATA).
    stale_statement_ = code == ER_UNKNOWN_STMT_HANDLER || code == ER_NEED_REPREPARE ||
                       code == CR_NEW_STMT_METADATA;
  }

  MysqlPtr mysql_;
  const TimeMode time_mode_;
  StatementCache<StmtPtr> cache_{kStatementCacheSize};
  const std::chrono::seconds statement_timeout_;
  bool broken_ = false;
  bool stale_statement_ = false;
  // Declared last: the socket's registration with a loop goes before the socket closes.
  std::unique_ptr<loop::SocketWatch> watch_;
};

common::Result<unsigned> ParsePort(const std::string& port) {
  if (port.empty()) return 0u;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return common::Error{"invalid port \"" + port + "\"", common::ErrorKind::kDatabase};
  }
  return value;
}

// require encrypts without checking the server's certificate; verify-ca checks that the CA
// file signed it; verify-full also that it names the host connected to. Each refuses a
// server without TLS after reading its greeting, before sending the login.
void SetTls(MYSQL* mysql, const Config& config) {
  if (config.tls == TlsMode::kDisable) return;
  RequireTls(mysql);
  const my_bool enforce = 1;
  const my_bool verify_host = config.tls == TlsMode::kVerifyFull;
  mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_host);
  if (config.tls != TlsMode::kRequire) {
    mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, config.tls_root_cert.c_str());
  }
}

void SetOptions(MYSQL* mysql, const Config& config, bool socket) {
  const unsigned timeout = static_cast<unsigned>(config.connect_timeout.count());
  // Each read and write of a statement, the login's included, gives up after this long.
  const unsigned statement_timeout = static_cast<unsigned>(config.statement_timeout.count());
  const unsigned protocol = socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &statement_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &statement_timeout);
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  // Statements are driven through the non-blocking calls (the default stack for them);
  // opening a connection keeps the blocking ones, which the same handle allows.
  mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!config.mysql_local_time) {
    mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
  }
  // Read committed, as PostgreSQL does by default: under repeatable read an UPDATE whose
  // condition no index serves keeps a lock on every row it scanned, which serialises
  // unrelated votes on the artist table; read committed keeps only the matching rows.
  mysql_optionsv(mysql, MYSQL_INIT_COMMAND,
                 "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED");
  if (!socket) SetTls(mysql, config);
}

// The server stops a statement at the time-out too (MariaDB only), rather than finishing
// work whose answer nobody waits for.
common::Status LimitStatementTime(MYSQL* mysql, std::chrono::seconds limit) {
  if (!mariadb_connection(mysql)) return common::Ok();
  const auto ms = ServerStatementLimit(limit).count();
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  const std::string sql =
      "SET SESSION max_statement_time = " + std::to_string(ms / 1000) + "." + fraction;
  if (mysql_real_query(mysql, sql.data(), static_cast<unsigned long>(sql.size()))) {
    return MakeError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
  }
  return common::Ok();
}

}  // namespace

common::Result<std::unique_ptr<Conn>> Connect(const Config& config) {
  loop::WillBlock("a MariaDB connection open");
  static std::once_flag library_once;
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });

  const bool socket = !config.unix_socket.empty();
  auto port = ParsePort(config.port);
  if (!port.ok()) return port.error();
  MysqlPtr mysql(mysql_init(nullptr));
  if (!mysql) return common::Error{"out of memory", common::ErrorKind::kDatabase};
  SetOptions(mysql.get(), config, socket);
  if (!mysql_real_connect(mysql.get(), socket ? nullptr : config.host.c_str(), config.user.c_str(),
                          config.password.c_str(), config.database.c_str(), *port,
                          socket ? config.unix_socket.c_str() : nullptr, 0)) {
    return MakeError(mysql_errno(mysql.get()), mysql_sqlstate(mysql.get()),
                     mysql_error(mysql.get()));
  }
  if (!socket) {
    const int fd = static_cast<int>(mysql_get_socket(mysql.get()));
    SetKeepAlive(fd);
    // The client library closes the connection itself when a read times out; closing by
    // aborting keeps a statement still on its way (a COMMIT) from reaching the server
    // after the caller was told it failed.
    AbortOnClose(fd);
  }
  if (auto limited = LimitStatementTime(mysql.get(), config.statement_timeout); !limited.ok()) {
    return limited.error();
  }
  const TimeMode mode = config.mysql_local_time ? TimeMode::kLocal : TimeMode::kUtc;
  return std::unique_ptr<Conn>(
      std::make_unique<MyConn>(std::move(mysql), mode, config.statement_timeout));
}

}  // namespace db::mysql
