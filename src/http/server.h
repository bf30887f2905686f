#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/result.h"
#include "http/router.h"

namespace http {

struct ServerOptions {
  std::size_t io_threads = 2;
  // Sized to the database pool: each worker holds at most one connection at a time.
  std::size_t worker_threads = 50;
  std::size_t header_limit = 16 * 1024;
  // Time allowed to receive a request's header and body once its first byte arrived.
  std::chrono::seconds read_timeout{30};
  // An idle keep-alive connection is closed after this long.
  std::chrono::seconds idle_timeout{75};
  // On SIGTERM/SIGINT, requests in flight get this long to finish.
  std::chrono::seconds shutdown_grace{10};
};

// Listens on all interfaces at `port` (the text as configured) and serves until a signal
// asks it to stop (then returns ok) or listening fails (then returns the error).
common::Status Serve(const Router& router, const std::string& port, const ServerOptions& options);

}  // namespace http
