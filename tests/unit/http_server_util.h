#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "http/server.h"

namespace http_test {

// A plain socket client with a receive timeout, so a broken server fails the test
// instead of hanging it.
class RawClient {
 public:
  explicit RawClient(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }

  bool connected() const { return connected_; }
  void Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The next whole response; nullopt when the connection closed or stalled first.
  std::optional<http::Response> Read(bool head = false) {
    http::bhttp::response_parser<http::bhttp::string_body> parser;
    parser.eager(true);
    parser.skip(head);
    while (true) {
      if (!pending_.empty()) {
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(pending_), ec);
        pending_.erase(0, used);
        if (ec && ec != http::bhttp::error::need_more) return std::nullopt;
        if (parser.is_done()) return parser.release();
        if (used > 0 && !pending_.empty()) continue;
      }
      char buf[8192];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Whether the connection is open with nothing to read, without waiting.
  bool OpenAndQuiet() {
    char byte;
    const ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Whether the server closed the connection (rather than leaving it open).
  bool PeerClosed() {
    char buf[256];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

// A server on a free port, run on a thread of its own until the object goes.
class RunningServer {
 public:
  RunningServer(const http::Router& router, http::ServerOptions options) {
    options.handle_signals = false;
    server_.emplace(router, std::move(options));
    listening_ = server_->Listen("0").ok();
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~RunningServer() {
    server_->Stop();
    thread_.join();
  }

  bool listening() const { return listening_; }
  unsigned short port() const { return server_->port(); }

 private:
  std::optional<http::Server> server_;
  bool listening_ = false;
  std::thread thread_;
};

}  // namespace http_test
