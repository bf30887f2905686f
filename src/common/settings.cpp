#include "common/settings.h"

#include <date/tz.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>

#include "common/env_reader.h"

namespace common {
namespace {

// The system's reason for a failure, worded like "no such file or directory".
std::string Reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

using UniqueFile = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

struct Binding {
  const char* key;
  std::string* setting;
};

const std::array<Binding, 50>& Bindings() {
  static const std::array<Binding, 50> bindings{{
      {"SERVER_MODE", &Servermode},
      {"MAIN_DB_DRIVER", &Dbdriver},
      {"MAIN_DB_USER", &Username},
      {"MAIN_DB_PASSWORD", &Password},
      {"MAIN_DB_HOST", &Host},
      {"MAIN_DB_NAME", &Database},
      {"MAIN_DB_PORT", &Db_port},
      {"MAIN_DB_IS_PORT", &Db_port_connect},
      {"MAIN_INSTANCE_UNIX_SOCKET", &Unixsocket},
      {"MAIN_PORT", &Mport},
      {"MAIN_PATH_PUBLIC", &Path_public},
      {"TIMEZONE", &Tz},
      {"MAIN_CLIENT_ORIGIN", &Mainclientorigin},
      {"JWT_TIME_TO_LIVE", &Jwttimetolive},
      {"JWT_SECRET", &Jwtsecret},
      {"API_KEY_POINT", &ApiKeyPoint},
      {"GCS_WHERE_FILE_STORED", &WhereFileStored},
      {"NAME_BUCKET", &Namebucket},
      {"GCS_DOMAIN_URL", &DomainUrlGCS},
      {"S3_DOMAIN_URL", &DomainUrlS3},
      {"GCS_SERVICE_ACCOUNT_FILE_PATH", &PathSC},
      {"DO_ACCESS_KEY", &DOAccessKey},
      {"DO_SECRET_KEY", &DOSecretKey},
      {"DO_REGION", &DORegion},
      {"DO_ENDPOINT", &DOEndpoint},
      {"CORS_ALLOWED_ORIGINS", &CorsOrigins},
      {"CLOUD_SQL_SOCKET_DIR", &CloudSqlSocketDir},
      {"S3_FORCE_PATH_STYLE", &S3ForcePathStyle},
      {"GCS_API_BASE", &GcsApiBase},
      {"HTTP_READ_TIMEOUT", &HttpReadTimeout},
      {"HTTP_IDLE_TIMEOUT", &HttpIdleTimeout},
      {"HTTP_SHUTDOWN_GRACE", &HttpShutdownGrace},
      {"HTTP_TRUSTED_PROXIES", &HttpTrustedProxies},
      {"MAIN_DB_SSLMODE", &DbSslMode},
      {"MAIN_DB_SSLROOTCERT", &DbSslRootCert},
      {"MAIN_DB_STATEMENT_TIMEOUT", &DbStatementTimeout},
      {"MAIN_DB_CONNECT_TIMEOUT", &DbConnectTimeout},
      {"MAIN_DB_MIN_IDLE", &DbMinIdle},
      {"MAIN_DB_MAX_OPENING", &DbMaxOpening},
      {"MAIN_DB_TX_RETRIES", &TxRetries},
      {"MAIN_DB_TX_RETRY_BACKOFF_MS", &TxRetryBackoff},
      {"HTTP_MAX_CONNECTIONS", &HttpMaxConnections},
      {"HTTP_MAX_BODY_BYTES", &HttpMaxBodyBytes},
      {"WORKER_QUEUE_LIMIT", &WorkerQueueLimit},
      {"BCRYPT_CONCURRENCY", &BcryptConcurrency},
      {"BCRYPT_QUEUE_LIMIT", &BcryptQueueLimit},
      {"LOGIN_MAX_FAILURES_PER_NAME", &LoginMaxFailuresPerName},
      {"LOGIN_MAX_FAILURES_PER_ADDRESS", &LoginMaxFailuresPerAddress},
      {"LOGIN_FAILURE_WINDOW", &LoginFailureWindow},
      {"METRICS_LISTEN", &MetricsListen},
  }};
  return bindings;
}

void ResetSettings() {
  for (const Binding& b : Bindings()) b.setting->clear();
  Dbdebugbool = false;
  DbTransactionPooler = false;
  Loc = nullptr;
  Now = Time::Zero();
}

std::string GetEnv(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

bool ParseBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True";
}

// Reads the file's lines into the environment; the error text if reading failed.
std::optional<std::string> ExportEnvFile(const std::string& path) {
  UniqueFile file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return "open " + path + ": " + Reason(errno);
  EnvLineReader reader([&](char* buf, std::size_t cap) -> Result<std::size_t> {
    const std::size_t n = std::fread(buf, 1, cap, file.get());
    if (n == 0 && std::ferror(file.get())) return Error{"read " + path + ": " + Reason(errno)};
    return n;
  });
  while (const auto line = reader.Next()) {
    // The environment refuses some names (an empty one); such lines are dropped silently.
    if (const auto pair = SplitEnvLine(*line)) (void)SetEnv(pair->first, pair->second);
  }
  return reader.error();
}

// The zone TIMEZONE names, or the error text.
Result<const date::time_zone*> LoadZone(const std::string& name) {
  try {
    if (name.empty() || name == "UTC") return UTCZone();
    if (name == "Local") return LocalZone();
    // Only names inside the zone database: no absolute paths, no way out of it.
    if (name.front() == '/' || name.front() == '\\' || name.find("..") != std::string::npos) {
      return Error{"time: invalid location name"};
    }
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return Error{"unknown time zone " + name};
  }
}

}  // namespace

void LoadSettings(const std::string& path, std::ostream& out) {
  ResetSettings();
  if (const auto error = ExportEnvFile(path)) {
    out << *error << std::endl;
    return;
  }
  for (const Binding& b : Bindings()) *b.setting = GetEnv(b.key);
  Dbdebugbool = ParseBool(GetEnv("DB_DEBUG_MODE"));
  DbTransactionPooler = ParseBool(GetEnv("MAIN_DB_TRANSACTION_POOLER"));
  const Result<const date::time_zone*> zone = LoadZone(Tz);
  if (!zone.ok()) {
    out << zone.error().message << std::endl;
    return;
  }
  Loc = *zone;
  Now = Time::Current();
}

void InitFunction() { LoadSettings(".env", std::cout); }

long long WholeNumberOr(const std::string& text, long long low, long long high,
                        long long fallback) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return fallback;
  return value;
}

std::chrono::seconds SecondsOr(const std::string& text, std::chrono::seconds fallback) {
  return std::chrono::seconds(WholeNumberOr(text, 1, 86400, fallback.count()));
}

Result<Time> NowInLoc() {
  if (Loc == nullptr) return Error{"time zone is not configured"};
  return Time::Current();
}

}  // namespace common
