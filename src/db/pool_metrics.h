#pragma once

#include <memory>

#include "db/pool.h"

namespace db {

// The pool whose gauges a scrape reports (the latest one made: the process has one).
void WatchPool(const std::shared_ptr<Pool>& pool);
// Lists the pool's gauges in the metrics, read at each scrape (zero while no pool is watched).
// Idempotent; called when the metrics listener starts.
void ExposePoolMetrics();

}  // namespace db
