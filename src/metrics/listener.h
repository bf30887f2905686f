#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/result.h"

namespace metrics {

// The address of METRICS_LISTEN: "host:port", "[ipv6]:port", or ":port" for every
// interface. The host is an address or a name the resolver knows.
common::Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(std::string_view text);

// Serves GET /metrics (Render) on a port of its own, from one thread of its own: a scrape
// never takes an API event loop or worker, and never waits on the database. Any other path
// is 404, any other method 405. Stops when destroyed.
class Listener {
 public:
  static common::Result<std::unique_ptr<Listener>> Start(std::string_view address);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  unsigned short port() const;

 private:
  Listener() = default;

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace metrics
