#pragma once

#include <memory>

#include "common/result.h"
#include "db/conn.h"
#include "db/db.h"

namespace db::postgres {

// Opens one libpq connection: TCP to host:port with config.tls, or the socket directory
// config.unix_socket without TLS. The session time zone is config.pg_time_zone when set,
// except behind a transaction pooler, where the connection carries no session settings.
common::Result<std::unique_ptr<Conn>> Connect(const Config& config);

}  // namespace db::postgres
