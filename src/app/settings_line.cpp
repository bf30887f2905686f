#include "app/settings_line.h"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/start_app.h"
#include "common/settings.h"
#include "common/text.h"
#include "db/db.h"
#include "db/tx_retry.h"
#include "helpers/login_throttle.h"
#include "model/model.h"

namespace app {

namespace {

struct Shown {
  std::string_view key;
  const std::string& value;
  bool secret = false;
};

// Values stay readable; empty ones and ones with blanks, quotes or control characters are
// quoted and escaped so a .env value cannot break or forge the line.
std::string Display(const std::string& value) {
  const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u > 0x20 && u < 0x7F && ch != '"' && ch != '\\';
  });
  return plain ? value : common::Quote(value);
}

std::string DatabaseMode() {
  if (common::Db_port_connect == "true") return "tcp";
  if (common::Db_port_connect == "false") return "socket";
  return "none";
}

// TLS applies to TCP connections only; the socket paths connect without it.
std::string DatabaseTls() {
  if (DatabaseMode() == "socket") return "disable";
  const auto mode = db::ParseTlsMode(common::DbSslMode);
  return mode ? std::string(db::TlsModeName(*mode)) : "(invalid)";
}

std::string ZoneName() {
  return common::Loc == nullptr ? "(not loaded)" : std::string(common::Loc->name());
}

// Every setting as read from the environment, secrets shown only as set or empty.
std::string ReadSettings() {
  const std::string debug = common::Dbdebugbool ? "true" : "false";
  const std::string pooler = common::DbTransactionPooler ? "true" : "false";
  const Shown shown[] = {
      {"SERVER_MODE", common::Servermode},
      {"DB_DEBUG_MODE", debug},
      {"MAIN_DB_DRIVER", common::Dbdriver},
      {"MAIN_DB_USER", common::Username},
      {"MAIN_DB_PASSWORD", common::Password, true},
      {"MAIN_DB_HOST", common::Host},
      {"MAIN_DB_PORT", common::Db_port},
      {"MAIN_DB_NAME", common::Database},
      {"MAIN_DB_IS_PORT", common::Db_port_connect},
      {"MAIN_INSTANCE_UNIX_SOCKET", common::Unixsocket},
      {"MAIN_DB_TX_RETRIES", common::TxRetries},
      {"MAIN_DB_TX_RETRY_BACKOFF_MS", common::TxRetryBackoff},
      {"CLOUD_SQL_SOCKET_DIR", common::CloudSqlSocketDir},
      {"MAIN_DB_SSLMODE", common::DbSslMode},
      {"MAIN_DB_SSLROOTCERT", common::DbSslRootCert},
      {"MAIN_DB_STATEMENT_TIMEOUT", common::DbStatementTimeout},
      {"MAIN_DB_CONNECT_TIMEOUT", common::DbConnectTimeout},
      {"MAIN_DB_TRANSACTION_POOLER", pooler},
      {"MAIN_DB_MIN_IDLE", common::DbMinIdle},
      {"MAIN_DB_MAX_OPENING", common::DbMaxOpening},
      {"MAIN_PORT", common::Mport},
      {"HTTP_READ_TIMEOUT", common::HttpReadTimeout},
      {"HTTP_IDLE_TIMEOUT", common::HttpIdleTimeout},
      {"HTTP_SHUTDOWN_GRACE", common::HttpShutdownGrace},
      {"HTTP_TRUSTED_PROXIES", common::HttpTrustedProxies},
      {"HTTP_MAX_CONNECTIONS", common::HttpMaxConnections},
      {"HTTP_MAX_BODY_BYTES", common::HttpMaxBodyBytes},
      {"WORKER_QUEUE_LIMIT", common::WorkerQueueLimit},
      {"BCRYPT_CONCURRENCY", common::BcryptConcurrency},
      {"BCRYPT_QUEUE_LIMIT", common::BcryptQueueLimit},
      {"LOGIN_MAX_FAILURES_PER_NAME", common::LoginMaxFailuresPerName},
      {"LOGIN_MAX_FAILURES_PER_ADDRESS", common::LoginMaxFailuresPerAddress},
      {"LOGIN_FAILURE_WINDOW", common::LoginFailureWindow},
      {"METRICS_LISTEN", common::MetricsListen},
      {"MAIN_PATH_PUBLIC", common::Path_public},
      {"TIMEZONE", common::Tz},
      {"MAIN_CLIENT_ORIGIN", common::Mainclientorigin},
      {"CORS_ALLOWED_ORIGINS", common::CorsOrigins},
      {"JWT_TIME_TO_LIVE", common::Jwttimetolive},
      {"JWT_SECRET", common::Jwtsecret, true},
      {"API_KEY_POINT", common::ApiKeyPoint, true},
      {"GCS_WHERE_FILE_STORED", common::WhereFileStored},
      {"NAME_BUCKET", common::Namebucket},
      {"GCS_DOMAIN_URL", common::DomainUrlGCS},
      {"S3_DOMAIN_URL", common::DomainUrlS3},
      {"GCS_SERVICE_ACCOUNT_FILE_PATH", common::PathSC},
      {"GCS_API_BASE", common::GcsApiBase},
      {"DO_ACCESS_KEY", common::DOAccessKey, true},
      {"DO_SECRET_KEY", common::DOSecretKey, true},
      {"DO_REGION", common::DORegion},
      {"DO_ENDPOINT", common::DOEndpoint},
      {"S3_FORCE_PATH_STYLE", common::S3ForcePathStyle},
  };
  std::string line;
  for (const Shown& s : shown) {
    line.append(" ").append(s.key).append("=");
    if (s.secret) {
      line += s.value.empty() ? "(empty)" : "(set)";
    } else {
      line += Display(s.value);
    }
  }
  return line;
}

// The values the server runs with after defaults and bounds were applied.
std::string InForce(const http::ServerOptions& options, bool trusted_proxies_valid) {
  std::string line = " listen=:" + Display(ListenPort(common::Mport));
  line += " database=" + DatabaseMode();
  const db::Config pool = model::PoolConfig();
  line += " db_tls=" + DatabaseTls();
  line += " db_statement_timeout=" + std::to_string(pool.statement_timeout.count()) + "s";
  line += " db_connect_timeout=" + std::to_string(pool.connect_timeout.count()) + "s";
  line += " db_min_idle=" + std::to_string(pool.min_idle);
  line += " db_max_opening=" + std::to_string(pool.max_opening);
  line += " zone=" + Display(ZoneName());
  line += " read_timeout=" + std::to_string(options.read_timeout.count()) + "s";
  line += " idle_timeout=" + std::to_string(options.idle_timeout.count()) + "s";
  line += " shutdown_grace=" + std::to_string(options.shutdown_grace.count()) + "s";
  line += " trusted_proxies=" +
          (trusted_proxies_valid ? options.trusted_proxies.Describe() : std::string("(invalid)"));
  line += " io_threads=" + std::to_string(options.io_threads);
  line += " workers=" + std::to_string(options.worker_threads);
  const db::RetryPolicy retry = db::RetryPolicyFrom(common::TxRetries, common::TxRetryBackoff);
  line += " tx_retries=" + std::to_string(retry.retries);
  line += " tx_retry_backoff=" + std::to_string(retry.backoff.count()) + "ms";
  line += " worker_queue_limit=" + std::to_string(options.worker_queue_limit);
  line += " bcrypt_concurrency=" + std::to_string(options.cpu_threads);
  line += " bcrypt_queue_limit=" + std::to_string(options.cpu_queue_limit);
  line += " max_connections=" + std::to_string(options.max_connections);
  line += " max_body_bytes=" + std::to_string(options.max_body_bytes);
  const helpers::LoginLimits& login = helpers::LoginAttempts().limits();
  line += " login_failures_per_name=" + std::to_string(login.per_name);
  line += " login_failures_per_address=" + std::to_string(login.per_address);
  line += " login_failure_window=" + std::to_string(login.window.count()) + "s";
  line +=
      " metrics=" + (common::MetricsListen.empty() ? std::string("off") : common::MetricsListen);
  return line;
}

}  // namespace

std::string SettingsLine(const http::ServerOptions& options, bool trusted_proxies_valid) {
  return "settings:" + ReadSettings() + " | in force:" + InForce(options, trusted_proxies_valid);
}

}  // namespace app
