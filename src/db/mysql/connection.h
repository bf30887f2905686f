#pragma once

#include <memory>

#include "common/result.h"
#include "db/conn.h"
#include "db/db.h"

namespace db::mysql {

// Opens one MariaDB Connector/C connection: over TCP to host:port with config.tls (session
// time zone +00:00, date-times as UTC), or over the Unix socket config.unix_socket without
// TLS (date-times as the host's local time). Character set utf8mb4 either way.
common::Result<std::unique_ptr<Conn>> Connect(const Config& config);

}  // namespace db::mysql
