#include "app/budgets.h"

#include <sys/resource.h>

#include <algorithm>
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

// A whole number from `min` to `max`, else `fallback`.
std::size_t CountOr(const std::string& text, std::size_t fallback, std::size_t min,
                    std::size_t max) {
  return static_cast<std::size_t>(common::WholeNumberOr(text, static_cast<long long>(min),
                                                        static_cast<long long>(max),
                                                        static_cast<long long>(fallback)));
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
  constexpr std::size_t kMany = std::size_t{1} << 40;
  options.max_connections =
      CountOr(common::HttpMaxConnections,
              DefaultMaxConnections(OpenFileLimit(), db::Config{}.max_open), 1, kMany);
  options.max_body_bytes = CountOr(common::HttpMaxBodyBytes, options.max_body_bytes, 1, kMany);
  options.worker_queue_limit =
      CountOr(common::WorkerQueueLimit, kQueuedPerWorker * options.worker_threads, 1, kMany);
  const std::size_t hashes =
      CountOr(common::BcryptConcurrency, secret::DefaultBcryptConcurrency(), 1, 1024);
  secret::SetBcryptConcurrency(hashes);
  options.cpu_threads = hashes;
  options.cpu_queue_limit = CountOr(common::BcryptQueueLimit, kLoginsPerHash * hashes, 1, kMany);
  options.busy = Busy;
  helpers::SetLoginLimits(LoginLimitsFromSettings());
}

helpers::LoginLimits LoginLimitsFromSettings() {
  constexpr std::size_t kManyFailures = 1'000'000'000;
  constexpr long long kWeek = 7 * 24 * 3600;
  helpers::LoginLimits limits;
  limits.per_name = CountOr(common::LoginMaxFailuresPerName, limits.per_name, 0, kManyFailures);
  limits.per_address =
      CountOr(common::LoginMaxFailuresPerAddress, limits.per_address, 0, kManyFailures);
  limits.window = std::chrono::seconds(
      common::WholeNumberOr(common::LoginFailureWindow, 0, kWeek, limits.window.count()));
  return limits;
}

}  // namespace app
