#include "db/db.h"

#include <vector>

#include "db/handle.h"
#include "db/mysql/connection.h"
#include "db/pool.h"
#include "db/pool_metrics.h"
#include "db/postgres/connection.h"

namespace db {

common::Result<std::shared_ptr<DB>> DB::Open(const Config& config) {
  Connector connect = [config]() {
    return config.dialect == Dialect::kPostgres ? postgres::Connect(config)
                                                : mysql::Connect(config);
  };
  PoolLimits limits;
  limits.max_open = config.max_open;
  limits.max_idle = config.max_idle;
  limits.max_lifetime = config.max_lifetime;
  limits.min_idle = config.min_idle;
  limits.max_opening = config.max_opening;
  // A caller in line for a connection waits on the database as much as one waiting for an
  // answer: while the database stalls, the openers stall too, and the line must not hold a
  // request beyond the limit that every other wait keeps.
  limits.wait_timeout = config.statement_timeout;
  auto pool = Pool::Create(limits, std::move(connect));
  WatchPool(pool);
  // The first connection is opened and checked now, so a refused login or an unreachable
  // server fails at start-up rather than at the first request; the floor of idle
  // connections is open before the first request too.
  {
    std::vector<Lease> held;
    do {
      auto lease = pool->Acquire(common::RequestContext::Background());
      if (!lease.ok()) return lease.error();
      if (held.empty()) {
        if (auto pinged = (*lease)->Ping(); !pinged.ok()) return pinged.error();
      }
      held.push_back(std::move(lease).value());
    } while (held.size() < config.min_idle && held.size() < config.max_open);
  }
  // A transaction pooler is not asked to carry a pipeline (see SharesReads); MariaDB's
  // client has no pipeline.
  const bool share = config.dialect == Dialect::kPostgres && !config.transaction_pooler;
  return std::shared_ptr<DB>(std::make_shared<PooledDB>(std::move(pool),
                                                        Session{config.dialect, config.debug_log},
                                                        share ? config.shared_read_depth : 0));
}

}  // namespace db
