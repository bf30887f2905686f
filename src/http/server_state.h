#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "http/body_budget.h"
#include "http/load.h"
#include "http/router.h"
#include "http/server.h"
#include "http/work_queue.h"

namespace http {

class Session;

// What the listener and every connection share. Member order matters: the registry
// outlives the io_context, whose destruction may release the last connections, and the
// worker pools are joined before the io_context goes.
struct ServerState {
  ServerState(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        loops(MakeLoops(options.io_threads)),
        body_budget(options.max_body_bytes),
        workers(options.worker_threads, options.worker_queue_limit, Load().blocking_waiting),
        cpu_work(options.cpu_threads, options.cpu_queue_limit, Load().cpu_waiting) {
    for (auto& loop : loops) keep_running.push_back(boost::asio::make_work_guard(*loop));
  }

  static std::vector<std::unique_ptr<boost::asio::io_context>> MakeLoops(std::size_t n) {
    std::vector<std::unique_ptr<boost::asio::io_context>> out;
    // Concurrency hint 1: each loop is run by exactly one thread.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, n); ++i) {
      out.push_back(std::make_unique<boost::asio::io_context>(1));
    }
    return out;
  }

  void Register(Session* session, std::weak_ptr<Session> weak) {
    std::lock_guard lock(mu);
    sessions.emplace(session, std::move(weak));
    ++Load().open_connections;
  }
  void Unregister(Session* session) {
    std::lock_guard lock(mu);
    if (sessions.erase(session) > 0) --Load().open_connections;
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

  // One event loop per I/O thread. A connection stays on the loop it was accepted onto, so
  // its handlers never move between threads and no loop is handed from thread to thread.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  // Keeps the loops without connections running until shutdown has finished.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_running;
  // The acceptor, the signal set, the timers and next_loop are used only on the first loop.
  boost::asio::io_context::executor_type listener{loops.front()->get_executor()};
  std::size_t next_loop = 0;
  BodyBudget body_budget;
  WorkQueue workers;
  WorkQueue cpu_work;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::optional<boost::asio::signal_set> signals;
  std::optional<boost::asio::steady_timer> grace_timer;
  std::optional<boost::asio::steady_timer> accept_retry;
};

}  // namespace http
