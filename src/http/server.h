#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "http/client_address.h"
#include "http/router.h"

namespace http {

struct ServerOptions {
  std::size_t io_threads = 2;
  // Sized to the database pool: each worker holds at most one connection at a time.
  std::size_t worker_threads = 50;
  // Blocking requests that may wait for a worker; one more is answered 503 at once.
  std::size_t worker_queue_limit = 1024;
  // Threads and waiting room of the routes that run on the hash threads (Runs::kHashThreads), kept
  // apart from the workers; one more request than the room holds is answered 503 at once.
  std::size_t cpu_threads = 2;
  std::size_t cpu_queue_limit = 64;
  // Connections open at once; one more is closed as soon as it is accepted.
  std::size_t max_connections = 1024;
  // Request body bytes being read or held at once over all connections; a request whose
  // body would pass it is answered 503 without its body being read.
  std::size_t max_body_bytes = std::size_t{256} << 20;
  // Writes the answer to a request refused for want of capacity; the server adds
  // Retry-After. Unset: 503 in plain text.
  HandlerFunc busy{};
  std::size_t header_limit = 16 * 1024;
  // Time allowed to receive a request's header and body once its first byte arrived.
  std::chrono::seconds read_timeout{30};
  // An idle keep-alive connection is closed after this long.
  std::chrono::seconds idle_timeout{75};
  // On SIGTERM/SIGINT, requests in flight get this long to finish.
  std::chrono::seconds shutdown_grace{10};
  // Whether SIGINT and SIGTERM stop the server (tests stop it with Server::Stop).
  bool handle_signals = true;
  // Peers whose X-Forwarded-For names the client (ClientAddress); default the loopback.
  TrustedProxies trusted_proxies{};
};

struct ServerState;

// The listener and its connections. Listen, then Run on one thread; Stop from any.
class Server {
 public:
  Server(const Router& router, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds all interfaces at `port`, the text as configured ("0" picks a free port). A
  // text that is not a port number or a known service name fails.
  common::Status Listen(const std::string& port);
  // The bound port, after a successful Listen.
  unsigned short port() const;
  // Serves until Stop() or a handled signal, then lets requests in flight finish for up
  // to shutdown_grace. Returns true once all have finished; false when some were still
  // running at the end of the grace period: their handlers are left running, and
  // destroying the server waits for them.
  bool Run();
  // Asks Run to wind down; safe from any thread, also before Run.
  void Stop();

 private:
  std::unique_ptr<ServerState> state_;
};

// Listens on all interfaces at `port` (the text as configured) and serves until a signal
// asks it to stop (then returns ok) or listening fails (then returns the error). When
// requests are still running at the end of the grace period it ends the process with
// status 0 instead of waiting for them. `stopped` runs once every request has finished,
// while the event loops still exist: database connections whose sockets the loops watch
// must be closed there.
common::Status Serve(const Router& router, const std::string& port, const ServerOptions& options,
                     const std::function<void()>& stopped = {});

}  // namespace http
