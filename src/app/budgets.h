#pragma once

#include <cstddef>

#include "helpers/login_throttle.h"
#include "http/server.h"

namespace app {

// The server's budgets from the settings (HTTP_MAX_CONNECTIONS, HTTP_MAX_BODY_BYTES,
// WORKER_QUEUE_LIMIT, BCRYPT_CONCURRENCY, BCRYPT_QUEUE_LIMIT), each at its default when unset
// or not a whole number in its range, and the envelope of the 503 answers; also sets the
// process's bcrypt concurrency and the login throttle's limits.
void ApplyBudgets(http::ServerOptions& options);

// LOGIN_MAX_FAILURES_PER_NAME, LOGIN_MAX_FAILURES_PER_ADDRESS and LOGIN_FAILURE_WINDOW, each at
// its default when unset or out of range.
helpers::LoginLimits LoginLimitsFromSettings();

// The descriptors the process may open, less the database pool's and a margin for the
// listener, logs, files and the libraries' own.
std::size_t DefaultMaxConnections(std::size_t open_file_limit, std::size_t pool_size);

}  // namespace app
