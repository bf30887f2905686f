#include "http/server.h"

#include <netdb.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/shutdown.h"
#include "common/stdout_lines.h"
#include "http/load.h"
#include "http/request_log.h"
#include "http/server_state.h"
#include "http/session.h"
#include "loop/blocking.h"

namespace http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kShutdownPoll = std::chrono::milliseconds(20);
// How long closing the idle connections may take once the grace period is over.
constexpr auto kIdleClosing = std::chrono::milliseconds(200);

// A decimal port, or a service name as /etc/services knows it.
common::Result<unsigned short> ResolvePort(const std::string& port) {
  const std::string prefix = "listen tcp :" + port + ": ";
  if (!port.empty() &&
      std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    if (port.size() > 5 || std::stoul(port) > 65535) {
      return common::Error{prefix + "invalid port"};
    }
    return static_cast<unsigned short>(std::stoul(port));
  }
  servent entry{};
  servent* found = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) {
    return common::Error{prefix + "lookup tcp/" + port + ": unknown port"};
  }
  return static_cast<unsigned short>(ntohs(static_cast<uint16_t>(found->s_port)));
}

void Accept(ServerState& state);

void RetryAccept(ServerState& state) {
  state.accept_retry.emplace(state.listener, std::chrono::milliseconds(100));
  state.accept_retry->async_wait([&state](boost::system::error_code ec) {
    if (!ec && !state.stopping) Accept(state);
  });
}

// Beyond the connection budget a connection is closed at once: holding it open unserved
// would only spend a descriptor that the connections being served may need.
void AdmitConnection(ServerState& state, tcp::socket socket) {
  if (state.SessionCount() >= state.options.max_connections) {
    ++Load().refused_connections;
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  std::make_shared<Session>(std::move(socket), state)->Start();
}

boost::asio::io_context& NextLoop(ServerState& state) {
  auto& loop = *state.loops[state.next_loop];
  state.next_loop = (state.next_loop + 1) % state.loops.size();
  return loop;
}

void Accept(ServerState& state) {
  state.acceptor->async_accept(NextLoop(state).get_executor(),
                               [&state](boost::system::error_code ec, tcp::socket socket) {
                                 if (ec == asio::error::operation_aborted) return;
                                 if (ec) {
                                   if (state.stopping) return;
                                   // Out of descriptors and the like: pause instead of spinning.
                                   common::LogPrintln("accept: " + ec.message());
                                   return RetryAccept(state);
                                 }
                                 // Accepted as the shutdown began: the peer may have sent its
                                 // request already, so it is served like any other.
                                 AdmitConnection(state, std::move(socket));
                                 if (!state.stopping) Accept(state);
                               });
}

// New connections are refused from here on, so that a proxy tries another instance. Those
// the kernel has already completed are taken off the backlog and served first: closing the
// listener would reset them, and a proxy that had sent a POST on one would not resend it.
void StopListening(ServerState& state) {
  boost::system::error_code ec;
  state.acceptor->cancel(ec);
  state.acceptor->non_blocking(true, ec);
  while (!ec) {
    tcp::socket socket = state.acceptor->accept(NextLoop(state).get_executor(), ec);
    if (!ec) AdmitConnection(state, std::move(socket));
  }
  state.acceptor->close(ec);
}

void CloseIdleSessions(ServerState& state) {
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(state.mu);
    for (auto& [raw, weak] : state.sessions) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) {
    asio::post(s->executor(), [s] { s->CloseIfIdle(); });
  }
}

// Polls until every connection has closed. When the grace period is over, the connections
// still waiting for a request are closed (a proxy that keeps its idle connections for less
// than the grace has closed its own by then); requests still under way are abandoned.
void WaitForSessions(ServerState& state, std::chrono::steady_clock::time_point deadline,
                     bool idle_closed) {
  if (state.SessionCount() == 0) {
    // The loops return once their last handlers have run.
    for (auto& guard : state.keep_running) guard.reset();
    return;
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    if (!idle_closed) {
      CloseIdleSessions(state);
      deadline = std::chrono::steady_clock::now() + kIdleClosing;
      idle_closed = true;
    } else {
      common::ShutdownBegun = true;
      state.grace_expired = true;
      for (auto& loop : state.loops) loop->stop();
      return;
    }
  }
  state.grace_timer.emplace(state.listener, kShutdownPoll);
  state.grace_timer->async_wait([&state, deadline, idle_closed](boost::system::error_code) {
    WaitForSessions(state, deadline, idle_closed);
  });
}

void BeginShutdown(ServerState& state) {
  if (state.stopping.exchange(true)) return;
  boost::system::error_code ignored;
  if (state.acceptor) StopListening(state);
  if (state.signals) state.signals->cancel(ignored);
  if (state.accept_retry) state.accept_retry->cancel();
  WaitForSessions(state, std::chrono::steady_clock::now() + state.options.shutdown_grace, false);
}

}  // namespace

Server::Server(const Router& router, ServerOptions options)
    : state_(std::make_unique<ServerState>(router, std::move(options))) {}

Server::~Server() = default;

common::Status Server::Listen(const std::string& port) {
  auto number = ResolvePort(port);
  if (!number.ok()) return number.error();
  boost::system::error_code ec;
  tcp::acceptor acceptor(state_->listener);
  acceptor.open(tcp::v6(), ec);
  if (!ec) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(tcp::endpoint(tcp::v6(), *number), ec);
  }
  if (ec) {
    // No IPv6 on this host: IPv4 alone.
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ec.clear();
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(tcp::v4(), *number), ec);
  }
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return common::Error{"listen tcp :" + port + ": bind: " + ec.message()};
  state_->acceptor.emplace(std::move(acceptor));
  if (state_->router.debug())
    common::WriteStdoutLine("[DEBUG] Listening and serving HTTP on :" + port);
  return common::Ok();
}

unsigned short Server::port() const {
  boost::system::error_code ec;
  return state_->acceptor ? state_->acceptor->local_endpoint(ec).port() : 0;
}

bool Server::Run() {
  ServerState& state = *state_;
  if (state.options.handle_signals) {
    state.signals.emplace(state.listener, SIGINT, SIGTERM);
    state.signals->async_wait([&state](boost::system::error_code ec, int) {
      if (!ec) BeginShutdown(state);
    });
  }
  if (state.acceptor && !state.stopping) Accept(state);
  std::vector<std::thread> threads;
  const auto run_loop = [](boost::asio::io_context& loop) {
    loop::SetEventLoopThread(true);
    loop.run();
    loop::SetEventLoopThread(false);
  };
  for (std::size_t i = 1; i < state.loops.size(); ++i) {
    threads.emplace_back([&loop = *state.loops[i], run_loop] { run_loop(loop); });
  }
  run_loop(*state.loops.front());
  for (auto& t : threads) t.join();
  // A handler still running now waits on something outside the process (a database lock,
  // say); joining it could take forever.
  if (state.grace_expired) return false;
  state.workers.Join();
  state.cpu_work.Join();
  return true;
}

void Server::Stop() {
  ServerState& state = *state_;
  asio::post(state.listener, [&state] { BeginShutdown(state); });
}

common::Status Serve(const Router& router, const std::string& port, const ServerOptions& options,
                     const std::function<void()>& stopped) {
  Server server(router, options);
  if (auto listened = server.Listen(port); !listened.ok()) return listened;
  if (!server.Run()) {
    common::LogPrintln("shutdown: requests still running after the grace period were abandoned");
    // Destroying the server would wait for them. Ending the process closes their database
    // connections, so the database rolls back whatever they had begun.
    std::cout.flush();
    common::FlushStdout();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (stopped) stopped();
  return common::Ok();
}

}  // namespace http
