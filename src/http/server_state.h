#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "http/router.h"
#include "http/server.h"

namespace http {

class Session;

// What the listener and every connection share. Member order matters: the registry
// outlives the io_context, whose destruction may release the last connections, and the
// worker pool is joined before the io_context goes.
struct ServerState {
  ServerState(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        workers(options.worker_threads == 0 ? 1 : options.worker_threads) {}

  void Register(Session* session, std::weak_ptr<Session> weak) {
    std::lock_guard lock(mu);
    sessions.emplace(session, std::move(weak));
  }
  void Unregister(Session* session) {
    std::lock_guard lock(mu);
    sessions.erase(session);
  }
  std::size_t SessionCount() {
    std::lock_guard lock(mu);
    return sessions.size();
  }

  const Router& router;
  const ServerOptions options;
  std::atomic<bool> stopping{false};
  // Set when the shutdown grace period ran out with connections still open.
  std::atomic<bool> grace_expired{false};
  std::mutex mu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;

  boost::asio::io_context ioc;
  // The acceptor, the signal set and the timers are used only on this strand: the accept
  // loop and shutdown run on whichever I/O threads the io_context picks.
  boost::asio::strand<boost::asio::io_context::executor_type> listener{
      boost::asio::make_strand(ioc)};
  boost::asio::thread_pool workers;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::signal_set> signals;
  std::optional<boost::asio::steady_timer> grace_timer;
  std::optional<boost::asio::steady_timer> accept_retry;
};

}  // namespace http
