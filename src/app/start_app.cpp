/*
 * Runs the process from its settings to its exit. StartApp turns the common settings into server
 * options, logs them, then brings up metrics, database, storage client and router in that order
 * before http::Serve takes over. The connections are left in process-wide places (the model server
 * and the controller's storage globals), not passed along. A step that fails goes to LogFatal,
 * which does not return, so the code after each check can use the result directly.
 */
#include "app/start_app.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/budgets.h"
#include "app/settings_line.h"
#include "common/logger.h"
#include "common/settings.h"
#include "common/stdout_lines.h"
#include "common/text.h"
#include "controller/storage.h"
#include "db/pool_metrics.h"
#include "helpers/tokens.h"
#include "http/load.h"
#include "http/request_log.h"
#include "http/server.h"
#include "metrics/listener.h"
#include "metrics/metrics.h"
#include "model/model.h"
#include "secret/bcrypt.h"

namespace app {

namespace {

// Db_port_connect picks the way in: "true" for TCP, "false" for the Unix socket. Both then go
// through the same session check.
void ConnectDatabase() {
  auto& server = model::ModelServer();
  if (common::Db_port_connect == "true") {
    auto db =
        server.Initialize(common::Dbdriver, common::Username, common::Password, common::Db_port,
                          common::Host, common::Database, common::Dbdebugbool);
    if (!db.ok()) common::LogFatal("Error connecting to the database: " + db.error().message);
  } else if (common::Db_port_connect == "false") {
    auto db = server.InitializeUnixSocket(common::Dbdriver, common::Username, common::Password,
                                          common::Database, common::Unixsocket);
    if (!db.ok()) common::LogFatal("Error connecting to the database: " + db.error().message);
  } else {
    // With neither value start-up goes on without a database, which the settings line shows as
    // "none".
    return;
  }
  if (auto checked = server.CheckPooledSessions(); !checked.ok()) {
    common::LogFatal("Error connecting to the database: " + checked.error().message);
  }
}

// WhereFileStored picks at most one client, which moves into its global; with a value other than
// "gcs" or "s3" both globals stay untouched.
void CreateStorageClient() {
  if (common::WhereFileStored == "gcs") {
    auto client = controller::InitializeGoogleStorage(common::Namebucket);
    if (!client.ok())
      common::LogFatal("Error connecting to google storage: " + client.error().message);
    controller::GlobalConnectGStorage = std::move(*client);
  } else if (common::WhereFileStored == "s3") {
    auto client = controller::InitializeS3DigitalOceanSpaces(common::Namebucket);
    if (!client.ok())
      common::LogFatal("Error connecting to s3 do space: " + client.error().message);
    controller::GlobalConnectS3 = std::move(*client);
  }
}

// Settings that make routes refuse are worth one clear line each at start-up.
void WarnAboutSettings() {
  if (common::ApiKeyPoint.empty()) {
    common::LogPrintln("warning: API_KEY_POINT is empty: every key-guarded route will refuse");
  }
  if (!helpers::TokensEnabled()) {
    common::LogPrintln("warning: JWT_SECRET is empty: no access token will be issued or accepted");
  }
  if (common::Loc == nullptr) {
    common::LogPrintln("warning: the time zone is not loaded: routes that stamp times will fail");
  }
}

// First thing at start-up, so that a fatal line can be read against what was configured.
// It goes to standard output with the request log: standard error is left to the fatal line.
void LogSettings(const http::ServerOptions& options, bool trusted_proxies_valid) {
  common::WriteStdout(common::FormatLogLine(SettingsLine(options, trusted_proxies_valid)));
}

// The metrics listener when METRICS_LISTEN names an address; a wrong one ends start-up.
std::unique_ptr<metrics::Listener> StartMetrics() {
  if (common::MetricsListen.empty()) return nullptr;
  auto listener = metrics::Listener::Start(common::MetricsListen);
  if (!listener.ok()) common::LogFatal(listener.error().message);
  http::ExposeLoadMetrics();
  db::ExposePoolMetrics();
  // The gauge is the sum of two queues: 3 logins waiting for a thread and 2 hashes waiting for a
  // turn read as 5.
  metrics::AddReader("tallirow_bcrypt_queue_length", metrics::Type::kGauge,
                     "Logins waiting for a password-hashing thread and hashes waiting for a turn.",
                     {}, [] { return http::CpuQueueLength() + secret::BcryptQueueLength(); });
  metrics::Enable();
  return std::move(listener).value();
}

}  // namespace

std::string ListenPort(const std::string& mport) {
  // all_of is true for an empty string, so an unset port counts as blank. Thus "", "  ", "0" and
  // "NULL" all give "2222", while "8080" comes back unchanged.
  const bool blank = std::all_of(mport.begin(), mport.end(),
                                 [](unsigned char ch) { return std::isspace(ch) != 0; });
  if (blank || mport == "0" || common::AsciiLower(mport) == "null") return "2222";
  return mport;
}

void StartApp() {
  http::ServerOptions options;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound: 0 gives 1
  // thread, 2 gives 2 and 16 gives 4.
  options.io_threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  options.read_timeout = std::chrono::seconds(common::HttpReadTimeoutSeconds);
  options.idle_timeout = std::chrono::seconds(common::HttpIdleTimeoutSeconds);
  options.shutdown_grace = std::chrono::seconds(common::HttpShutdownGraceSeconds);
  // Read once here; a wrong list ends start-up after the settings line that shows it.
  const auto trusted = http::TrustedProxies::Parse(common::HttpTrustedProxies);
  if (trusted.ok()) options.trusted_proxies = *trusted;
  // Has to come before LogSettings, which prints the options as they stand at that moment.
  ApplyBudgets(options);
  LogSettings(options, trusted.ok());
  if (!trusted.ok()) common::LogFatal(trusted.error().message);
  // Before the database: the pool's first connections are counted too.
  auto metrics_listener = StartMetrics();

  ConnectDatabase();
  CreateStorageClient();

  http::Router router;
  router.SetDebug(common::Servermode != "release");
  router.SetTiming(common::RequestTiming);
  BuildRouter(router);
  WarnAboutSettings();

  // The callback looks the database up only when it runs, and skips the close when none was
  // connected.
  const auto served = http::Serve(router, ListenPort(common::Mport), options, [] {
    if (auto& db = model::ModelServer().DB) db->Close();
  });
  if (!served.ok()) common::LogFatal(served.error().message);
  metrics_listener.reset();  // its thread reads what exit() destroys
  // Unlike LogFatal, which leaves through _Exit, this end runs static destructors.
  std::exit(0);
}

}  // namespace app
