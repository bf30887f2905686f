/*
 * Answers scrapes over HTTP from a single thread. Start resolves the address, opens the acceptor
 * and queues AcceptLoop before the thread begins to run the io_context. AcceptLoop gives each
 * connection its own Session coroutine, which reads a request, has Answer build the response and
 * writes it back, until the connection ends. As the coroutines share that one thread, a running
 * Render holds up the other sessions, and no state between them needs a lock.
 */
#include "metrics/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "metrics/metrics.h"

namespace metrics {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";
// A scraper sends its request at once; one that does not is dropped rather than held.
constexpr auto kReadTimeout = std::chrono::seconds(10);
constexpr std::size_t kHeaderLimit = 8 * 1024;

// The path is judged before the method: POST /other is 404, POST /metrics is 405, and so is HEAD.
// The query is cut off first, so "/metrics?x=1" matches; without a '?' find gives npos and the
// whole target is compared.
bhttp::response<bhttp::string_body> Answer(const bhttp::request<bhttp::empty_body>& req) {
  bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
  const std::string_view target(req.target().data(), req.target().size());
  if (target.substr(0, target.find('?')) != "/metrics") {
    res.result(bhttp::status::not_found);
    res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
    res.body() = "404 page not found\n";
  } else if (req.method() != bhttp::verb::get) {
    res.result(bhttp::status::method_not_allowed);
    res.set(bhttp::field::allow, "GET");
  } else {
    res.set(bhttp::field::content_type, kContentType);
    res.body() = Render();
  }
  res.keep_alive(req.keep_alive());
  // Sets Content-Length from the body, so it has to follow the last change to it.
  res.prepare_payload();
  return res;
}

asio::awaitable<void> Session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Outlives the single request: a read may already have taken in bytes of the next one, which the
  // next turn needs.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser holds one message only, hence a new one for each request.
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    // The deadline is not renewed before the write, so the ten seconds cover the wait for a
    // request, its rendering and its answer together.
    stream.expires_after(kReadTimeout);
    auto [read_ec, read] =
        co_await bhttp::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (read_ec) break;
    auto res = Answer(parser.get());
    const bool keep_alive = res.keep_alive();
    auto [write_ec, written] =
        co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (write_ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // a connection that went away before it was taken
    // Detached, so the loop goes on accepting while the session runs; the coroutine owns its
    // socket.
    asio::co_spawn(acceptor.get_executor(), Session(std::move(socket)), asio::detached);
  }
}

}  // namespace

common::Result<tcp::endpoint> ResolveListenAddress(std::string_view text) {
  const std::string prefix = "metrics listen " + std::string(text) + ": ";
  // The last colon, since an IPv6 host has its own: "[::1]:9100" gives "[::1]" and "9100".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return common::Error{prefix + "missing port"};
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  // With the passive flag an empty host, as in ":9100", resolves to the wildcard address. The call
  // blocks, so the local io_context is never run.
  const auto found = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || found.empty()) {
    return common::Error{prefix + (ec ? ec.message() : std::string("no address"))};
  }
  return found.begin()->endpoint();
}

common::Result<std::unique_ptr<Listener>> Listener::Start(std::string_view address) {
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint.ok()) return endpoint.error();
  std::unique_ptr<Listener> listener(new Listener());
  boost::system::error_code ec;
  auto& acceptor = listener->acceptor_;
  acceptor.open(endpoint->protocol(), ec);
  // Has to be set before bind to have an effect on it. Each step runs only if the ones before it
  // succeeded, so ec keeps the first failure.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return common::Error{"metrics listen " + std::string(address) + ": bind: " + ec.message()};
  }
  // Queued before the thread starts: run() returns at once when it finds no work.
  asio::co_spawn(listener->io_, AcceptLoop(acceptor), asio::detached);
  listener->thread_ = std::thread([&io = listener->io_] { io.run(); });
  return listener;
}

Listener::~Listener() {
  // Makes run() return once the handler in progress is done; the join then keeps the acceptor and
  // io_ alive until the thread has left them. The thread is not joinable when Start failed before
  // making it.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

// The port really bound, which differs from the one asked for when that was 0. It is 0 if the
// socket has no local endpoint.
unsigned short Listener::port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

}  // namespace metrics
