/*
 * Publishes the gauges of one watched pool, held by a weak reference so that watching does not
 * keep it alive. WatchPool replaces that reference and the gauge callbacks read it back, both
 * under one mutex. The callbacks look it up at each call, so the pool may be set before or after
 * the gauges are listed.
 */
#include "db/pool_metrics.h"

#include <mutex>

#include "metrics/metrics.h"

namespace db {
namespace {

struct Watched {
  std::mutex mu;
  std::weak_ptr<Pool> pool;
};

Watched& TheWatched() {
  static Watched watched;
  return watched;
}

// Counts and the limit of the watched pool, or zeros without one.
std::pair<PoolCounts, std::size_t> Read() {
  Watched& w = TheWatched();
  std::lock_guard lock(w.mu);
  if (const auto pool = w.pool.lock()) return {pool->counts(), pool->max_open()};
  return {};
}

}  // namespace

void WatchPool(const std::shared_ptr<Pool>& pool) {
  Watched& w = TheWatched();
  std::lock_guard lock(w.mu);
  w.pool = pool;
}

void ExposePoolMetrics() {
  static std::once_flag once;
  std::call_once(once, [] {
    using metrics::Type;
    constexpr auto kConnections = "tallirow_db_pool_connections";
    constexpr auto kHelp = "Open database connections of the pool, idle or in use.";
    metrics::AddReader(kConnections, Type::kGauge, kHelp, {{"state", "idle"}},
                       [] { return Read().first.idle; });
    metrics::AddReader(kConnections, Type::kGauge, kHelp, {{"state", "in_use"}}, [] {
      const PoolCounts c = Read().first;
      // Connections still being opened count as open too: 10 open, 3 idle and 2 opening leave 5.
      return c.open - c.idle - c.opening;
    });
    metrics::AddReader("tallirow_db_pool_max_open", Type::kGauge,
                       "Most database connections the pool opens.", {},
                       [] { return Read().second; });
  });
}

}  // namespace db
