#include "app/budgets.h"

#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/settings.h"
#include "db/db.h"
#include "helpers/login_throttle.h"
#include "json/writer.h"
#include "responses/responses.h"
#include "secret/bcrypt.h"

namespace app {

namespace {

constexpr std::size_t kDescriptorMargin = 64;
constexpr std::size_t kMinConnections = 16;
// Four waiting requests per worker: a request that finds room starts within about four
// handler times (measured: see docs/reliability.md, "Budgets and overload").
constexpr std::size_t kQueuedPerWorker = 4;
// At cost 10 a core checks about 18 passwords a second: this many waiting logins per
// running hash are answered within about two seconds.
constexpr std::size_t kLoginsPerHash = 32;

// A number setting parsed at load, or the default worked out here when it was not given.
std::size_t CountOr(const std::optional<long long>& setting, std::size_t fallback) {
  return setting ? static_cast<std::size_t>(*setting) : fallback;
}

// The answer to a request the server has no room for now, in the error envelope but with
// its own status (the envelope's error answers are otherwise 400); the server adds
// Retry-After.
void Busy(http::Context& c) {
  responses::WriteEnvelope(c, 503,
                           responses::EncodeEnvelope(503, "Error", "Service Unavailable", false,
                                                     json::kEmptyList, nullptr));
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

std::size_t DefaultMaxConnections(std::size_t open_file_limit, std::size_t pool_size) {
  const std::size_t reserved = pool_size + kDescriptorMargin;
  if (open_file_limit < reserved + kMinConnections) return kMinConnections;
  return open_file_limit - reserved;
}

void ApplyBudgets(http::ServerOptions& options) {
  options.max_connections = CountOr(common::HttpMaxConnectionsCount,
                                    DefaultMaxConnections(OpenFileLimit(), db::Config{}.max_open));
  options.max_body_bytes = static_cast<std::size_t>(common::HttpMaxBodyByteCount);
  options.worker_queue_limit =
      CountOr(common::WorkerQueueLimitCount, kQueuedPerWorker * options.worker_threads);
  const std::size_t hashes =
      CountOr(common::BcryptConcurrencyCount, secret::DefaultBcryptConcurrency());
  secret::SetBcryptConcurrency(hashes);
  options.cpu_threads = hashes;
  options.cpu_queue_limit = CountOr(common::BcryptQueueLimitCount, kLoginsPerHash * hashes);
  options.busy = Busy;
  helpers::SetLoginLimits(LoginLimitsFromSettings());
}

helpers::LoginLimits LoginLimitsFromSettings() {
  helpers::LoginLimits limits;
  limits.per_name = static_cast<std::size_t>(common::LoginMaxFailuresPerNameCount);
  limits.per_address = static_cast<std::size_t>(common::LoginMaxFailuresPerAddressCount);
  limits.window = std::chrono::seconds(common::LoginFailureWindowSeconds);
  return limits;
}

}  // namespace app
