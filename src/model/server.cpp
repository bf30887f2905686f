// The connect operations of Server, its transaction entry and the process-wide instance.
#include <algorithm>
#include <cctype>
#include <string>

#include "common/settings.h"
#include "common/text.h"
#include "model/model.h"

namespace model {
namespace {

// CloudSqlSocket falls back to this base directory when the setting is empty.
constexpr std::string_view kDefaultCloudSqlSocketDir = "/cloudsql";

// Starts from PoolConfig, so pool sizes and timeouts match those of the socket path. Dialect, TLS
// and time zone are left for Initialize to set.
db::Config TcpConfig(std::string_view user, std::string_view password, std::string_view port,
                     std::string_view host, std::string_view name) {
  db::Config config = PoolConfig();
  config.user = user;
  config.password = password;
  config.port = port;
  config.host = host;
  config.database = name;
  return config;
}

// TLS, which only the TCP path uses: the socket paths keep their own rules.
Status SetTls(db::Config& config) {
  // An unknown mode is refused before any connection is opened, rather than replaced by a default.
  const auto tls = db::ParseTlsMode(common::DbSslMode);
  if (!tls) {
    return Error{"MAIN_DB_SSLMODE must be disable, require, verify-ca or verify-full, not \"" +
                 common::DbSslMode + "\""};
  }
  // Only the two verifying modes need a CA file; disable and require pass with none.
  const bool verifies = *tls == db::TlsMode::kVerifyCa || *tls == db::TlsMode::kVerifyFull;
  if (verifies && common::DbSslRootCert.empty()) {
    return Error{"MAIN_DB_SSLMODE=" + common::DbSslMode +
                 " needs MAIN_DB_SSLROOTCERT, the CA file to check the server's certificate"};
  }
  // The config is changed only after both checks have passed.
  config.tls = *tls;
  config.tls_root_cert = common::DbSslRootCert;
  return common::Ok();
}

// The Cloud SQL Auth Proxy exposes each instance as a socket directory named after its
// connection name (project:region:instance) below one base directory.
std::string CloudSqlSocket(std::string_view instance) {
  // With the setting empty, instance p:r:i gives /cloudsql/p:r:i. A setting of /run/sql/ loses its
  // trailing slash first, and the size test keeps a lone slash from becoming empty.
  std::string dir = common::CloudSqlSocketDir.empty() ? std::string(kDefaultCloudSqlSocketDir)
                                                      : common::CloudSqlSocketDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + std::string(instance);
}

}  // namespace

// Reads the settings afresh at each call, so they must be loaded before either connect operation
// runs.
db::Config PoolConfig() {
  db::Config config;
  config.transaction_pooler = common::DbTransactionPooler;
  // Both counts must be zero or more: the cast would turn a negative one into a huge size.
  config.min_idle = static_cast<std::size_t>(common::DbMinIdleCount);
  config.max_opening = static_cast<std::size_t>(common::DbMaxOpeningCount);
  config.statement_timeout = std::chrono::seconds(common::DbStatementTimeoutSeconds);
  config.connect_timeout = std::chrono::seconds(common::DbConnectTimeoutSeconds);
  return config;
}

// Builds the TCP config, picks the dialect from the driver name in any letter case, adds TLS and
// opens the handle. DB is assigned only after Open succeeds, so a failed call leaves an earlier
// handle in place.
Result<std::shared_ptr<db::DB>> Server::Initialize(std::string_view DbDriver,
                                                   std::string_view DbUser,
                                                   std::string_view DbPassword,
                                                   std::string_view DbPort, std::string_view DbHost,
                                                   std::string_view DbName, bool DbDebugMode) {
  const std::string driver = common::AsciiLower(DbDriver);
  db::Config config = TcpConfig(DbUser, DbPassword, DbPort, DbHost, DbName);
  if (driver == "mysql") {
    // MariaDB's client connects to one host; a cluster is reached through its proxy.
    if (DbHost.find(',') != std::string_view::npos) {
      return Error{"MAIN_DB_HOST lists several hosts, which only the postgres driver takes"};
    }
    config.dialect = db::Dialect::kMySQL;
  } else if (driver == "postgres") {
    config.dialect = db::Dialect::kPostgres;
    // Only postgres over TCP gets this zone; InitializeUnixSocket clears the field instead.
    config.pg_time_zone = std::string(kPostgresTcpZone);
  } else {
    return Error{"unsupported database driver"};
  }
  if (auto tls = SetTls(config); !tls.ok()) return tls.error();
  config.debug_log = DbDebugMode;
  auto handle = db::DB::Open(config);
  if (!handle.ok()) return handle.error();
  // From here the member and the caller share ownership of the handle.
  DB = *handle;
  return DB;
}

// For mysql unixSocketPath is the socket itself; for postgres it is an instance name that
// CloudSqlSocket puts below the base directory. The driver name must be in lower case here.
Result<std::shared_ptr<db::DB>> Server::InitializeUnixSocket(std::string_view Dbdriver,
                                                             std::string_view DbUser,
                                                             std::string_view DbPassword,
                                                             std::string_view DbName,
                                                             std::string_view unixSocketPath) {
  db::Config config = PoolConfig();
  config.user = DbUser;
  config.password = DbPassword;
  config.database = DbName;
  if (Dbdriver == "mysql") {
    config.dialect = db::Dialect::kMySQL;
    config.unix_socket = unixSocketPath;
    config.mysql_local_time = true;
  } else if (Dbdriver == "postgres") {
    config.dialect = db::Dialect::kPostgres;
    config.unix_socket = CloudSqlSocket(unixSocketPath);
    config.pg_time_zone.clear();  // the instance's own zone
  } else {
    return Error{"unsupported database driver: " + std::string(Dbdriver)};
  }
  auto handle = db::DB::Open(config);
  if (!handle.ok()) return handle.error();
  DB = *handle;
  return DB;
}

// Needs an opened DB. Only postgres behind a transaction pooler is queried; other setups pass at
// once.
Status Server::CheckPooledSessions() const {
  auto handle = Handle();
  if (!handle.ok()) return handle.error();
  if (!common::DbTransactionPooler || (*handle)->dialect() != db::Dialect::kPostgres) {
    return common::Ok();
  }
  auto row =
      (*handle)->QueryRow(RequestContext::Background(), "SELECT current_setting('DateStyle')");
  if (!row.ok()) return row.error();
  auto style = row->Text(0);
  if (!style.ok()) return style.error();
  // PostgreSQL reports the style together with the field order, as in "ISO, MDY", so only the
  // start is compared.
  if (style->starts_with("ISO")) return common::Ok();
  return Error{"the database's DateStyle is " + *style +
                   ", not ISO: behind a transaction pooler the server sets no session "
                   "settings; run migrate with MAIN_DB_TRANSACTION_POOLER=true, which makes ISO "
                   "and the time zone this role's defaults in the database",
               common::ErrorKind::kDatabase};
}

// The return type has no room for an error, so a missing connection is handed on through
// db::FailedTransaction.
std::unique_ptr<db::Tx> Server::BeginTransaction(const RequestContext& ctx) {
  auto handle = Handle();
  if (!handle.ok()) return db::FailedTransaction(handle.error());
  return (*handle)->Begin(ctx);
}

// The pointer is borrowed: DB keeps ownership, and a later connect operation may replace the
// handle, so do not store the result.
Result<db::DB*> Server::Handle() const {
  if (!DB) return Error{"database is not connected", common::ErrorKind::kDatabase};
  return DB.get();
}

// Built on the first call, once even with concurrent callers. That covers construction alone: DB
// is assigned without a lock, so connect before other threads use the instance.
Server& ModelServer() {
  static Server server;
  return server;
}

}  // namespace model
