/*
 * Holds the process-wide load counters and registers readers for four of their figures with the
 * metrics. The readers capture nothing and load the atomics when called, so registration copies no
 * values.
 */
#include "http/load.h"

#include <mutex>

#include "metrics/metrics.h"

namespace http {

LoadCounters& Load() {
  // Built on the first call, and safely so from several threads at once.
  static LoadCounters counters;
  return counters;
}

void ExposeLoadMetrics() {
  static std::once_flag once;
  // Later calls do nothing, so no reader is registered twice.
  std::call_once(once, [] {
    using metrics::Type;
    metrics::AddReader("tallirow_http_connections_open", Type::kGauge, "API connections open now.",
                       {}, [] { return OpenConnections(); });
    constexpr auto kRefused = "tallirow_http_connections_refused_total";
    constexpr auto kRefusedHelp =
        "Connections closed at once for the connection budget (budget) and requests answered 503 "
        "for a full queue or body budget (overload).";
    // Both refusal series share a name and help text; the reason label tells them apart.
    metrics::AddReader(kRefused, Type::kCounter, kRefusedHelp, {{"reason", "budget"}},
                       [] { return RefusedConnections(); });
    metrics::AddReader(kRefused, Type::kCounter, kRefusedHelp, {{"reason", "overload"}},
                       [] { return BusyAnswers(); });
    metrics::AddReader("tallirow_blocking_queue_length", Type::kGauge,
                       "Blocking requests waiting for a worker thread.", {},
                       [] { return BlockingQueueLength(); });
  });
}

}  // namespace http
