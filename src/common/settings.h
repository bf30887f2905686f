#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "common/result.h"
#include "common/time.h"

namespace date {
class time_zone;
}

// Process-wide settings, named after their environment keys. Written once by InitFunction
// before anything else runs; read-only afterwards, so readers need no lock.
namespace common {

inline std::string Servermode;        // SERVER_MODE
inline bool Dbdebugbool = false;      // DB_DEBUG_MODE
inline std::string Dbdriver;          // MAIN_DB_DRIVER
inline std::string Username;          // MAIN_DB_USER
inline std::string Password;          // MAIN_DB_PASSWORD
inline std::string Host;              // MAIN_DB_HOST
inline std::string Database;          // MAIN_DB_NAME
inline std::string Db_port;           // MAIN_DB_PORT
inline std::string Db_port_connect;   // MAIN_DB_IS_PORT
inline std::string Unixsocket;        // MAIN_INSTANCE_UNIX_SOCKET
inline std::string Mport;             // MAIN_PORT
inline std::string Path_public;       // MAIN_PATH_PUBLIC
inline std::string Tz;                // TIMEZONE
inline std::string Mainclientorigin;  // MAIN_CLIENT_ORIGIN
inline std::string Jwttimetolive;     // JWT_TIME_TO_LIVE
inline std::string Jwtsecret;         // JWT_SECRET
inline std::string ApiKeyPoint;       // API_KEY_POINT
inline std::string WhereFileStored;   // GCS_WHERE_FILE_STORED
inline std::string Namebucket;        // NAME_BUCKET
inline std::string DomainUrlGCS;      // GCS_DOMAIN_URL
inline std::string DomainUrlS3;       // S3_DOMAIN_URL
inline std::string PathSC;            // GCS_SERVICE_ACCOUNT_FILE_PATH
inline std::string DOAccessKey;       // DO_ACCESS_KEY
inline std::string DOSecretKey;       // DO_SECRET_KEY
inline std::string DORegion;          // DO_REGION
inline std::string DOEndpoint;        // DO_ENDPOINT

// Operational keys of this implementation (documented in .env.example); read from the
// environment like the rest, empty when unset.
inline std::string CorsOrigins;         // CORS_ALLOWED_ORIGINS: comma-separated allow-list
inline std::string CloudSqlSocketDir;   // CLOUD_SQL_SOCKET_DIR: default /cloudsql
inline std::string S3ForcePathStyle;    // S3_FORCE_PATH_STYLE: "true" for test endpoints
inline std::string GcsApiBase;          // GCS_API_BASE: Cloud Storage endpoint override
inline std::string HttpReadTimeout;     // HTTP_READ_TIMEOUT: seconds for a request to arrive
inline std::string HttpIdleTimeout;     // HTTP_IDLE_TIMEOUT: seconds an idle connection stays
inline std::string HttpShutdownGrace;   // HTTP_SHUTDOWN_GRACE: seconds to finish on SIGTERM
inline std::string HttpTrustedProxies;  // HTTP_TRUSTED_PROXIES: peers whose X-Forwarded-For counts
inline std::string DbSslMode;           // MAIN_DB_SSLMODE: TLS to the database over TCP
inline std::string DbSslRootCert;       // MAIN_DB_SSLROOTCERT: the CA file that verifies it
inline std::string DbStatementTimeout;  // MAIN_DB_STATEMENT_TIMEOUT: seconds for an answer
inline std::string DbConnectTimeout;    // MAIN_DB_CONNECT_TIMEOUT: seconds to connect
inline std::string TxRetries;           // MAIN_DB_TX_RETRIES: runs of a conflicted transaction
inline std::string TxRetryBackoff;      // MAIN_DB_TX_RETRY_BACKOFF_MS: longest first wait

// The database pool's keys: PostgreSQL behind a transaction-mode pooler
// (MAIN_DB_TRANSACTION_POOLER), connections kept open from start (MAIN_DB_MIN_IDLE) and
// connections opened at once (MAIN_DB_MAX_OPENING).
inline bool DbTransactionPooler = false;
inline std::string DbMinIdle;
inline std::string DbMaxOpening;
inline std::string HttpMaxConnections;  // HTTP_MAX_CONNECTIONS: connections open at once
inline std::string HttpMaxBodyBytes;    // HTTP_MAX_BODY_BYTES: request body bytes held at once
inline std::string WorkerQueueLimit;    // WORKER_QUEUE_LIMIT: blocking requests left waiting
inline std::string BcryptConcurrency;   // BCRYPT_CONCURRENCY: password hashes run at once
inline std::string BcryptQueueLimit;    // BCRYPT_QUEUE_LIMIT: logins left waiting for a hash
// Failed-login throttling: LOGIN_MAX_FAILURES_PER_NAME, LOGIN_MAX_FAILURES_PER_ADDRESS and
// LOGIN_FAILURE_WINDOW (seconds the failures are counted).
inline std::string LoginMaxFailuresPerName;
inline std::string LoginMaxFailuresPerAddress;
inline std::string LoginFailureWindow;
inline std::string MetricsListen;  // METRICS_LISTEN: host:port of /metrics; empty: off

// The configured zone; null until InitFunction loaded it (unknown zone, missing .env).
inline const date::time_zone* Loc = nullptr;
// The start-up moment in Loc; the zero time when Loc could not be set.
inline Time Now = Time::Zero();

// Loads ".env" from the working directory into the environment and fills the settings.
// Its own errors go to standard output as one line each; it never ends the process.
void InitFunction();

// InitFunction's work on any file, writing its error lines to `out`. Resets every setting,
// Loc and Now first, so it can run more than once (tests).
void LoadSettings(const std::string& path, std::ostream& out);

// A time-out setting: a whole number of seconds from 1 to a day, else `fallback` (a day
// keeps every deadline far from the clock's range).
std::chrono::seconds SecondsOr(const std::string& text, std::chrono::seconds fallback);
// A numeric setting's value: a whole decimal number from `low` to `high`, else `fallback`.
long long WholeNumberOr(const std::string& text, long long low, long long high, long long fallback);

// The current instant, for stamping in Loc; fails while Loc is unset (the loader stopped
// early), so that a request can fail instead of stamping a time in no zone.
Result<Time> NowInLoc();

}  // namespace common
