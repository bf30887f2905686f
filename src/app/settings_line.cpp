#include "app/settings_line.h"

#include <date/tz.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/start_app.h"
#include "common/settings.h"
#include "common/text.h"
#include "db/db.h"
#include "helpers/login_throttle.h"
#include "model/lone_write.h"
#include "model/model.h"

namespace app {

namespace {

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

// A setting as read from the environment, a secret only as set or empty.
std::string Shown(const common::Setting& s) {
  if (s.flag) return *s.flag ? "true" : "false";
  if (s.secret) return s.text->empty() ? "(empty)" : "(set)";
  return Display(*s.text);
}

// Every setting as read from the environment, in the table's order.
std::string ReadSettings() {
  std::string line;
  for (const common::Setting& s : common::Settings()) {
    line.append(" ").append(s.key).append("=").append(Shown(s));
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
  const db::RetryPolicy retry = model::TxRetryPolicy();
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
