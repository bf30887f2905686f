#include "db/db.h"

#include "db/handle.h"
#include "db/mysql/connection.h"
#include "db/pool.h"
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
  auto pool = Pool::Create(limits, std::move(connect));
  // The first connection is opened and checked now, so a refused login or an unreachable
  // server fails at start-up rather than at the first request.
  {
    auto lease = pool->Acquire(common::RequestContext::Background());
    if (!lease.ok()) return lease.error();
    if (auto pinged = (*lease)->Ping(); !pinged.ok()) return pinged.error();
  }
  return std::shared_ptr<DB>(
      std::make_shared<PooledDB>(std::move(pool), Session{config.dialect, config.debug_log}));
}

}  // namespace db
